#!/usr/bin/env python3
"""A crowd of local clients against a running program, while the page's
requests must still be answered (used by scripts/load.sh).

  crowd.py HOST:PORT TOKEN PID IDLE SLOW SECONDS [GREEDY]

IDLE clients connect and send nothing; SLOW clients send a request header a
byte at a time; GREEDY clients pipeline requests as fast as the program takes
them and never read a reply. Each of them connects again as soon as the
program closes it.
Meanwhile the page's own requests go out as the page sends them (a ping
every second, a scan every five), and the program's threads, resident memory
and descriptors are sampled. Prints one summary line; exits 1 when a page
request went unanswered.
"""
import errno
import os
import resource
import selectors
import socket
import statistics
import subprocess
import sys
import threading
import time

host, token, pid = sys.argv[1], sys.argv[2], int(sys.argv[3])
idle_count, slow_count, seconds = int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
greedy_count = int(sys.argv[7]) if len(sys.argv) > 7 else 0
addr = (host.split(":")[0], int(host.split(":")[1]))
HEADER = b"GET /api/ping HTTP/1.1\r\nHost: " + host.encode() + b"\r\nX-Filler: " + b"a" * 4000
# 100 pipelined requests whose replies are not small: the 403 page.
PIPELINE = (b"GET / HTTP/1.1\r\nHost: " + host.encode() + b"\r\n\r\n") * 100

_, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

sel = selectors.DefaultSelector()
clients = {}  # socket -> [kind, bytes sent]
waiting = []  # kinds whose connect failed for now (no free port): tried again later
reconnects = 0


def connect(kind):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setblocking(False)
    err = s.connect_ex(addr)
    if err not in (0, errno.EINPROGRESS):
        s.close()
        waiting.append(kind)
        return
    clients[s] = [kind, 0]
    # A greedy client never reads: a failed send tells it that it was closed.
    if kind != "greedy":
        sel.register(s, selectors.EVENT_READ)


def closed(s):
    global reconnects
    kind = clients.pop(s)[0]
    if kind != "greedy":
        sel.unregister(s)
    s.close()
    reconnects += 1
    connect(kind)


def page_requests(results, stop):
    # Each request from a process of its own (curl), as a browser sends it
    # from its own network thread: this process is busy with the crowd.
    n = 0
    while not stop.is_set():
        path = "/api/scan" if n % 5 == 0 else "/api/ping"
        t = time.monotonic()
        out = subprocess.run(
            ["curl", "-s", "-o", "/dev/null", "-m", "60", "-H", f"X-Token: {token}",
             "-w", "%{http_code} %{time_total}", f"http://{host}{path}"],
            capture_output=True, text=True).stdout.split()
        status = int(out[0]) if out and out[0].isdigit() else 0
        seconds_taken = float(out[1]) if len(out) > 1 else time.monotonic() - t
        results.append((path, status if status else "no reply", seconds_taken))
        n += 1
        stop.wait(max(0.0, 1.0 - (time.monotonic() - t)))


def sample():
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS"))
    return (len(os.listdir(f"/proc/{pid}/task")), rss, len(os.listdir(f"/proc/{pid}/fd")))


for _ in range(idle_count):
    connect("idle")
for _ in range(slow_count):
    connect("slow")
for _ in range(greedy_count):
    connect("greedy")

results, stop = [], threading.Event()
pager = threading.Thread(target=page_requests, args=(results, stop))
pager.start()
start = time.monotonic()
next_byte = next_sample = start
peak = (0, 0, 0)
while time.monotonic() - start < seconds:
    for key, _ in sel.select(timeout=0.05):
        s = key.fileobj
        try:
            if s.recv(65536):
                continue  # an answer to a slow client would be a failure of the limits
        except BlockingIOError:
            continue
        except OSError:
            pass
        closed(s)
    for s, state in list(clients.items()):
        if state[0] != "greedy":
            continue
        try:
            while s.send(PIPELINE):
                state[1] += 1
        except (BlockingIOError, InterruptedError):
            pass  # the program takes no more for now
        except OSError as e:
            if e.errno in (errno.ENOTCONN,):
                continue  # still connecting
            closed(s)
    now = time.monotonic()
    if now >= next_byte:  # every slow client sends its next byte once a second
        next_byte = now + 1.0
        for s, state in list(clients.items()):
            if state[0] != "slow":
                continue
            try:
                if s.send(HEADER[state[1] % len(HEADER):][:1]):
                    state[1] += 1
            except (BlockingIOError, OSError):
                pass  # still connecting, or closed: the read side sees that
        for kind in waiting[:]:
            waiting.remove(kind)
            connect(kind)
    if now >= next_sample:
        next_sample = now + 1.0
        peak = tuple(max(a, b) for a, b in zip(peak, sample()))
stop.set()
pager.join()
for s in list(clients):
    s.close()

answered = [r for r in results if r[1] == 200]
latencies = sorted(r[2] * 1000 for r in answered)
print(
    f"{idle_count:5d} idle + {slow_count} slow + {greedy_count} greedy clients: page requests {len(answered)}/{len(results)} "
    f"answered (median {statistics.median(latencies) if latencies else 0:.0f} ms, "
    f"slowest {latencies[-1] if latencies else 0:.0f} ms); crowd reconnects {reconnects}; "
    f"program at most {peak[0]} threads, {peak[1] / 1024:.1f} MiB resident, {peak[2]} descriptors"
)
for r in results:
    if r[1] != 200:
        print(f"  unanswered: {r[0]} after {r[2]:.1f} s: {r[1]}")
sys.exit(0 if results and len(answered) == len(results) else 1)
