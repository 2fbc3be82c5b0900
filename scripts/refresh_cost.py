#!/usr/bin/env python3
"""What a refresh of the page costs in PowerShell processes and time, for two
builds of the program side by side, on the simulator with its cost model
(sim/README.md, "costs.json"). Called by scripts/refresh-cost.sh.

    refresh_cost.py SIM NAME=PROGRAM [NAME=PROGRAM ...]

Every program runs against a machine of its own; the programs of one
measurement run at the same time. The page is stood in for by its request
pattern: a load is GET /api/scan, then /api/rules and /api/history side by
side; the automatic refresh sends the same with "?auto=1" every 15 s, and a
load never overlaps the one before (a tick during a load asks for one more
after it), as the page's script (page/app.js) does.
"""
import re
import json
import os
import shutil
import subprocess
import sys
import threading
import time
import urllib.request

SIM = os.path.abspath(sys.argv[1])
BUILDS = [a.split("=", 1) for a in sys.argv[2:]]
WORK = os.path.abspath("build/refresh-cost/run")
START_MS, RULE_MS = 300, 20
BLOCKED = "C:\\Programme\\Sperre\\gesperrt.exe"
BLOCK_RULE = "TQ-Brandmauerposten - gesperrt.exe (0badc0de)"
ROWS = [(4000 + i, f"p{i}", f"C:\\Programme\\p{i}\\p{i}.exe", f"203.0.113.{i + 1}") for i in range(20)]
ROWS.append((4100, "gesperrt", BLOCKED, "198.51.100.7"))


def seed(folder, rules, foreign_ms_rules=None):
    """A machine with 21 programs online, one of them blocked, and `rules`
    firewall rules in all (one of them the tool's)."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(f"{folder}/state")
    os.makedirs(f"{folder}/local")
    st = f"{folder}/state"
    open(f"{st}/admin", "w").write("true")
    json.dump([{"procid": p, "name": n, "path": path, "company": None, "desc": None, "window": False,
                "remote": r, "port": 443} for p, n, path, r in ROWS], open(f"{st}/connections.json", "w"))
    json.dump([{"name": BLOCK_RULE, "program": BLOCKED, "dir": "out", "action": "block", "profile": "any",
                "description": "", "enabled": True}], open(f"{st}/rules.json", "w"))
    set_costs(st, rules)
    return st


def set_costs(st, rules):
    json.dump({"start_ms": START_MS, "per_rule_ms": RULE_MS, "foreign_rules": rules - 1},
              open(f"{st}/costs.json", "w"))


def launches(st):
    try:
        with open(f"{st}/calls-powershell.jsonl") as f:
            return [json.loads(line)[0] for line in f if line.strip()]
    except FileNotFoundError:
        return []


def page_token(url):
    """The token of a program, as its page learns it: from the page's head when the URL
    carries a one-time code, else (the build before the code) the URL's own."""
    with urllib.request.urlopen(url, timeout=30) as r:
        m = re.search(r'<meta name="x-token" content="([0-9a-f]{32})">', r.read().decode())
    return m.group(1) if m else url.split("t=")[1]


class Program:
    def __init__(self, binary, folder, rules):
        self.st = seed(folder, rules)
        env = {"PATH": f"{SIM}/bin", "SystemRoot": f"{SIM}/SystemRoot", "BMP_SIM_STATE": self.st,
               "LocalAppData": f"{folder}/local"}
        self.started = time.monotonic()
        self.proc = subprocess.Popen([binary, "-nobrowser"], env=env, stdout=subprocess.PIPE)
        url = self.proc.stdout.readline().decode().strip()
        self.host = url.split("/")[2]
        self.token = page_token(url)
        # The page pings every 5 s; without it the watchdog ends the program.
        self.stopped = threading.Event()
        threading.Thread(target=self.ping, daemon=True).start()

    def ping(self):
        while not self.stopped.wait(5):
            req = urllib.request.Request(f"http://{self.host}/api/ping", data=b"{}",
                                         headers={"X-Token": self.token})
            try:
                urllib.request.urlopen(req, timeout=10).read()
            except OSError:
                pass

    def get(self, path):
        req = urllib.request.Request(f"http://{self.host}{path}", headers={"X-Token": self.token})
        try:
            with urllib.request.urlopen(req, timeout=120) as r:
                return r.status, json.loads(r.read())
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read())

    def load(self, auto):
        """One load as the page makes it; returns the time to the scan's reply
        (the list on the page), the moment of that reply, and the reply."""
        q = "?auto=1" if auto else ""
        t = time.monotonic()
        status, scan = self.get("/api/scan" + q)
        self.replied = time.monotonic()
        took = self.replied - t
        side = [threading.Thread(target=self.get, args=(p + q,)) for p in ("/api/rules", "/api/history")]
        for th in side:
            th.start()
        for th in side:
            th.join()
        return took, scan

    def blocked(self, scan):
        return next(a["blocked"] for a in scan["apps"] if a["path"] == BLOCKED)

    def stop(self):
        self.stopped.set()
        self.proc.kill()
        self.proc.wait()


def side_by_side(fn, jobs):
    """Runs fn(*job) for every job at once; their results in order."""
    out = [None] * len(jobs)

    def run(i):
        out[i] = fn(*jobs[i])

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(jobs))]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    return out


def per_minute(name, binary, rules, minutes):
    """PowerShell starts per minute with the page open and the automatic
    refresh on, after the first load."""
    p = Program(binary, f"{WORK}/{name}-minute-{rules}", rules)
    try:
        p.load(False)
        t0, before = time.monotonic(), len(launches(p.st))
        again = threading.Event()
        busy = threading.Lock()

        def tick():
            if not busy.acquire(blocking=False):
                again.set()
                return
            try:
                p.load(True)
                while again.is_set():
                    again.clear()
                    p.load(True)
            finally:
                busy.release()

        for k in range(1, 4 * minutes + 1):
            time.sleep(max(0, t0 + 15 * k - time.monotonic()))
            threading.Thread(target=tick, daemon=True).start()
        time.sleep(max(0, t0 + 60 * minutes + 1 - time.monotonic()))
        ops = launches(p.st)[before:]
        return {op: round(ops.count(op) / minutes, 1) for op in ("scan", "rules")} | {
            "all": round(len(ops) / minutes, 1)}
    finally:
        p.stop()


def first_list(name, binary, rules):
    """Seconds from the program's start to the first load's scan reply (the
    start includes the administrator test), and the time to the scan reply of
    the automatic refresh 15 s later."""
    p = Program(binary, f"{WORK}/{name}-first-{rules}", rules)
    try:
        p.load(False)
        first = p.replied - p.started
        time.sleep(max(0, p.replied + 15 - time.monotonic()))
        later, _ = p.load(True)
        return first, later
    finally:
        p.stop()


def timed_out(name, binary):
    """Whether the blocked program still shows blocked when the listing runs
    past its 30 s limit, after a good one: on "Aktualisieren" and on the
    automatic refresh."""
    p = Program(binary, f"{WORK}/{name}-timeout", 50)
    try:
        _, scan = p.load(False)
        shown = [p.blocked(scan)]
        set_costs(p.st, 2000)  # 40 s per listing
        for auto in (False, True):
            took, scan = p.load(auto)
            shown.append((p.blocked(scan), round(took, 1)))
        return shown
    finally:
        p.stop()


def main():
    names = [n for n, _ in BUILDS]
    print(f"costs: {START_MS} ms per PowerShell start, {RULE_MS} ms per firewall rule for a listing; "
          f"21 programs online")

    jobs = [(n, b, r, 3) for r in (50, 1000) for n, b in BUILDS]
    print("\n== PowerShell processes per minute, page open, automatic refresh on (3 minutes)")
    print("| rules | build | scans | listings | all |\n|---|---|---|---|---|")
    for (n, _, r, _), res in zip(jobs, side_by_side(per_minute, jobs)):
        print(f"| {r} | {n} | {res['scan']} | {res['rules']} | {res['all']} |")

    jobs = [(n, b, r) for r in (50, 1000) for n, b in BUILDS]
    print("\n== time to the first list at start, and one automatic refresh 15 s later")
    print("| rules | build | start to first list | later automatic refresh |\n|---|---|---|---|")
    for (n, _, r), (first, later) in zip(jobs, side_by_side(first_list, jobs)):
        print(f"| {r} | {n} | {first:.1f} s | {later:.1f} s |")

    print("\n== a blocked program when the listing times out (after a good one)")
    print("| build | first load | Aktualisieren | automatic refresh |\n|---|---|---|---|")
    for n, shown in zip(names, side_by_side(timed_out, [(n, b) for n, b in BUILDS])):
        first, fresh, auto = shown
        fmt = lambda s: f"{'gesperrt' if s[0] else 'NICHT gesperrt'} ({s[1]} s)"
        print(f"| {n} | {'gesperrt' if first else 'NICHT gesperrt'} | {fmt(fresh)} | {fmt(auto)} |")


if __name__ == "__main__":
    main()
