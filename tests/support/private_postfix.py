#!/usr/bin/python3
"""A private, strict Postfix instance on 127.0.0.1 for tests, with Dovecot's SASL service.

Everything lives in the folder given with --dir (fresh and empty, owned by root): Postfix's
configuration, queue and data, the Maildirs, Dovecot's configuration and sockets and both logs.
Nothing of the machine's own mail system is used or started; no chroot, no DNS lookup, no relay.

When smtpd answers, prints one line (values base64, as tests/support/RecordLine.h reads it):
  READY port=<b64> maildir=<b64> log=<b64> dovecot_log=<b64>
and stays up until stdin reaches EOF or SIGTERM arrives; then stops Postfix and Dovecot (bounded),
removes what it wrote except the logs and the Maildirs, and exits 0, or 1 when a process of the
instance had to be killed. On a failure to start it prints the reason on stderr and exits 1.
Postfix and Dovecot stay in the launcher's process group: started as a group leader (as
tests/support/ChildProcess does), killing that group ends the whole instance at once.

The server follows what public providers enforce: a fully qualified HELO name, RFC 5321
envelopes, no bare LF, only listed recipients, a size limit, STARTTLS, and with --auth required
a submission server's rules: TLS before anything else and only authenticated clients.
--log-dialogue also logs every SMTP command with its parameters ("MAIL FROM:<a> SIZE=n BODY=8BITMIME").
--oauth2-tokens FILE adds the XOAUTH2 and OAUTHBEARER logins: Dovecot's oauth2 password database
asks a token introspection endpoint (RFC 7662) that this launcher serves on 127.0.0.1, which takes
as valid the tokens FILE lists, one "token user" a line, read afresh at every request.
--no-smtputf8 turns SMTPUTF8 (RFC 6531) off; Postfix offers it otherwise.
"""

import argparse
import base64
import ctypes
import os
import pwd
import grp
import http.server
import json
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

POSTCONF = "/usr/sbin/postconf"
DOVECOT = "/usr/sbin/dovecot"
MAIL_OWNER = "postfix"
MY_HOSTNAME = "mx.tesk.test"
# The start of a loaded machine; a start normally takes well under two seconds.
START_DEADLINE = 30.0
STOP_DEADLINE = 10.0
PORT_ATTEMPTS = 5
# The queue layout that "postfix check" would make, made here directly: that check takes seconds.
QUEUE_DIRS = {
    "active": 0o700, "bounce": 0o700, "corrupt": 0o700, "defer": 0o700, "deferred": 0o700,
    "flush": 0o700, "hold": 0o700, "incoming": 0o700, "private": 0o700, "saved": 0o700,
    "trace": 0o700, "maildrop": 0o730, "public": 0o710,
}


class StartError(Exception):
    pass


def b64(text):
    return base64.b64encode(text.encode("utf-8")).decode("ascii")


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--dir", required=True, help="a fresh folder for the whole instance")
    parser.add_argument("--mailbox", action="append", default=[], metavar="ADDRESS",
                        help="a recipient with a Maildir; its domain becomes a local domain")
    parser.add_argument("--size-limit", type=int, default=10240000, help="message_size_limit in bytes")
    parser.add_argument("--auth", choices=["none", "offered", "required"], default="none",
                        help="none: no AUTH; offered: AUTH after STARTTLS, needed only to relay; "
                             "required: TLS and AUTH needed for every mail, as on port 587")
    parser.add_argument("--user", default="tesk", help="the SASL login name")
    parser.add_argument("--tls-cert", help="PEM certificate (chain) for STARTTLS")
    parser.add_argument("--tls-key", help="PEM key for --tls-cert")
    parser.add_argument("--log-dialogue", action="store_true",
                        help="log every SMTP command of 127.0.0.1 (Postfix's peer debugging)")
    parser.add_argument("--oauth2-tokens", metavar="FILE",
                        help="offer XOAUTH2 and OAUTHBEARER, valid for the tokens FILE lists")
    parser.add_argument("--no-smtputf8", action="store_true", help="smtputf8_enable = no")
    parser.add_argument("--max-lifetime", type=int, default=900,
                        help="seconds after which Postfix stops by itself, should we be lost")
    args = parser.parse_args()
    if not args.mailbox:
        parser.error("at least one --mailbox is needed")
    for address in args.mailbox:
        local, at, domain = address.rpartition("@")
        if not at or not local or "." not in domain or any(c in address for c in " \t\r\n/:"):
            parser.error("not a plain address: %r" % address)
    if bool(args.tls_cert) != bool(args.tls_key):
        parser.error("--tls-cert and --tls-key go together")
    if args.auth != "none" and not args.tls_cert:
        parser.error("--auth needs --tls-cert: AUTH is offered only after STARTTLS")
    # Through the environment rather than the command line, which every user can read.
    args.password = os.environ.get("TESK_POSTFIX_PASSWORD", "")
    if args.auth != "none" and (not args.password or any(c in args.password for c in ":\r\n")):
        parser.error("TESK_POSTFIX_PASSWORD must hold a password without ':' or line ends")
    return args


def die_with_parent():
    """Run in Dovecot before exec: SIGTERM when the launcher dies, even by SIGKILL. (Postfix's
    master loses this when it changes its effective user; its -e lifetime covers that case.)"""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def write(path, text, mode=0o644):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, mode)
    # Postfix reads a file changed within the current second again until that second is over,
    # in case it was still being written: a minute in the past saves up to a second a file.
    past = time.time() - 60
    os.utime(path, (past, past))


def free_port():
    """A port the kernel just handed out on 127.0.0.1. Another program can take it before
    Postfix binds it; the caller then tries again with a new one."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def daemon_directory(config_dir):
    out = subprocess.run([POSTCONF, "-c", config_dir, "-h", "daemon_directory"], check=True,
                         capture_output=True, text=True, timeout=20)
    return out.stdout.strip()


class Instance:
    def __init__(self, args):
        self.args = args
        self.root = os.path.realpath(args.dir)
        self.etc = os.path.join(self.root, "postfix")
        self.queue = os.path.join(self.root, "queue")
        self.data = os.path.join(self.root, "data")
        self.maildir = os.path.join(self.root, "mail")
        self.log = os.path.join(self.root, "postfix.log")
        self.dovecot_dir = os.path.join(self.root, "dovecot")
        self.dovecot_log = os.path.join(self.root, "dovecot.log")
        self.master = None
        self.dovecot = None
        self.introspection = None
        self.owner = pwd.getpwnam(MAIL_OWNER)
        self.port = 0

    # -- set-up ---------------------------------------------------------------------------

    def prepare(self):
        if os.listdir(self.root):
            raise StartError("%s is not empty" % self.root)
        # The daemons run as postfix, dovecot and dovenull and must get through to their files.
        os.chmod(self.root, 0o711)
        os.mkdir(self.etc, 0o755)
        os.mkdir(self.queue, 0o755)
        postdrop = grp.getgrnam("postdrop").gr_gid
        for name, mode in QUEUE_DIRS.items():
            path = os.path.join(self.queue, name)
            os.mkdir(path)
            os.chown(path, self.owner.pw_uid, postdrop if mode & 0o070 else 0)
            os.chmod(path, mode)
        os.mkdir(os.path.join(self.queue, "pid"), 0o755)
        for path in (self.data, self.maildir):
            os.mkdir(path, 0o700)
            os.chown(path, self.owner.pw_uid, self.owner.pw_gid)
        write(self.log, "", 0o644)
        write(os.path.join(self.etc, "mailboxes"),
              "".join("%s %s/%s/\n" % (a, a.rpartition("@")[2], a.rpartition("@")[0])
                      for a in self.args.mailbox))

    def main_cf(self):
        domains = sorted({a.rpartition("@")[2].lower() for a in self.args.mailbox})
        auth = self.args.auth
        lines = [
            "compatibility_level = 3.6",
            "config_directory = " + self.etc,
            "queue_directory = " + self.queue,
            "data_directory = " + self.data,
            "mail_owner = " + MAIL_OWNER,
            "setgid_group = postdrop",
            "maillog_file = " + self.log,
            "maillog_file_prefixes = " + self.root,
            "inet_interfaces = 127.0.0.1",
            "inet_protocols = ipv4",
            "myhostname = " + MY_HOSTNAME,
            "mydomain = tesk.test",
            "myorigin = $myhostname",
            # No local delivery and nothing leaves: only the virtual domains below receive mail.
            "mydestination =",
            "mynetworks = 127.0.0.1/32",
            "local_recipient_maps =",
            "alias_maps =",
            "alias_database =",
            "local_transport = error:5.1.1 no local delivery on this test server",
            "default_transport = error:5.7.1 no outbound mail from this test server",
            "relay_transport = error:5.7.1 no outbound mail from this test server",
            "relay_domains =",
            "fast_flush_domains =",
            # No DNS at all: the client's name is not looked up, nothing is resolved for delivery.
            "smtp_dns_support_level = disabled",
            "smtpd_peername_lookup = no",
            "virtual_mailbox_domains = " + ", ".join(domains),
            "virtual_mailbox_base = " + self.maildir,
            "virtual_mailbox_maps = texthash:" + os.path.join(self.etc, "mailboxes"),
            "virtual_uid_maps = static:%d" % self.owner.pw_uid,
            "virtual_gid_maps = static:%d" % self.owner.pw_gid,
            "virtual_mailbox_limit = 0",
            "message_size_limit = %d" % self.args.size_limit,
            # What strict providers enforce. RFC 5321, 4.1.1.1: the EHLO name is the client's
            # fully qualified domain name. The HELO checks are applied at RCPT, as by default.
            "smtpd_helo_required = yes",
            "smtpd_helo_restrictions = reject_invalid_helo_hostname, reject_non_fqdn_helo_hostname",
            "strict_rfc821_envelopes = yes",
            "smtpd_reject_unlisted_recipient = yes",
            # RFC 5321, 2.3.8: lines end with CR LF. "yes" would only normalise a bare LF; the
            # exclusions would otherwise spare 127.0.0.1 ($mynetworks).
            "smtpd_forbid_bare_newline = reject",
            "smtpd_forbid_bare_newline_exclusions =",
            "smtpd_forbid_unauth_pipelining = yes",
            "smtpd_data_restrictions = reject_unauth_pipelining",
            "smtpd_sender_restrictions = reject_non_fqdn_sender",
            "smtpd_recipient_restrictions = reject_non_fqdn_recipient",
            # Headers arrive as the client wrote them: no Date, Message-ID or From added, as
            # for any client that is not on this machine.
            "local_header_rewrite_clients =",
            # The delivered message says how it came: TLS version and cipher, the login.
            "smtpd_tls_received_header = yes",
            "smtpd_sasl_authenticated_header = yes",
            "smtputf8_enable = " + ("no" if self.args.no_smtputf8 else "yes"),
        ]
        if self.args.tls_cert:
            lines += [
                "smtpd_tls_security_level = %s" % ("encrypt" if auth == "required" else "may"),
                "smtpd_tls_cert_file = " + os.path.realpath(self.args.tls_cert),
                "smtpd_tls_key_file = " + os.path.realpath(self.args.tls_key),
                "smtpd_tls_loglevel = 1",
            ]
        if auth == "none":
            lines.append("smtpd_relay_restrictions = reject_unauth_destination")
        else:
            lines += [
                "smtpd_sasl_auth_enable = yes",
                "smtpd_sasl_type = dovecot",
                "smtpd_sasl_path = private/auth",
                "smtpd_sasl_security_options = noanonymous",
                "smtpd_sasl_tls_security_options = noanonymous",
                "smtpd_tls_auth_only = yes",
                "smtpd_relay_restrictions = permit_sasl_authenticated, %s" %
                ("reject" if auth == "required" else "reject_unauth_destination"),
            ]
        if self.args.log_dialogue:
            lines += ["debug_peer_list = 127.0.0.1", "debug_peer_level = 1"]
        return "\n".join(lines) + "\n"

    def master_cf(self):
        # Type, private, unprivileged, chroot, wakeup, maximum processes, command.
        services = [
            "127.0.0.1:%d inet n - n - - smtpd" % self.port,
            "cleanup unix n - n - 0 cleanup",
            "qmgr unix n - n 300 1 qmgr",
            "rewrite unix - - n - - trivial-rewrite",
            "bounce unix - - n - 0 bounce",
            "defer unix - - n - 0 bounce",
            "trace unix - - n - 0 bounce",
            "anvil unix - - n - 1 anvil",
            "tlsmgr unix - - n 1000? 1 tlsmgr",
            "virtual unix - n n - - virtual",
            "error unix - - n - - error",
            "retry unix - - n - - error",
            "postlog unix-dgram n - n - 1 postlogd",
        ]
        return "\n".join(services) + "\n"

    def dovecot_conf(self):
        run = os.path.join(self.dovecot_dir, "run")
        return "\n".join([
            "base_dir = " + run,
            "state_dir = " + os.path.join(self.dovecot_dir, "state"),
            "instance_name = tesk-" + os.path.basename(self.root),
            "log_path = " + self.dovecot_log,
            # Only the authentication service: no IMAP or POP3 listener.
            "protocols =",
            "ssl = no",
            "auth_mechanisms = plain login" + (" xoauth2 oauthbearer" if self.introspection else ""),
            "passdb {",
            "  driver = passwd-file",
            "  mechanisms = plain login",
            "  args = scheme=PLAIN username_format=%u " + os.path.join(self.dovecot_dir, "users"),
            "}",
        ] + ([
            "passdb {",
            "  driver = oauth2",
            "  mechanisms = xoauth2 oauthbearer",
            "  args = " + os.path.join(self.dovecot_dir, "oauth2.conf.ext"),
            "}",
        ] if self.introspection else []) + [
            "userdb {",
            "  driver = static",
            "  args = uid=%d gid=%d home=%s" % (self.owner.pw_uid, self.owner.pw_gid, self.maildir),
            "}",
            "service auth {",
            "  unix_listener %s {" % os.path.join(self.queue, "private", "auth"),
            "    mode = 0660",
            "    user = " + MAIL_OWNER,
            "    group = " + MAIL_OWNER,
            "  }",
            "}",
            "service anvil {",
            "  chroot =",
            "}",
            "",
        ])

    # -- running --------------------------------------------------------------------------

    def start_dovecot(self, deadline):
        os.mkdir(self.dovecot_dir, 0o755)
        os.mkdir(os.path.join(self.dovecot_dir, "state"), 0o755)
        write(os.path.join(self.dovecot_dir, "users"),
              "%s:{PLAIN}%s\n" % (self.args.user, self.args.password), 0o640)
        os.chown(os.path.join(self.dovecot_dir, "users"), 0, grp.getgrnam("dovecot").gr_gid)
        if self.args.oauth2_tokens:
            self.introspection = start_introspection(self.args.oauth2_tokens)
            write(os.path.join(self.dovecot_dir, "oauth2.conf.ext"), "\n".join([
                "introspection_mode = post",
                "introspection_url = http://127.0.0.1:%d/introspect" % self.introspection.server_port,
                "force_introspection = yes",
                "username_attribute = username",
                "username_format = %u",
                "active_attribute = active",
                "active_value = true",
                "timeout_msecs = 10000",
                "",
            ]))
        conf = os.path.join(self.dovecot_dir, "dovecot.conf")
        write(conf, self.dovecot_conf())
        write(self.dovecot_log, "", 0o644)
        errors_path = os.path.join(self.root, "dovecot.err")
        with open(errors_path, "wb") as errors:
            self.dovecot = subprocess.Popen([DOVECOT, "-F", "-c", conf], stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=errors,
                                            preexec_fn=die_with_parent)
        socket_path = os.path.join(self.queue, "private", "auth")
        while not os.path.exists(socket_path):
            if self.dovecot.poll() is not None:
                raise StartError("dovecot ended with status %d: %s%s" % (
                    self.dovecot.returncode, tail(errors_path), tail(self.dovecot_log)))
            if time.monotonic() > deadline:
                raise StartError("dovecot made no auth socket in time: " + tail(self.dovecot_log))
            time.sleep(0.02)

    def start_postfix(self, deadline):
        write(os.path.join(self.etc, "main.cf"), self.main_cf())
        master = None
        failures = []
        for _ in range(PORT_ATTEMPTS):
            self.port = free_port()
            write(os.path.join(self.etc, "master.cf"), self.master_cf())
            # Asked only now: postconf waits a while when master.cf is missing.
            master = master or os.path.join(daemon_directory(self.etc), "master")
            # -d keeps master and so all of Postfix in our process group, which a test can kill
            # at once; without it, master would start a session of its own. -e ends it in any
            # case after --max-lifetime.
            with open(os.path.join(self.root, "master.err"), "wb") as errors:
                self.master = subprocess.Popen(
                    [master, "-d", "-c", self.etc, "-e", str(self.args.max_lifetime)],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors,
                    env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"})
            if self.wait_for_banner(deadline):
                return
            failures.append("port %d: %s" % (self.port, self.master_failure()))
            self.master.terminate()
            stop(self.master)
            if time.monotonic() > deadline:
                break
        raise StartError("postfix did not answer: " + "; ".join(failures))

    def wait_for_banner(self, deadline):
        """True once our smtpd greets on our port; False when master ended (another program
        took the port first, say) or time ran out."""
        while time.monotonic() < deadline:
            if self.master.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1) as s:
                    s.settimeout(2)
                    if s.recv(512).startswith(b"220 %s " % MY_HOSTNAME.encode()):
                        s.sendall(b"QUIT\r\n")
                        return True
            except OSError:
                pass
            time.sleep(0.02)
        return False

    def master_failure(self):
        if self.master.poll() is None:
            return "no greeting in time; " + tail(self.log)
        err = tail(os.path.join(self.root, "master.err"))
        return "master ended with status %d: %s %s" % (self.master.returncode, err, tail(self.log))

    def stop(self):
        """True when Postfix and Dovecot ended on SIGTERM and left no process behind."""
        processes = [p for p in (self.master, self.dovecot) if p is not None]
        # Both at once: Dovecot alone takes a second to end.
        for process in processes:
            if process.poll() is None:
                process.terminate()
        clean = all([stop(process) for process in processes])
        if self.introspection is not None:
            self.introspection.shutdown()
            self.introspection.server_close()
        # Master in our process group (-d) cannot signal its children as a group of its own
        # (it logs "fatal: master_sigdeath: kill process group" and ends a second later): they
        # would notice its end only after a while.
        return end_processes_in(self.root) and clean

    def remove_work_files(self):
        for path in (self.etc, self.queue, self.data, self.dovecot_dir):
            shutil.rmtree(path, ignore_errors=True)


class Introspection(http.server.BaseHTTPRequestHandler):
    """RFC 7662, 2: a POST of "token=..." answered with {"active": true, "username": ...} for
    a token the file lists, {"active": false} for any other."""
    tokens_file = None

    def do_POST(self):
        length = min(int(self.headers.get("Content-Length") or 0), 65536)
        token = urllib.parse.parse_qs(self.rfile.read(length).decode("ascii", "replace")).get("token", [""])[0]
        answer = {"active": False}
        try:
            with open(self.tokens_file, encoding="utf-8") as f:
                for line in f:
                    fields = line.split()
                    if len(fields) == 2 and fields[0] == token:
                        answer = {"active": True, "username": fields[1]}
        except OSError:
            pass
        body = json.dumps(answer).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        pass


def start_introspection(tokens_file):
    handler = type("TokenIntrospection", (Introspection,), {"tokens_file": os.path.realpath(tokens_file)})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def stop(process):
    """Waits for a process sent SIGTERM, then kills it. True when SIGTERM was enough."""
    try:
        process.wait(STOP_DEADLINE)
        return True
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return False


def processes_in(root):
    """The processes working in `root` or below (Postfix's daemons work in its queue folder,
    Dovecot's in its base folder)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            cwd = os.readlink("/proc/%s/cwd" % pid)
        except OSError:
            continue
        if int(pid) != os.getpid() and (cwd == root or cwd.startswith(root + "/")):
            found.append(int(pid))
    return found


def signal_all(pids, signum):
    for pid in pids:
        try:
            os.kill(pid, signum)
        except ProcessLookupError:
            pass


def end_processes_in(root):
    """SIGTERM to every process still working in `root`, SIGKILL to those left after the
    deadline. True when SIGTERM was enough."""
    signal_all(processes_in(root), signal.SIGTERM)
    deadline = time.monotonic() + STOP_DEADLINE
    while processes_in(root) and time.monotonic() < deadline:
        time.sleep(0.02)
    left = processes_in(root)
    if left:
        signal_all(left, signal.SIGKILL)
        print("private_postfix: killed processes left after SIGTERM: %s" % left, file=sys.stderr)
    return not left


def tail(path, lines=8):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return " | ".join(f.read().splitlines()[-lines:])
    except OSError:
        return ""


def on_sigterm(signum, frame):
    raise SystemExit(0)


def main():
    args = parse_args()
    signal.signal(signal.SIGTERM, on_sigterm)
    instance = Instance(args)
    status = 1
    try:
        deadline = time.monotonic() + START_DEADLINE
        instance.prepare()
        if args.auth != "none":
            instance.start_dovecot(deadline)
        instance.start_postfix(deadline)
        print("READY port=%s maildir=%s log=%s dovecot_log=%s" % (
            b64(str(instance.port)), b64(instance.maildir), b64(instance.log),
            b64(instance.dovecot_log)), flush=True)
        while sys.stdin.buffer.read(4096):
            pass
        status = 0
    except StartError as error:
        print("private_postfix: " + str(error), file=sys.stderr)
    except SystemExit:
        status = 0
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        if not instance.stop():
            status = 1
        instance.remove_work_files()
    return status


if __name__ == "__main__":
    sys.exit(main())
