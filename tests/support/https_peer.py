#!/usr/bin/python3
"""A scripted HTTP(S) server on 127.0.0.1 that answers each request as it is told.

  https_peer.py [--cert FILE --key FILE] [--port N] [--timeout S] REPLY...

Prints "PORT n" once listening. Each connection carries one request; the REPLY of its turn
answers it: "STATUS" or "STATUS:<base64 body>", with "Connection: close". For each request it
prints "REQUEST method=<b64> path=<b64> header=<b64>... body=<b64>" before replying, and
"HANDSHAKE_FAILED reason=<b64>" for a TLS handshake the client broke off (no reply used up).
A request after the last REPLY gets 500. Every socket read is bounded by --timeout, and the
whole server ends after --lifetime seconds or when its stdin closes.
"""

import argparse
import base64
import select
import socket
import ssl
import sys
import time


def b64(data):
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    return base64.b64encode(data).decode("ascii")


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    method, path, _ = lines[0].split(b" ", 2)
    headers = lines[1:]
    length = 0
    for header in headers:
        name, _, value = header.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    return method, path, headers, body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--timeout", type=float, default=10.0)
    parser.add_argument("--lifetime", type=float, default=120.0)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("replies", nargs="*")
    args = parser.parse_args()

    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(8)
    print("PORT %d" % listener.getsockname()[1], flush=True)

    end = time.monotonic() + args.lifetime
    replies = list(args.replies)
    while time.monotonic() < end:
        ready, _, _ = select.select([listener, sys.stdin], [], [], max(0.0, end - time.monotonic()))
        if sys.stdin in ready and not sys.stdin.buffer.read1(4096):
            return
        if listener not in ready:
            continue
        conn, _ = listener.accept()
        conn.settimeout(args.timeout)
        try:
            if context is not None:
                try:
                    conn = context.wrap_socket(conn, server_side=True)
                except (ssl.SSLError, OSError) as e:
                    print("HANDSHAKE_FAILED reason=" + b64(str(e)), flush=True)
                    continue
            request = read_request(conn)
            if request is None:
                continue
            method, path, headers, body = request
            fields = ["method=" + b64(method), "path=" + b64(path)]
            fields += ["header=" + b64(h) for h in headers]
            fields.append("body=" + b64(body))
            print("REQUEST " + " ".join(fields), flush=True)
            reply = replies.pop(0) if replies else "500"
            status, _, text = reply.partition(":")
            payload = base64.b64decode(text)
            conn.sendall(b"HTTP/1.1 %s Scripted\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s"
                         % (status.encode(), len(payload), payload))
        except OSError:
            pass
        finally:
            conn.close()


if __name__ == "__main__":
    main()
