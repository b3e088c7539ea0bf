#!/usr/bin/python3
"""Parses one raw message (the file named by the first argument) with the email package.

Prints one line per field, every value base64 so that any byte survives the pipe:
  HEADER name=<b64> value=<b64> raw=<b64>
                                   first occurrence of each header, name lower-cased, value decoded;
                                   raw: the value as written, only unfolded
  FROM/TO/SUBJECT value=<b64>      decoded
  BODY value=<b64>                 the text/plain body as UTF-8, transfer encoding and charset
                                   undone
  ATTACHMENT filename=<b64> type=<b64> bytes=<b64>
  DEFECT name=<b64>                the parser's defect class names
"""

import base64
import re
import sys
from email import policy
from email.parser import BytesParser


def b64(value):
    if isinstance(value, str):
        value = value.encode("utf-8", "surrogateescape")
    return base64.b64encode(value or b"").decode("ascii")


def emit(tag, **fields):
    print(" ".join([tag] + ["%s=%s" % (key, b64(value)) for key, value in fields.items()]))


def main():
    with open(sys.argv[1], "rb") as f:
        message = BytesParser(policy=policy.default).parse(f)
    defects = []

    def header(part, name, raw):
        """The decoded, unfolded value; the raw value unfolded when the policy fails on it."""
        try:
            value = part.policy.header_fetch_parse(name, raw)
            defects.extend(type(defect).__name__ for defect in getattr(value, "defects", ()))
            return str(value)
        except Exception as error:
            defects.append(type(error).__name__)
            return "".join(raw.splitlines())

    first = {}
    for name, raw in message.raw_items():
        value = header(message, name, raw)
        if name.lower() not in first:
            first[name.lower()] = value
            emit("HEADER", name=name.lower(), value=value, raw=re.sub(r"\r?\n(?=[ \t])", "", raw))
    for name in ("from", "to", "subject"):
        emit(name.upper(), value=first.get(name, ""))

    body = message.get_body(preferencelist=("plain",))
    content = ""
    if body is not None:
        try:
            content = body.get_content()
        except (LookupError, UnicodeError) as error:
            defects.append(type(error).__name__)
            content = (body.get_payload(decode=True) or b"").decode("utf-8", "replace")
    emit("BODY", value=content)

    for part in message.iter_attachments():
        payload = part.get_payload(decode=True)
        if payload is None:  # a multipart or message/rfc822 attachment
            payload = part.as_bytes()
        emit("ATTACHMENT", filename=part.get_filename() or "", type=part.get_content_type(),
             bytes=payload)

    for part in message.walk():
        defects.extend(type(defect).__name__ for defect in part.defects)
        if part is not message:
            for name, raw in part.raw_items():
                header(part, name, raw)
    for name in defects:
        emit("DEFECT", name=name)


if __name__ == "__main__":
    main()
