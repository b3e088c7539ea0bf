"""The sending peer: builds the alert mail with Python's email package (the message text and
the log as a Base64 attachment) and sends it with smtplib, as a script doing our job would."""
import argparse
import os
import smtplib
from email.message import EmailMessage


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--sender", required=True)
    p.add_argument("--to", required=True)
    p.add_argument("--subject", required=True)
    p.add_argument("--body", required=True, help="file with the message text")
    p.add_argument("--attach", required=True, help="file to attach")
    a = p.parse_args()

    msg = EmailMessage()
    msg["From"] = a.sender
    msg["To"] = a.to
    msg["Subject"] = a.subject
    with open(a.body, encoding="latin-1") as f:
        msg.set_content(f.read())
    with open(a.attach, "rb") as f:
        msg.add_attachment(f.read(), maintype="application", subtype="octet-stream",
                           filename=os.path.basename(a.attach))
    with smtplib.SMTP(a.host, a.port, timeout=300) as smtp:
        smtp.send_message(msg)


if __name__ == "__main__":
    main()
