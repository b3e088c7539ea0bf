"""Times tesk-sysmsg against its peers, interleaved, and prints medians, ratios and targets.

Started by bench/run after the build. Every command of a benchmark runs once to warm the page
cache, then `--rounds` times in turn (the order rotates each round), each under GNU time for
its peak resident memory. Wall-clock medians decide the targets: the peers run on the same
loaded machine in the same minutes, so their ratios mean more than any absolute figure.

Sending covers two shapes of alert mail, each with a log of every --megabytes size (40 and
400 MB): (a) a small body beside the attached log, (b) a body as large as the attachment, every
record of a log of short records shown. The time and the memory that sending adds to the same
run sending nothing are taken against curl uploading the same mail; across the sizes, the time per MB
of mail must not grow and the added memory must stay level. Shape (b) at 400 MB needs about 2 GB of disk for
a while; each shape's files go once it is measured.

`--smallest` runs every benchmark once at tiny sizes (one round, logs of 1 and 2 MB or less, a
single short repetition of each micro-benchmark, every process cut off after a minute): each
comparison runs against its peer and every check of what the program did still holds, but no
speed or memory target is judged, as such sizes say nothing about either. CTest runs it so that a change that breaks a benchmark fails the suite.
"""
import argparse
import json
import mmap
import os
import re
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

GNU_TIME = "/usr/bin/time"
SMTP_SINK = "/usr/sbin/smtp-sink"
HERE = os.path.dirname(os.path.abspath(__file__))
PHRASE = "disk full"
SENDER = "tesk@example.com"
RECIPIENT = "admin@example.com"
SUBJECT = "Tesk alert"

results = []  # (status, text) of every target; the status is PASS, FAIL, LEFT or SKIP
KEEP_FILES = False  # --keep
SMALLEST = False  # --smallest: targets of speed and memory are shown, not judged
TIMEOUT = 900  # seconds any one process or connection of a benchmark may take


def target(passed, text, speed=True):
    """`speed`: a target of time or memory, which the smallest sizes cannot judge; the others
    say whether a benchmark ran at all."""
    status = "SKIP" if speed and SMALLEST else "PASS" if passed else "FAIL"
    results.append((status, text))
    print(f"  {status}  {text}")


class Command:
    def __init__(self, name, argv, prepare=None):
        self.name = name
        self.argv = argv
        self.prepare = prepare  # runs before each timing, outside it
        self.walls, self.cpus, self.rss = [], [], []

    def run(self, workdir):
        if self.prepare:
            self.prepare()
        report = os.path.join(workdir, "gnu-time.out")
        start = time.perf_counter()
        proc = subprocess.run([GNU_TIME, "-f", "%M %U %S", "-o", report] + self.argv,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=TIMEOUT)
        wall = time.perf_counter() - start
        if proc.returncode != 0:
            sys.exit(f"compare: {self.name} failed with status {proc.returncode}:\n"
                     f"{proc.stderr.decode(errors='replace')[-3000:]}")
        with open(report) as f:
            rss, user, system = f.read().split("\n")[-2].split()  # a status line may come first
        return wall, float(user) + float(system), int(rss) * 1024

    def median_wall(self):
        return statistics.median(self.walls)


def measure(title, commands, rounds, workdir):
    print(f"\n== {title}: {rounds} round{'' if rounds == 1 else 's'}, interleaved; load average {load_average()}")
    for c in commands:
        c.run(workdir)  # warm-up
    for r in range(rounds):
        for i in range(len(commands)):
            c = commands[(i + r) % len(commands)]
            wall, cpu, rss = c.run(workdir)
            c.walls.append(wall)
            c.cpus.append(cpu)
            c.rss.append(rss)
    ours = commands[0]
    print(f"  {'command':<44} {'median s':>9} {'min s':>7} {'cpu s':>7} {'peak MB':>8} {'vs ours':>8}")
    for c in commands:
        ratio = c.median_wall() / ours.median_wall()
        print(f"  {c.name:<44} {c.median_wall():9.3f} {min(c.walls):7.3f} {statistics.median(c.cpus):7.3f} "
              f"{max(c.rss) / 2**20:8.1f} {ratio:7.2f}x")


def load_average():
    return " ".join(f"{v:.2f}" for v in os.getloadavg()) + " (1, 5, 15 min)"


def generate(build, path, **options):
    argv = [os.path.join(build, "bench", "tesk-loggen"), f"--out={path}"]
    argv += [f"--{k.replace('_', '-')}={v}" for k, v in options.items()]
    out = subprocess.run(argv, check=True, capture_output=True, text=True, timeout=TIMEOUT).stdout
    return {name: int(value) for name, value in (line.split("=", 1) for line in out.split())}


def write_settings(path, **keys):
    with open(path, "w") as f:
        f.write("[Settings]\n")
        for k, v in keys.items():
            f.write(f"{k}={v}\n")


def fresh_copy(source, destination):
    # The run stores the newest message time: each run starts from the same settings.
    return lambda: shutil.copyfile(source, destination)


# --- reading -------------------------------------------------------------------------------

def reading_log(build, work, records):
    """The log of 1% new records that the reading and window benchmarks share: (path,
    LastMessageTime, new records). Made once."""
    log = os.path.join(work, "read.log")
    if not hasattr(reading_log, "made"):
        made = generate(build, log, seed=7, records=records, new_share=0.01, match_share=0.001, phrase=PHRASE)
        reading_log.made = made["LastMessageTime"], made["NewRecords"]
    return (log,) + reading_log.made


def bench_read(build, work, rounds, records):
    log, last, new = reading_log(build, work, records)
    size = os.path.getsize(log)
    base = os.path.join(work, "read-base.ini")
    ini = os.path.join(work, "read.ini")
    write_settings(base, Autosend=0, LastMessageTime=last, MatchText=PHRASE, LogFile=log)
    sysmsg = os.path.join(build, "app", "tesk-sysmsg")

    # What the run shows: two lines a record, and a "LastMessageTime:" line for each field that
    # is newer than all before it (both fields of every new record).
    shutil.copyfile(base, ini)
    shown = subprocess.run([sysmsg, "--headless", "--all", f"--settings={ini}", log], capture_output=True, check=True,
                           timeout=TIMEOUT)
    lines = shown.stdout.count(b"\n")
    if lines != 2 * records + 2 * new:
        sys.exit(f"compare: the reading run showed {lines} lines, expected {2 * records + 2 * new}")

    ours = Command("tesk-sysmsg --headless --all (Autosend=0)", [sysmsg, "--headless", "--all", f"--settings={ini}", log],
                   prepare=fresh_copy(base, ini))
    wc = Command("wc -l", ["wc", "-l", log])
    mawk = Command("mawk -F';' (sums the id field)", ["mawk", "-F;", "{ s += substr($6, 4) } END { print s }", log])
    print(f"\nlog: {records} records, {size / 1e6:.1f} MB, {new} new, {lines} lines shown")
    measure("1. reading", [ours, wc, mawk], rounds, work)
    limit = 1.5 * size + 30 * 2**20
    r_wc = ours.median_wall() / wc.median_wall()
    target(r_wc <= 4.0, f"read: tesk-sysmsg / wc -l = {r_wc:.2f}x (at most 4x)")
    r_mawk = ours.median_wall() / mawk.median_wall()
    target(r_mawk < 1.0, f"read: tesk-sysmsg / mawk = {r_mawk:.2f}x (below 1x)")
    peak = max(ours.rss)
    target(peak <= limit, f"read: peak memory {peak / 2**20:.1f} MB (at most 1.5 x {size / 2**20:.1f} MB + 30 MB"
                          f" = {limit / 2**20:.1f} MB)")


# --- sending -------------------------------------------------------------------------------

class SendShape:
    """A kind of alert mail: how its log is made. The records per MB keep the log near the size
    asked for."""

    def __init__(self, key, what, records_per_mb, src_bytes, new_share):
        self.key = key
        self.what = what
        self.records_per_mb = records_per_mb
        self.src_bytes = src_bytes
        self.new_share = new_share


# The shapes of alert mail the sending benchmark covers, each sent with a log of every size of
# --megabytes:
#  (a) a small body: long skipped "src=" fields make the log big and the shown text small, so the
#      attachment is nearly all of the mail;
#  (b) a body about as large as the attachment: short records, every one of them shown, 30% of
#      them new (two "LastMessageTime:" lines each), as a first run over a long log or any log
#      of many short records sends.
SEND_SHAPES = (
    SendShape("a", "small body, the log attached", records_per_mb=100, src_bytes=10000, new_share=0.01),
    SendShape("b", "body as large as the attachment (short records, all shown, 30% new)", records_per_mb=10000,
              src_bytes=0, new_share=0.3),
)
# Message texts with a line that is a lone "." and one that begins with "..": the captured mail
# must come back un-stuffed for curl to send the same mail again.
DOT_SHARE = 0.01
SEND_RATIO_LIMIT = 1.2          # tesk-sysmsg / curl
ADDED_MEMORY_LIMIT = 16 * 2**20  # peak memory the send adds to the same run that sends nothing
PER_MB_GROWTH_LIMIT = 1.5       # seconds per MB of mail, largest log against smallest
ADDED_MEMORY_SPREAD = 4 * 2**20  # added memory, largest log against smallest
DISK_PER_LOG_BYTE = 6           # the log, the captured mail and the shown text at once, shape (b)


class CaptureServer(threading.Thread):
    """A one-mail SMTP server on 127.0.0.1 that writes the message to `path` as the client meant
    it (full stops un-doubled, RFC 5321, 4.5.2), so that curl can upload exactly the same mail.
    It reads in large blocks: the mail may be a gigabyte."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(TIMEOUT)
        self.port = self.listener.getsockname()[1]
        self.captured = False
        self.error = None
        self.conn = None
        self.pending = b""

    def receive(self):
        chunk = self.conn.recv(1 << 20)
        if not chunk:
            raise EOFError("connection closed")
        return chunk

    def read_line(self):
        while b"\n" not in self.pending:
            self.pending += self.receive()
        line, _, self.pending = self.pending.partition(b"\n")
        return line + b"\n"

    def read_data(self, out):
        """From the line after DATA up to the lone "." line: whole lines at a time, each block
        given a line start in front so that its first line is un-stuffed like the others."""
        data, self.pending = self.pending, b""
        while True:
            last = data.rfind(b"\r\n")
            if last >= 0:
                lines = b"\r\n" + data[:last + 2]
                stop = lines.find(b"\r\n.\r\n")
                if stop >= 0:
                    out.write(lines[:stop + 2].replace(b"\r\n.", b"\r\n")[2:])
                    self.pending = lines[stop + 5:] + data[last + 2:]
                    return
                out.write(lines.replace(b"\r\n.", b"\r\n")[2:])
                data = data[last + 2:]
            data += self.receive()

    def run(self):
        try:
            self.conn, _ = self.listener.accept()
            self.conn.settimeout(TIMEOUT)
            with self.conn:
                def reply(text):
                    self.conn.sendall(text.encode() + b"\r\n")

                reply("220 capture ESMTP")
                while True:
                    try:
                        line = self.read_line()
                    except EOFError:
                        return
                    verb = line[:4].upper()
                    if verb == b"EHLO":
                        reply("250-capture\r\n250 8BITMIME")
                    elif verb == b"DATA":
                        reply("354 end with <CRLF>.<CRLF>")
                        with open(self.path, "wb") as f:
                            self.read_data(f)
                        self.captured = True
                        reply("250 queued")
                    elif verb == b"QUIT":
                        reply("221 bye")
                        return
                    else:
                        reply("250 OK")
        except Exception as e:  # reported by the caller
            self.error = e
        finally:
            self.listener.close()


def check_capture(message, shown, dotted_records):
    """The captured mail's text part must be the shown text line for line (CR LF line ends),
    with the dotted lines un-stuffed; else curl would upload another mail than the program
    sent. Compares in blocks: both files may be hundreds of MB. Returns the text's size and the
    number of its lines that begin with "."."""
    def fail(why):
        sys.exit(f"compare: the captured mail {message}: {why}")

    with open(message, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mail:
        head_end = mail.find(b"\r\n\r\n")
        boundary = re.search(rb'boundary="([^"]+)"', mail[:max(head_end, 0)])
        if head_end < 0 or boundary is None:
            fail("no multipart header")
        delimiter = b"--" + boundary.group(1)
        part = mail.find(delimiter + b"\r\n", head_end)
        part_head_end = mail.find(b"\r\n\r\n", part)
        if part < 0 or part_head_end < 0:
            fail("no text part")
        if re.search(rb"Content-Transfer-Encoding: (7bit|8bit)\r\n", mail[part:part_head_end + 2]) is None:
            fail("the text part is not sent as it is shown (7bit or 8bit)")
        start = part_head_end + 4
        end = mail.find(b"\r\n" + delimiter, start)
        if end < 0:
            fail("the text part does not end")
        position = start
        with open(shown, "rb") as text:
            carry = b""
            while True:
                chunk = text.read(1 << 24)
                piece = carry + chunk
                carry = b""
                if chunk and piece.endswith(b"\r"):  # its LF may start the next block
                    carry, piece = b"\r", piece[:-1]
                lines = piece.replace(b"\r\n", b"\n").replace(b"\r", b"\n").replace(b"\n", b"\r\n")
                if mail[position:position + len(lines)] != lines:
                    fail(f"its text differs from the shown text within bytes {position - start}.."
                         f"{position - start + len(lines)}")
                position += len(lines)
                if not chunk:
                    break
        if position != end:
            fail(f"its text has {end - start} bytes, the shown text {position - start}")
        dotted = 0
        at = mail.find(b"\r\n.", start - 2, end)
        while at >= 0:
            dotted += 1
            at = mail.find(b"\r\n.", at + 3, end)
        if dotted != 2 * dotted_records:  # a lone "." line and a ".." line each
            fail(f"{dotted} lines of its text begin with \".\", expected {2 * dotted_records}")
        return end - start, dotted


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_sink(port):
    """smtp-sink on 127.0.0.1 only; as root it must drop to a user of its own."""
    user = ["-u", "nobody"] if os.geteuid() == 0 else []
    return subprocess.Popen([SMTP_SINK] + user + [f"127.0.0.1:{port}", "64"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def wait_listening(port, proc, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            sys.exit(f"compare: smtp-sink ended at once with status {proc.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    sys.exit("compare: smtp-sink does not listen")


def send_case(build, work, rounds, shape, megabytes, with_python):
    """One shape at one log size: the send against curl and against the same run that sends
    nothing. Its files are removed afterwards unless kept."""
    needed = DISK_PER_LOG_BYTE * megabytes * 10**6 + 2**26
    free = shutil.disk_usage(work).free
    if free < needed:
        sys.exit(f"compare: shape ({shape.key}) at {megabytes} MB needs about {needed / 1e9:.1f} GB in {work},"
                 f" {free / 1e9:.1f} GB are free")
    name = f"send-{shape.key}-{megabytes}"
    log = os.path.join(work, f"{name}.log")
    message = os.path.join(work, f"{name}.eml")
    shown = os.path.join(work, f"{name}.txt")
    ini, base, quiet_base = (os.path.join(work, f"{name}{suffix}.ini") for suffix in ("", "-base", "-quiet"))
    records = max(1, megabytes * shape.records_per_mb)
    made = generate(build, log, seed=11, records=records, new_share=shape.new_share, match_share=0.01,
                    phrase=PHRASE, src_bytes=shape.src_bytes, dot_share=DOT_SHARE)
    last, new, dotted_records = made["LastMessageTime"], made["NewRecords"], made["DottedRecords"]
    size = os.path.getsize(log)
    sysmsg = os.path.join(build, "app", "tesk-sysmsg")

    def settings(path, port, min_pri=0):
        write_settings(path, Autosend=1, LastMessageTime=last, MinPri=min_pri, MinPriSMS=1000, MinPriStay=0,
                       EmailHost=f"127.0.0.1:{port}", EmailFrom=SENDER, EmailTo=RECIPIENT, EmailSubj=SUBJECT,
                       MatchText=PHRASE, LogFile=log)

    try:
        # Once to a capturing server: the mail as sent, for curl, and the shown text, to check
        # the capture against and for Python.
        capture = CaptureServer(message)
        capture.start()
        settings(ini, capture.port)
        with open(shown, "wb") as out:
            run = subprocess.run([sysmsg, "--headless", "--all", f"--settings={ini}"], stdout=out, stderr=subprocess.PIPE,
                                 timeout=TIMEOUT)
        capture.join(TIMEOUT)
        if run.returncode != 0 or b"Message Sent" not in run.stderr or not capture.captured:
            sys.exit(f"compare: the alert mail was not sent (status {run.returncode}, {capture.error}):\n"
                     f"{run.stderr.decode(errors='replace')[-3000:]}")
        text_bytes, dotted_lines = check_capture(message, shown, dotted_records)
        mail_bytes = os.path.getsize(message)
        if not with_python and not KEEP_FILES:
            os.remove(shown)  # only Python needs it, and it is as large as the log

        port = free_port()
        sink = start_sink(port)
        try:
            wait_listening(port, sink)
            settings(base, port)
            # The same run with every priority below MinPri and MinPriSMS: it reads the log and
            # keeps the shown text as the sending run does, and sends nothing.
            settings(quiet_base, port, min_pri=1000)
            shutil.copyfile(quiet_base, ini)
            quiet_run = subprocess.run([sysmsg, "--headless", f"--settings={ini}"], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE, timeout=TIMEOUT)
            if quiet_run.returncode != 0 or b"Message Sent" in quiet_run.stderr:
                sys.exit(f"compare: the run below every threshold failed or sent (status {quiet_run.returncode}):\n"
                         f"{quiet_run.stderr.decode(errors='replace')[-3000:]}")
            ours = Command("tesk-sysmsg --headless (alert mail)", [sysmsg, "--headless", f"--settings={ini}"],
                           prepare=fresh_copy(base, ini))
            curl = Command("curl (the same mail, encoded)",
                           ["curl", "-sS", "--url", f"smtp://127.0.0.1:{port}", "--mail-from", SENDER,
                            "--mail-rcpt", RECIPIENT, "--upload-file", message])
            quiet = Command("tesk-sysmsg --headless (below MinPri)",
                            [sysmsg, "--headless", f"--settings={ini}"], prepare=fresh_copy(quiet_base, ini))
            commands = [ours, curl, quiet]
            if with_python:
                commands.append(Command("python3 smtplib + email (builds and sends)",
                                        ["/usr/bin/python3", os.path.join(HERE, "send_python.py"), f"--port={port}",
                                         f"--sender={SENDER}", f"--to={RECIPIENT}", f"--subject={SUBJECT}",
                                         f"--body={shown}", f"--attach={log}"]))
            print(f"\nshape ({shape.key}), {shape.what}: log {records} records, {size / 1e6:.1f} MB, {new} new;"
                  f" mail {mail_bytes / 1e6:.1f} MB, its text {text_bytes / 1e6:.1f} MB with {dotted_lines} lines"
                  f" beginning with \".\" (round-trip checked); smtp-sink on 127.0.0.1:{port}")
            measure(f"2{shape.key}. sending, shape ({shape.key}), {megabytes} MB log", commands, rounds, work)
        finally:
            stop(sink)
    finally:
        for path in (log, message, shown, ini, base, quiet_base):
            if os.path.exists(path) and not KEEP_FILES:
                os.remove(path)

    label = f"send ({shape.key}, {size / 1e6:.0f} MB log)"
    # The time to send is what the run takes beyond the same run sending nothing, just as the
    # memory is: curl only uploads, it reads no log. The whole run's ratio is shown beside it.
    sending = ours.median_wall() - quiet.median_wall()
    r_curl = sending / curl.median_wall()
    target(r_curl <= SEND_RATIO_LIMIT,
           f"{label}: time to send {sending:.3f} s = {ours.median_wall():.3f} s - {quiet.median_wall():.3f} s"
           f" sending nothing; / curl = {r_curl:.2f}x (at most {SEND_RATIO_LIMIT}x;"
           f" the whole run {ours.median_wall() / curl.median_wall():.2f}x)")
    added = max(ours.rss) - max(quiet.rss)
    target(added < ADDED_MEMORY_LIMIT,
           f"{label}: memory added by sending {added / 2**20:.1f} MB = peak {max(ours.rss) / 2**20:.1f} MB"
           f" - {max(quiet.rss) / 2**20:.1f} MB sending nothing (below {ADDED_MEMORY_LIMIT / 2**20:.0f} MB)")
    if with_python:
        r_python = commands[3].median_wall() / ours.median_wall()
        target(r_python >= 10, f"{label}: python / tesk-sysmsg = {r_python:.1f}x faster (at least 10x)")
    return {"shape": shape.key, "log": size, "mail": mail_bytes, "text": text_bytes, "ours": ours.median_wall(),
            "sending": sending, "curl": curl.median_wall(), "peak": max(ours.rss), "quiet": max(quiet.rss), "added": added}


def bench_send(build, work, rounds, sizes):
    print("\n== 2. sending: alert mails of two shapes, each with a log of "
          + " and ".join(f"{m} MB" for m in sizes) + ", to smtp-sink")
    for shape in SEND_SHAPES:
        print(f"  ({shape.key}) {shape.what}")
    cases = []
    for shape in SEND_SHAPES:
        for megabytes in sizes:
            with_python = shape is SEND_SHAPES[0] and megabytes == min(sizes) and megabytes <= 100
            cases.append(send_case(build, work, rounds, shape, megabytes, with_python))
        grown = [c for c in cases if c["shape"] == shape.key]
        small, large = grown[0], grown[-1]
        if small is large:
            continue
        # Linear or better: a large mail may cost less per MB, as the start-up weighs less in it.
        per_mb = [c["ours"] / (c["mail"] / 1e6) for c in (small, large)]
        growth = per_mb[1] / per_mb[0]
        label = f"send ({shape.key}) as the log grows"
        target(growth <= PER_MB_GROWTH_LIMIT,
               f"{label}: {per_mb[0] * 1e3:.2f} ms per MB of mail at {small['log'] / 1e6:.0f} MB,"
               f" {per_mb[1] * 1e3:.2f} at {large['log'] / 1e6:.0f} MB: {growth:.2f}x"
               f" (at most {PER_MB_GROWTH_LIMIT}x)")
        growth = large["added"] - small["added"]
        target(abs(growth) <= ADDED_MEMORY_SPREAD,
               f"{label}: memory added {small['added'] / 2**20:.1f} MB at {small['log'] / 1e6:.0f} MB,"
               f" {large['added'] / 2**20:.1f} MB at {large['log'] / 1e6:.0f} MB: {growth / 2**20:+.1f} MB"
               f" (within {ADDED_MEMORY_SPREAD / 2**20:.0f} MB)")
    print(f"\n  {'shape':<6} {'log MB':>7} {'mail MB':>8} {'text MB':>8} {'run s':>7} {'send s':>7} {'curl s':>7}"
          f" {'ratio':>6} {'ms/MB':>6} {'peak MB':>8} {'quiet MB':>9} {'added MB':>9}")
    for c in cases:
        print(f"  ({c['shape']})    {c['log'] / 1e6:7.1f} {c['mail'] / 1e6:8.1f} {c['text'] / 1e6:8.1f}"
              f" {c['ours']:7.3f} {c['sending']:7.3f} {c['curl']:7.3f} {c['sending'] / c['curl']:5.2f}x"
              f" {c['ours'] / c['mail'] * 1e9:6.2f}"
              f" {c['peak'] / 2**20:8.1f} {c['quiet'] / 2**20:9.1f} {c['added'] / 2**20:9.1f}")


# --- the window ----------------------------------------------------------------------------

XVFB = "/usr/bin/Xvfb"


def start_xvfb():
    """An X server of our own on a free display, no TCP; (process, display) or None."""
    if not os.path.exists(XVFB):
        return None
    read_end, write_end = os.pipe()
    proc = subprocess.Popen([XVFB, "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 20
    with os.fdopen(read_end, "rb", buffering=0) as f:
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([f], [], [], left)[0]:
                break  # a server that starts but never says its display must not hang the benchmark
            chunk = f.read(16)  # the display number, then a line end
            if not chunk:
                break
            number += chunk
    if not number.strip().isdigit():
        stop(proc)
        return None
    return proc, ":" + number.strip().decode()


def stop(proc):
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def time_window(argv, env):
    """Seconds from spawn to the window's "shown" line, and to its "ready" line (start-up
    sequence done). The window ends by itself once both are written (TESK_REPORT_SHOWN=quit)."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    marks, other = {}, []
    timer = threading.Timer(TIMEOUT, proc.kill)  # a window that never appears must not hang the benchmark
    timer.start()
    try:
        for line in proc.stderr:
            words = line.split()
            if len(words) == 2 and words[0] in (b"shown", b"ready"):
                marks[words[0].decode()] = float(words[1]) / 1e3 - start
            else:
                other.append(line)
        status = proc.wait()
    finally:
        timer.cancel()
    if status != 0 or "shown" not in marks or "ready" not in marks:
        sys.exit(f"compare: the window run failed (status {status}, marks {sorted(marks)}):\n"
                 f"{b''.join(other).decode(errors='replace')[-3000:]}")
    return marks["shown"], marks["ready"]


def bench_window(build, work, rounds, records):
    print("\n== 3. the window")
    sysmsg = os.path.join(build, "app", "tesk-sysmsg")
    if not os.path.exists(os.path.join(build, "app", "tesk-sysmsg-window.so")):
        print("  LEFT  the window front end is not built (no Qt 6 development files): nothing to time")
        results.append(("LEFT", "window: left (no window front end)"))
        return
    log, last, _ = reading_log(build, work, records)
    base = os.path.join(work, "window-base.ini")
    ini = os.path.join(work, "window.ini")
    write_settings(base, Autosend=0, LastMessageTime=last, MatchText=PHRASE, LogFile=log)
    env = dict(os.environ, TESK_REPORT_SHOWN="quit")
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    xvfb = start_xvfb()
    if xvfb:
        env["DISPLAY"] = xvfb[1]
        where = f"Xvfb on display {xvfb[1]}"
    else:
        env["QT_QPA_PLATFORM"] = "offscreen"
        where = "Qt's offscreen platform (Xvfb unusable)"
    try:
        headless_argv = [sysmsg, "--headless", f"--settings={ini}", log]
        window_argv = [sysmsg, f"--settings={ini}", log]

        def headless():
            shutil.copyfile(base, ini)
            start = time.perf_counter()
            subprocess.run(headless_argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=True, timeout=TIMEOUT)
            return time.perf_counter() - start

        def window():
            shutil.copyfile(base, ini)
            return time_window(window_argv, env)

        print(f"  {records} records, {os.path.getsize(log) / 1e6:.1f} MB; the window on {where}; {rounds}"
              f" round{'' if rounds == 1 else 's'}, interleaved")
        headless()
        window()  # warm-up
        heads, shown, ready = [], [], []
        for r in range(rounds):
            for step in ((0, 1) if r % 2 == 0 else (1, 0)):
                if step == 0:
                    heads.append(headless())
                else:
                    s, d = window()
                    shown.append(s)
                    ready.append(d)
    finally:
        if xvfb:
            stop(xvfb[0])
    h, s, d = statistics.median(heads), statistics.median(shown), statistics.median(ready)
    print(f"  {'tesk-sysmsg --headless (to exit)':<44} {h:9.3f} s")
    print(f"  {'tesk-sysmsg window (to first paint)':<44} {s:9.3f} s  {s / h:5.2f}x")
    print(f"  {'tesk-sysmsg window (start-up sequence done)':<44} {d:9.3f} s  {d / h:5.2f}x")
    ratio = s / h
    target(ratio <= 2.0, f"window: appears after {ratio:.2f}x the headless run (at most 2x)")


# --- reading only what is new --------------------------------------------------------------

APPENDED_BYTES = 1024           # what the host appended since the last run
QUIET_RATIO_LIMIT = 2.0         # a run over a big log with little appended / the same on a 3-line log
QUIET_ADDED_MEMORY = 8 * 2**20
ALERT_MEMORY_LIMIT = 64 * 2**20


def appended_records(last, new):
    """About APPENDED_BYTES of records after the log's end: all of them older than LastMessageTime
    (nothing new), or the last one newer (one new record)."""
    text, i = "", 0
    while len(text) < APPENDED_BYTES - 120:
        text += f"pri=1;src=sched;time={(last - 100000 + i) * 1000};msg=appended record {i};end=;id={i}\n"
        i += 1
    when = last + 10 if new else last - 99000
    return text + f"pri=5;src=sched;time={when * 1000};msg=disk full on the appended record;end=;id={i}\n"


def bench_incremental(build, work, rounds, sizes, unit_records):
    """The shapes of a run that pays for what is new: over logs of each size in `sizes` (MB),
    with about 1 KiB appended since the run before, (a) nothing new, (b) one new record that
    sends nothing (Autosend off), (c) one new record that sends the alert mail (the log attached,
    the body the whole message list written again from the log). Each beside the same run on a
    3-line log and beside `tail -c` of the appended bytes. The big logs are copies of one log of
    `unit_records` records joined (times repeat: nothing in them is new)."""
    sysmsg = os.path.join(build, "app", "tesk-sysmsg")
    unit = os.path.join(work, "incr-unit.log")
    made = generate(build, unit, seed=5, records=unit_records, new_share=0.0, match_share=0.001, phrase=PHRASE)
    last = made["LastMessageTime"]
    unit_size = os.path.getsize(unit)
    small = os.path.join(work, "incr-small.log")
    with open(small, "w") as f:
        for i in range(3):
            f.write(f"pri=1;src=sched;time={(last - 10 + i) * 1000};msg=record {i};end=;id={i}\n")
    port = free_port()
    sink = start_sink(port)
    summary = []
    try:
        wait_listening(port, sink)
        for megabytes in sizes:
            copies = max(1, round(megabytes * 10**6 / unit_size))
            needed = copies * unit_size + 2**28
            if shutil.disk_usage(work).free < needed:
                sys.exit(f"compare: the {megabytes} MB log needs about {needed / 1e9:.1f} GB in {work}")
            log = os.path.join(work, f"incr-{megabytes}.log")
            started = time.perf_counter()
            with open(log, "wb") as out, open(unit, "rb") as unit_in:
                for _ in range(copies):
                    unit_in.seek(0)
                    shutil.copyfileobj(unit_in, out, 8 << 20)
            made_in = time.perf_counter() - started
            size = os.path.getsize(log)

            def settings(path, log_path, autosend):
                write_settings(path, Autosend=autosend, LastMessageTime=last, MinPri=0, MinPriSMS=1000,
                               EmailHost=f"127.0.0.1:{port}", EmailFrom=SENDER, EmailTo=RECIPIENT,
                               EmailSubj=SUBJECT, MatchText=PHRASE, LogFile=log_path)

            def primed(name, log_path, autosend):
                """Settings that a run over the log as it stands has left: its position at the end."""
                path = os.path.join(work, f"incr-{name}.ini")
                settings(path, log_path, autosend)
                subprocess.run([sysmsg, "--headless", f"--settings={path}", log_path], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, check=True, timeout=TIMEOUT)
                return path

            quiet_base, alert_base = primed(f"{megabytes}-quiet", log, 0), primed(f"{megabytes}-alert", log, 1)
            small_quiet, small_alert = primed("small-quiet", small, 0), primed("small-alert", small, 1)
            ini = os.path.join(work, "incr-run.ini")
            shapes = (("a", "nothing new", False, quiet_base, small_quiet),
                      ("b", "one new record, sends nothing", True, quiet_base, small_quiet),
                      ("c", "one new record, sends the alert mail", True, alert_base, small_alert))
            for key, what, new, base, small_base in shapes:
                tail = appended_records(last, new).encode()
                before = {path: os.path.getsize(path) for path in (log, small)}
                for path in (log, small):
                    with open(path, "ab") as f:
                        f.write(tail)
                try:
                    ours = Command(f"tesk-sysmsg --headless, {size / 1e6:.0f} MB log",
                                   [sysmsg, "--headless", f"--settings={ini}", log], prepare=fresh_copy(base, ini))
                    three = Command("tesk-sysmsg --headless, 3-line log",
                                    [sysmsg, "--headless", f"--settings={ini}", small],
                                    prepare=fresh_copy(small_base, ini))
                    tail_c = Command(f"tail -c {len(tail)} (the appended bytes)", ["tail", "-c", str(len(tail)), log])
                    print(f"\nshape ({key}), {what}: log {size / 1e6:.1f} MB ({copies} copies of"
                          f" {unit_size / 1e6:.1f} MB, joined in {made_in:.1f} s), {len(tail)} bytes appended")
                    measure(f"5{key}. {what}, {megabytes} MB log", [ours, three, tail_c], rounds, work)
                finally:
                    for path, keep in before.items():
                        os.truncate(path, keep)
                label = f"incremental ({key}, {size / 1e6:.0f} MB log)"
                ratio = ours.median_wall() / three.median_wall()
                added = max(ours.rss) - max(three.rss)
                summary.append((label, ours, three, tail_c))
                if key == "c":
                    target(max(ours.rss) < ALERT_MEMORY_LIMIT,
                           f"{label}: peak memory {max(ours.rss) / 2**20:.1f} MB sending the alert (below"
                           f" {ALERT_MEMORY_LIMIT / 2**20:.0f} MB)")
                else:
                    target(ratio <= QUIET_RATIO_LIMIT and added <= QUIET_ADDED_MEMORY,
                           f"{label}: {ratio:.2f}x the time of the 3-line log (at most {QUIET_RATIO_LIMIT}x),"
                           f" memory +{added / 2**20:.1f} MB (at most +{QUIET_ADDED_MEMORY / 2**20:.0f} MB)")
            if not KEEP_FILES:
                os.remove(log)
    finally:
        stop(sink)
    print("\n  shape                                  ours s  cpu s  peak MB | 3-line s  peak MB | tail -c s")
    for label, ours, three, tail_c in summary:
        print(f"  {label:<38} {ours.median_wall():6.3f} {statistics.median(ours.cpus):6.3f} {max(ours.rss) / 2**20:8.1f} |"
              f" {three.median_wall():8.3f} {max(three.rss) / 2**20:8.1f} | {tail_c.median_wall():8.4f}")


# --- micro-benchmarks ----------------------------------------------------------------------

def bench_micro(build):
    argv = [os.path.join(build, "bench", "tesk-microbench"), "--benchmark_format=json"]
    if SMALLEST:
        print("\n== 4. micro-benchmarks (Google Benchmark, one short repetition)")
        argv += ["--benchmark_repetitions=1", "--benchmark_min_time=0.001"]
    else:
        print("\n== 4. micro-benchmarks (Google Benchmark, median of 5)")
        argv += ["--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"]
    out = subprocess.run(argv, capture_output=True, text=True, check=True, timeout=TIMEOUT).stdout
    names = []
    for b in json.loads(out)["benchmarks"]:
        # One repetition reports no aggregates: its one run stands for the median.
        if b.get("aggregate_name") != "median" and not (SMALLEST and b.get("run_type") == "iteration"):
            continue
        extra = ""
        if "bytes_per_second" in b:
            extra = f"{b['bytes_per_second'] / 1e6:9.0f} MB/s"
        elif "items_per_second" in b:
            extra = f"{b['items_per_second'] / 1e6:9.1f} M/s"
        print(f"  {b['run_name']:<28} {b['real_time']:12.1f} {b['time_unit']}  cpu {b['cpu_time']:12.1f}"
              f" {b['time_unit']}  {extra}")
        names.append(b["run_name"])
    wanted = ["BM_LogParserParseLine", "BM_LogParserManyGroups/1000", "BM_LogParserManyGroups/100000",
              "BM_LogParserLongMessageBareGroups", "BM_TimeFieldToText", "BM_TerminalTextLine", "BM_Base64Line57",
              "BM_ReadLine10000"]
    missing = [w for w in wanted if w not in names]
    target(not missing, "micro: parser (records, long lines), time field, terminal line, Base64 line, ReadLine"
           + (f" (missing {missing})" if missing else ""), speed=False)


FULL_SIZES = {"rounds": 7, "records": 1_000_000, "megabytes": "40,400", "incremental_megabytes": "100,1000",
              "incremental_records": 1_000_000}
# What --smallest sets in their place: one round over logs of 2 MB at most, two sizes of each so
# that the comparisons across sizes run too.
SMALLEST_SIZES = {"rounds": 1, "records": 2000, "megabytes": "1,2", "incremental_megabytes": "1,2",
                  "incremental_records": 10000}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--smallest", action="store_true",
                   help="every benchmark once at tiny sizes, the targets of speed and memory not judged")
    p.add_argument("--rounds", type=int, help="timed rounds of each benchmark (7)")
    p.add_argument("--records", type=int, help="records of the reading log (1000000)")
    p.add_argument("--megabytes", help="sizes of the log attached when sending, in MB (40,400)")
    p.add_argument("--incremental-megabytes",
                   help="sizes of the logs a run reads only the appended end of, in MB (100,1000)")
    p.add_argument("--incremental-records", type=int,
                   help="records of the log that is copied into those logs (1000000)")
    p.add_argument("--only", default="read,send,window,incremental,micro")
    p.add_argument("--keep", action="store_true", help="keep the generated files")
    a = p.parse_args()
    for key, value in (SMALLEST_SIZES if a.smallest else FULL_SIZES).items():
        if getattr(a, key) is None:
            setattr(a, key, value)
    global KEEP_FILES, SMALLEST, TIMEOUT
    KEEP_FILES = a.keep
    SMALLEST = a.smallest
    if a.smallest:
        TIMEOUT = 60
    only = set(a.only.split(","))
    unknown = only - set(p.get_default("only").split(","))
    if unknown:
        p.error(f"--only: no benchmark {', '.join(sorted(unknown))}")
    sizes = sorted(int(m) for m in a.megabytes.split(","))
    work = tempfile.mkdtemp(prefix="tesk-bench-")
    os.chmod(work, 0o755)  # smtp-sink runs as nobody, but reads nothing here
    try:
        print(f"bench: {os.cpu_count()} CPUs, load average {load_average()}, files in {work}")
        if a.smallest:
            print("bench: the smallest sizes; every comparison runs once, no target of speed or memory is judged")
        if "read" in only:
            bench_read(a.build, work, a.rounds, a.records)
        if "send" in only:
            bench_send(a.build, work, a.rounds, sizes)
        if "window" in only:
            bench_window(a.build, work, a.rounds, a.records)
        if "incremental" in only:
            bench_incremental(a.build, work, a.rounds, sorted(int(m) for m in a.incremental_megabytes.split(",")),
                              a.incremental_records)
        if "micro" in only:
            bench_micro(a.build)
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)
    print(f"\n== summary; load average {load_average()} at the end")
    for status, text in results:
        print(f"  {status}  {text}")
    return 1 if any(status == "FAIL" for status, _ in results) else 0


if __name__ == "__main__":
    sys.exit(main())
