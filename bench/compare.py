"""Times tesk-sysmsg against its peers, interleaved, and prints medians, ratios and targets.

Started by bench/run after the build. Every command of a benchmark runs once to warm the page
cache, then `--rounds` times in turn (the order rotates each round), each under GNU time for
its peak resident memory. Wall-clock medians decide the targets: the peers run on the same
loaded machine in the same minutes, so their ratios mean more than any absolute figure.
"""
import argparse
import json
import os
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

results = []  # (passed, text) of every target


def target(passed, text):
    results.append((passed, text))
    print(f"  {'PASS' if passed else 'FAIL'}  {text}")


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
                              stderr=subprocess.PIPE, timeout=900)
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
    print(f"\n== {title}: {rounds} rounds, interleaved")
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


def generate(build, path, **options):
    argv = [os.path.join(build, "bench", "tesk-loggen"), f"--out={path}"]
    argv += [f"--{k.replace('_', '-')}={v}" for k, v in options.items()]
    out = subprocess.run(argv, check=True, capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["LastMessageTime"]), int(values["NewRecords"])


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
        reading_log.made = generate(build, log, seed=7, records=records, new_share=0.01, match_share=0.001,
                                    phrase=PHRASE)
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
    shown = subprocess.run([sysmsg, "--headless", f"--settings={ini}", log], capture_output=True, check=True)
    lines = shown.stdout.count(b"\n")
    if lines != 2 * records + 2 * new:
        sys.exit(f"compare: the reading run showed {lines} lines, expected {2 * records + 2 * new}")

    ours = Command("tesk-sysmsg --headless (Autosend=0)", [sysmsg, "--headless", f"--settings={ini}", log],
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

class CaptureServer(threading.Thread):
    """A one-mail SMTP server on 127.0.0.1 that keeps the message as the client meant it
    (full stops un-doubled), so that curl can upload exactly the same mail."""

    def __init__(self):
        super().__init__(daemon=True)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(120)
        self.port = self.listener.getsockname()[1]
        self.message = None
        self.error = None

    def run(self):
        try:
            conn, _ = self.listener.accept()
            conn.settimeout(120)
            with conn, conn.makefile("rb") as rd, conn.makefile("wb") as wr:
                def reply(text):
                    wr.write(text.encode() + b"\r\n")
                    wr.flush()

                reply("220 capture ESMTP")
                while True:
                    line = rd.readline()
                    if not line:
                        return
                    verb = line[:4].upper()
                    if verb == b"EHLO":
                        reply("250-capture\r\n250 8BITMIME")
                    elif verb == b"DATA":
                        reply("354 end with <CRLF>.<CRLF>")
                        body = []
                        while True:
                            data = rd.readline()
                            if not data:
                                raise EOFError("connection closed inside DATA")
                            if data == b".\r\n":
                                break
                            body.append(data[1:] if data.startswith(b".") else data)
                        self.message = b"".join(body)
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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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


def bench_send(build, work, rounds, megabytes):
    log = os.path.join(work, "send.log")
    # Long skipped "src=" fields make the log big and the shown text small: the attachment is
    # what this benchmark is about (the reading benchmark covers long message lists).
    records = max(1, megabytes * 100)
    last, new = generate(build, log, seed=11, records=records, new_share=0.01, match_share=0.01, phrase=PHRASE,
                         src_bytes=10000)
    size = os.path.getsize(log)
    sysmsg = os.path.join(build, "app", "tesk-sysmsg")

    def settings(path, port):
        write_settings(path, Autosend=1, LastMessageTime=last, MinPri=0, MinPriSMS=1000, MinPriStay=0,
                       EmailHost=f"127.0.0.1:{port}", EmailFrom=SENDER, EmailTo=RECIPIENT, EmailSubj=SUBJECT,
                       MatchText=PHRASE, LogFile=log)

    # Once to a capturing server: the mail as sent, for curl, and the shown text, for Python.
    capture = CaptureServer()
    capture.start()
    ini = os.path.join(work, "send.ini")
    settings(ini, capture.port)
    run = subprocess.run([sysmsg, "--headless", f"--settings={ini}"], capture_output=True, timeout=600)
    capture.join(60)
    if run.returncode != 0 or b"Message Sent" not in run.stderr or capture.message is None:
        sys.exit(f"compare: the alert mail was not sent (status {run.returncode}, {capture.error}):\n"
                 f"{run.stderr.decode(errors='replace')[-3000:]}")
    message = os.path.join(work, "message.eml")
    with open(message, "wb") as f:
        f.write(capture.message)
    body = os.path.join(work, "body.txt")
    with open(body, "wb") as f:
        f.write(run.stdout)

    port = free_port()
    sink = subprocess.Popen([SMTP_SINK, "-u", "nobody", f"127.0.0.1:{port}", "64"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_listening(port, sink)
        base = os.path.join(work, "send-base.ini")
        settings(base, port)
        ours = Command("tesk-sysmsg --headless (alert mail)", [sysmsg, "--headless", f"--settings={ini}"],
                       prepare=fresh_copy(base, ini))
        curl = Command("curl (the same mail, encoded)",
                       ["curl", "-sS", "--url", f"smtp://127.0.0.1:{port}", "--mail-from", SENDER,
                        "--mail-rcpt", RECIPIENT, "--upload-file", message])
        python = Command("python3 smtplib + email (builds and sends)",
                         ["/usr/bin/python3", os.path.join(HERE, "send_python.py"), f"--port={port}",
                          f"--sender={SENDER}", f"--to={RECIPIENT}", f"--subject={SUBJECT}", f"--body={body}",
                          f"--attach={log}"])
        print(f"\nlog: {records} records, {size / 1e6:.1f} MB, {new} new; mail {len(capture.message) / 1e6:.1f} MB;"
              f" smtp-sink on 127.0.0.1:{port}")
        measure("2. sending", [ours, curl, python], rounds, work)
    finally:
        stop(sink)
    r_curl = ours.median_wall() / curl.median_wall()
    target(r_curl <= 1.3, f"send: tesk-sysmsg / curl = {r_curl:.2f}x (at most 1.3x)")
    r_python = python.median_wall() / ours.median_wall()
    target(r_python >= 10, f"send: python / tesk-sysmsg = {r_python:.1f}x faster (at least 10x)")
    peak = max(ours.rss)
    target(peak < 20 * 2**20, f"send: peak memory {peak / 2**20:.1f} MB (below 20 MB)")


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
        while not number.endswith(b"\n") and time.monotonic() < deadline:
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
    timer = threading.Timer(300, proc.kill)  # a window that never appears must not hang the benchmark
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
        results.append((None, "window: left (no window front end)"))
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
                           stderr=subprocess.DEVNULL, check=True, timeout=300)
            return time.perf_counter() - start

        def window():
            shutil.copyfile(base, ini)
            return time_window(window_argv, env)

        print(f"  {records} records, {os.path.getsize(log) / 1e6:.1f} MB; the window on {where}; {rounds} rounds,"
              " interleaved")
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


# --- micro-benchmarks ----------------------------------------------------------------------

def bench_micro(build):
    print("\n== 4. micro-benchmarks (Google Benchmark, median of 5)")
    out = subprocess.run([os.path.join(build, "bench", "tesk-microbench"), "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true", "--benchmark_format=json"],
                         capture_output=True, text=True, check=True, timeout=900).stdout
    names = []
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        extra = ""
        if "bytes_per_second" in b:
            extra = f"{b['bytes_per_second'] / 1e6:9.0f} MB/s"
        elif "items_per_second" in b:
            extra = f"{b['items_per_second'] / 1e6:9.1f} M/s"
        print(f"  {b['run_name']:<28} {b['real_time']:12.1f} {b['time_unit']}  cpu {b['cpu_time']:12.1f}"
              f" {b['time_unit']}  {extra}")
        names.append(b["run_name"])
    wanted = ["BM_LogParserParseLine", "BM_TimeFieldToText", "BM_Base64Line57", "BM_ReadLine10000"]
    missing = [w for w in wanted if w not in names]
    target(not missing, "micro: parser, time field, Base64 line, ReadLine" + (f" (missing {missing})" if missing else ""))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--rounds", type=int, default=7)
    p.add_argument("--records", type=int, default=1_000_000, help="records of the reading log")
    p.add_argument("--megabytes", type=int, default=50, help="size of the log attached when sending")
    p.add_argument("--only", default="read,send,window,micro")
    p.add_argument("--keep", action="store_true", help="keep the generated files")
    a = p.parse_args()
    only = set(a.only.split(","))
    work = tempfile.mkdtemp(prefix="tesk-bench-")
    os.chmod(work, 0o755)  # smtp-sink runs as nobody, but reads nothing here
    try:
        print(f"bench: {os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.1f}, files in {work}")
        if "read" in only:
            bench_read(a.build, work, a.rounds, a.records)
        if "send" in only:
            bench_send(a.build, work, a.rounds, a.megabytes)
        if "window" in only:
            bench_window(a.build, work, a.rounds, a.records)
        if "micro" in only:
            bench_micro(a.build)
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)
    print("\n== summary")
    for passed, text in results:
        print(f"  {'LEFT' if passed is None else 'PASS' if passed else 'FAIL'}  {text}")
    return 0 if all(p is not False for p, _ in results) else 1


if __name__ == "__main__":
    sys.exit(main())
