#!/usr/bin/env python3
"""What a refresh of the page costs in PowerShell processes and time, for two
builds of the program side by side, on the simulator with its cost model
(sim/README.md, "costs.json"). Called by scripts/refresh-cost.sh.

    refresh_cost.py SIM NAME=PROGRAM [NAME=PROGRAM ...]

Every program runs against a machine of its own; the programs of one
measurement run at the same time. The page is stood in for by its request
pattern: a load is GET /api/scan, then /api/rules and /api/history side by
side, all three with the load's "refresh=" id; the automatic refresh sends the
same with "auto=1" every 15 s, and a load never overlaps the one before (a
tick during a load asks for one more after it), as the page's script
(page/app.js) does. A build that knows no refresh id ignores it.
"""
import itertools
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
    firewall rules in all (one of them the tool's), none of them changed for
    an hour."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(f"{folder}/state")
    os.makedirs(f"{folder}/local")
    os.makedirs(f"{folder}/programdata")
    st = f"{folder}/state"
    open(f"{st}/admin", "w").write("true")
    json.dump([{"procid": p, "name": n, "path": path, "company": None, "desc": None, "window": False,
                "remote": r, "port": 443} for p, n, path, r in ROWS], open(f"{st}/connections.json", "w"))
    set_rules(st, [])
    hour_ago = time.time() - 3600
    os.utime(f"{st}/rules.json", (hour_ago, hour_ago))
    set_costs(st, rules)
    return st


def set_rules(st, others):
    """The tool's block of BLOCKED and the rules named in `others`; the rule
    store is written now."""
    rule = lambda name, program: {"name": name, "program": program, "dir": "out", "action": "block",
                                  "profile": "any", "description": "", "enabled": True}
    json.dump([rule(BLOCK_RULE, BLOCKED)] + [rule(n, "C:\\Andere\\a.exe") for n in others],
              open(f"{st}/rules.json", "w"))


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
    def __init__(self, binary, folder, rules, again=False):
        """Started on a new machine, or `again` on the machine of an earlier run."""
        self.st = f"{folder}/state" if again else seed(folder, rules)
        self.folder = folder
        env = {"PATH": f"{SIM}/bin", "SystemRoot": f"{SIM}/SystemRoot", "BMP_SIM_STATE": self.st,
               "LocalAppData": f"{folder}/local", "ProgramData": f"{folder}/programdata"}
        self.runs = itertools.count(1)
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
        q = f"?refresh=rc-{next(self.runs)}" + ("&auto=1" if auto else "")
        t = time.monotonic()
        status, scan = self.get("/api/scan" + q)
        self.replied = time.monotonic()
        took = self.replied - t
        side = [threading.Thread(target=self.get, args=(p + q,)) for p in ("/api/rules", "/api/history")]
        for th in side:
            th.start()
        for th in side:
            th.join()
        self.ended = time.monotonic()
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


def restart(name, binary, rules, changed):
    """Seconds from the start of a second run to its first list, after a first
    run that listed the rules; between the runs `changed` writes the rule
    store (another program's rule)."""
    folder = f"{WORK}/{name}-restart-{rules}-{int(changed)}"
    p = Program(binary, folder, rules)
    try:
        p.load(False)
        kept = f"{folder}/programdata/Brandmauer-Posten/regeln.json"
        deadline = time.monotonic() + 5
        while not os.path.exists(kept) and time.monotonic() < deadline:
            time.sleep(0.1)
    finally:
        p.stop()
    if changed:
        set_rules(p.st, ["Fremde Regel"])
    p = Program(binary, folder, rules, again=True)
    try:
        p.load(False)
        return p.replied - p.started
    finally:
        p.stop()


def runs_out(name, binary, rules):
    """The scan replies of the automatic refreshes every 15 s for 90 s after
    the first load: the slowest is the one whose book ran out."""
    p = Program(binary, f"{WORK}/{name}-runsout-{rules}", rules)
    try:
        p.load(False)
        t0, took = p.replied, []
        for k in range(1, 7):
            time.sleep(max(0, t0 + 15 * k - time.monotonic()))
            took.append(p.load(True)[0])
        return took
    finally:
        p.stop()


def press(name, binary, rules, presses=2):
    """A press of "Aktualisieren" after the first load: seconds until the scan,
    the rules and the history have replied, and the PowerShell processes it
    started, each the mean of `presses`."""
    p = Program(binary, f"{WORK}/{name}-press-{rules}", rules)
    try:
        p.load(False)
        time.sleep(2)
        times, procs = [], []
        for _ in range(presses):
            before = len(launches(p.st))
            t = time.monotonic()
            p.load(False)
            times.append(p.ended - t)
            time.sleep(1)  # a listing that the press left running behind it
            procs.append(len(launches(p.st)) - before)
        return sum(times) / presses, sum(procs) / presses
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
    sizes = [int(x) for x in os.environ.get("RULES", "50,500,1000").split(",")]
    minutes = int(os.environ.get("MINUTES", "3"))
    print(f"costs: {START_MS} ms per PowerShell start, {RULE_MS} ms per firewall rule for a listing; "
          f"21 programs online")

    jobs = [(n, b, r, c) for r in sizes for c in (False, True) for n, b in BUILDS]
    print("\n== start to the first list, after a first run; rules unchanged or changed between the runs")
    print("| rules | build | unchanged | changed |\n|---|---|---|---|")
    res = dict(zip([(n, r, c) for n, _, r, c in jobs], side_by_side(restart, jobs)))
    for r in sizes:
        for n in names:
            print(f"| {r} | {n} | {res[(n, r, False)]:.1f} s | {res[(n, r, True)]:.1f} s |")

    jobs = [(n, b, r) for r in sizes for n, b in BUILDS]
    print("\n== the automatic refreshes every 15 s after the first load (scan reply)")
    print("| rules | build | 15 s | 30 s | 45 s | 60 s | 75 s | 90 s |\n|---|---|---|---|---|---|---|---|")
    for (n, _, r), took in zip(jobs, side_by_side(runs_out, jobs)):
        print(f"| {r} | {n} | " + " | ".join(f"{t:.1f} s" for t in took) + " |")

    print("\n== a press of Aktualisieren: until scan, rules and history replied; PowerShell processes")
    print("| rules | build | time | PowerShell processes |\n|---|---|---|---|")
    for (n, _, r), (t, procs) in zip(jobs, side_by_side(press, jobs)):
        print(f"| {r} | {n} | {t:.1f} s | {procs:.1f} |")

    jobs = [(n, b, r, minutes) for r in sizes for n, b in BUILDS]
    print(f"\n== PowerShell processes per minute, page open, automatic refresh on ({minutes} minutes)")
    print("| rules | build | scans | listings | all |\n|---|---|---|---|---|")
    for (n, _, r, _), res in zip(jobs, side_by_side(per_minute, jobs)):
        print(f"| {r} | {n} | {res['scan']} | {res['rules']} | {res['all']} |")

    if os.environ.get("TIMEOUT", "1") == "1":
        print("\n== a blocked program when the listing times out (after a good one)")
        print("| build | first load | Aktualisieren | automatic refresh |\n|---|---|---|---|")
        for n, shown in zip(names, side_by_side(timed_out, [(n, b) for n, b in BUILDS])):
            first, fresh, auto = shown
            fmt = lambda s: f"{'gesperrt' if s[0] else 'NICHT gesperrt'} ({s[1]} s)"
            print(f"| {n} | {'gesperrt' if first else 'NICHT gesperrt'} | {fmt(fresh)} | {fmt(auto)} |")


if __name__ == "__main__":
    main()
