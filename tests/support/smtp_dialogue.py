#!/usr/bin/python3
"""An SMTP client that says exactly what it is told, to see how a server answers.

  smtp_dialogue.py --port N [--ca FILE] STEP...

Reads the greeting, then for each STEP sends it and reads the whole reply:
  "RAW:<base64>"  those bytes as they are (no CRLF added): message content, a bare LF;
  "STARTTLS"      the command, and on a 220 reply the TLS handshake, checking the server's
                  certificate against --ca for the name "localhost";
  anything else   that line with CRLF.
Prints one line per reply, "REPLY text=<base64>" with the reply's lines joined by LF, and
"CLOSED" when the server closed the connection (the steps left are not sent). Every read is
bounded by --timeout.
"""

import argparse
import base64
import socket
import ssl


def read_reply(stream):
    lines = []
    while True:
        line = stream.readline(4096)
        if not line:
            return None
        lines.append(line.rstrip(b"\r\n").decode("utf-8", "replace"))
        if len(line) < 4 or line[3:4] != b"-":
            return "\n".join(lines)


def report(reply):
    if reply is None:
        print("CLOSED", flush=True)
        return False
    print("REPLY text=" + base64.b64encode(reply.encode("utf-8")).decode("ascii"), flush=True)
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--ca")
    parser.add_argument("--timeout", type=float, default=10.0)
    parser.add_argument("steps", nargs="*")
    args = parser.parse_args()

    conn = socket.create_connection(("127.0.0.1", args.port), timeout=args.timeout)
    stream = conn.makefile("rb")
    if not report(read_reply(stream)):
        return
    for step in args.steps:
        if step.startswith("RAW:"):
            conn.sendall(base64.b64decode(step[4:]))
        else:
            conn.sendall(step.encode("utf-8") + b"\r\n")
        reply = read_reply(stream)
        if not report(reply):
            return
        if step.upper() == "STARTTLS" and reply.startswith("220"):
            context = ssl.create_default_context(cafile=args.ca)
            conn = context.wrap_socket(conn, server_hostname="localhost")
            stream = conn.makefile("rb")
    conn.close()


if __name__ == "__main__":
    main()
