#!/usr/bin/python3
"""A real SMTP server for tests, on 127.0.0.1 and a port chosen by the kernel.

Prints "PORT <n>" when it accepts connections, then one line per received mail:
"MAIL from=<b64> auth=<b64> data=<b64> rcpt=<b64> ...". It ends when stdin reaches EOF (the test
process went away) or when it is killed.

With --require-auth, AUTH LOGIN and PLAIN are offered and required before MAIL (530); only the
user and password from TESK_CAPTURE_USER / TESK_CAPTURE_PASSWORD are accepted (535 otherwise).
With only the variables set, AUTH is offered but optional. --plain-only leaves LOGIN out.

With --tls-cert and --tls-key (PEM files) STARTTLS is offered and AUTH only after it, as a
real submission server does; with --implicit-tls as well, TLS starts with the first byte
instead (no STARTTLS). --inject-after-starttls sends a plaintext "250" reply right behind the
220 of STARTTLS, in the same write, as a man in the middle could (RFC 3207, 5).
--stall-in-data answers DATA with 354 and then reads nothing more, as a server that hangs
while a mail arrives: the client's sending stalls once the buffers are full.
"""

import argparse
import asyncio
import base64
import hmac
import logging
import os
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def b64(data):
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    return base64.b64encode(data or b"").decode("ascii")


class CaptureHandler:
    async def handle_DATA(self, server, session, envelope):
        login = b""
        if session.authenticated and isinstance(session.auth_data, LoginPassword):
            login = session.auth_data.login
        encrypted = server.transport.get_extra_info("ssl_object") is not None
        fields = ["from=" + b64(envelope.mail_from), "auth=" + b64(login),
                  "data=" + b64(envelope.content), "tls=" + b64("1" if encrypted else "")]
        fields += ["rcpt=" + b64(rcpt) for rcpt in envelope.rcpt_tos]
        print("MAIL " + " ".join(fields), flush=True)
        return "250 2.0.0 OK captured"


def make_authenticator(user, password):
    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and hmac.compare_digest(auth_data.login, user)
              and hmac.compare_digest(auth_data.password, password))
        # handled=False makes the library answer 535 itself on failure.
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)
    return authenticator


class InjectingSMTP(SMTP):
    async def push(self, status):
        if isinstance(status, str) and status.startswith("220 Ready to start TLS"):
            status += "\r\n250-AUTH INJECTED\r\n250 injected"
        await super().push(status)


class StallingSMTP(SMTP):
    async def smtp_DATA(self, arg):
        await self.push("354 End data with <CR><LF>.<CR><LF>")
        # The transport stops reading once its buffer is full; the session ends with the
        # connection, which cancels this wait.
        await asyncio.get_running_loop().create_future()


async def serve(args):
    user = os.environ.get("TESK_CAPTURE_USER", "").encode("utf-8")
    password = os.environ.get("TESK_CAPTURE_PASSWORD", "").encode("utf-8")
    # A fixed host name: the default would look up our FQDN, which can stall on DNS.
    options = {"hostname": "capture.test", "ident": "capture"}
    context = None
    if args.tls_cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.tls_cert, args.tls_key)
    starttls = context is not None and not args.implicit_tls
    if starttls:
        options.update(tls_context=context)
    if args.require_auth or user:
        options.update(authenticator=make_authenticator(user, password),
                       auth_required=args.require_auth, auth_require_tls=starttls)
        if args.plain_only:
            options.update(auth_exclude_mechanism=["LOGIN"])
    protocol = (InjectingSMTP if args.inject_after_starttls
                else StallingSMTP if args.stall_in_data else SMTP)
    handler = CaptureHandler()
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: protocol(handler, **options),
                                      host="127.0.0.1", port=0,
                                      ssl=context if args.implicit_tls else None)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)

    stopped = loop.create_future()

    def on_stdin():
        if not os.read(sys.stdin.fileno(), 4096) and not stopped.done():
            stopped.set_result(None)

    loop.add_reader(sys.stdin.fileno(), on_stdin)
    await stopped
    server.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--require-auth", action="store_true")
    parser.add_argument("--plain-only", action="store_true")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--implicit-tls", action="store_true")
    parser.add_argument("--inject-after-starttls", action="store_true")
    parser.add_argument("--stall-in-data", action="store_true")
    args = parser.parse_args()
    # Plain-text AUTH is what the tests want; silence the library's warning about it.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
