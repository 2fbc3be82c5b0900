import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

// Simulated machines the browser tests start from. Rows have the shape the connection scan
// prints (PowerShell writes null for what it cannot read); rules have the shape of the
// simulator's firewall.
export const PREFIX = "TQ-Brandmauerposten - ";
export const EDITOR = "C:\\Apps\\Editor\\editor.exe";
export const SYNC = "C:\\Tools\\sync.exe";
export const UPDATER = "C:\\Program Files\\Contoso\\updater.exe";
export const NOTEPAD = "C:\\Windows\\notepad.exe";
export const SVCHOST = "C:\\Windows\\System32\\svchost.exe";
export const OLD = "C:\\Alt\\old.exe";
export const GONE_RULE = PREFIX + "gone.exe (0badc0de)";
export const MARKUP = '<img src=x onerror="window.__injected=1">';

export function row(procid, name, path, company, desc, window, remote, port) {
  return { procid, name, path, company, desc, window, remote, port };
}

export function fwRule(name, program, enabled = true) {
  return { name, program, dir: "out", action: "block", profile: "any", description: "", enabled };
}

// Six programs online (two of them Windows programs), one program with only local
// connections, and two rules: an enabled one for a program that is not running and a
// disabled one without a program path.
export function office() {
  return {
    admin: true,
    connections: [
      row(11, "editor", EDITOR, "Beispiel GmbH", "Texteditor", true, "2001:db8:4001:82b::200e", 443),
      row(12, "editor", EDITOR, "Beispiel GmbH", "Texteditor", false, "192.168.178.1", 80),
      row(12, "editor", EDITOR, "Beispiel GmbH", "Texteditor", false, "198.51.100.21", 443),
      row(13, "editor", EDITOR, "Beispiel GmbH", "Texteditor", false, "198.51.100.21", 443),
      row(21, "sync", SYNC, "", MARKUP, false, "203.0.113.12", 443),
      row(31, "updater", UPDATER, "Contoso Ltd.", null, false, "192.0.2.80", 80),
      row(41, "svchost", SVCHOST, "Microsoft Corporation", null, false, "192.0.2.9", 443),
      row(51, "notepad", NOTEPAD, null, null, true, "198.51.100.252", 443),
      row(61, "Telemetrie", null, null, null, null, "203.0.113.77", 8443),
      row(71, "printer", "C:\\Apps\\printer.exe", "Druck AG", "Drucker", false, "10.0.0.5", 9100),
    ],
    rules: [fwRule(PREFIX + "old.exe (12345678)", OLD), fwRule(GONE_RULE, "", false)],
  };
}

// Signature facts for office(): one of each kind, notepad's file not checkable.
export function officeSignatures() {
  return {
    [EDITOR]: { kind: "trusted", signer: "Beispiel GmbH" },
    [SYNC]: { kind: "unsigned" },
    [UPDATER]: { kind: "untrusted" },
    [SVCHOST]: { kind: "broken" },
  };
}

// A large machine: `programs` programs of `endpoints` public endpoints each, every tenth a
// Windows program, every third with a window. With fewAddresses the endpoints differ by port
// and share 16 addresses, whose failed name lookups are cached after the first scan.
export function largeMachine(programs = 300, endpoints = 10, fewAddresses = false) {
  const rows = [];
  for (let p = 0; p < programs; p++) {
    const system = p % 10 === 0;
    const dir = system ? "C:\\Windows\\System32" : `C:\\Program Files\\Hersteller ${p}\\Werkzeug`;
    const path = `${dir}\\programm-${p}.exe`;
    for (let e = 0; e < endpoints; e++) {
      // Distinct addresses in the documentation ranges, which count as public.
      const n = p * endpoints + e;
      const remote = fewAddresses ? `198.51.100.${(p + e) % 16 + 1}` : e % 3 === 2
        ? `2001:db8:${(n >> 16).toString(16)}::${(n & 0xffff).toString(16)}`
        : `${["192.0.2", "198.51.100", "203.0.113"][n % 3]}.${n % 254 + 1}`;
      rows.push(row(1000 + p, `programm-${p}`, path, `Hersteller ${p} GmbH`, `Werkzeug Nummer ${p}`,
        p % 3 === 0, remote, fewAddresses ? 1000 + e : 443 + (n % 7)));
    }
  }
  return { admin: true, connections: rows, rules: [] };
}

// The demo's machine, so that pictures show what a user would see.
export const SVCHOST_COPY = "C:\\Users\\Jürgen\\Downloads\\svchost.exe";
export const IN_TEMP = "C:\\Windows\\Temp\\wartung.exe";

// The office with two programs whose place gives them away: a copy named svchost in the
// Downloads folder, and a program in a folder of Windows that standard users can write to.
export function placesMachine() {
  const m = office();
  m.connections.push(row(661, "svchost", SVCHOST_COPY, "Microsoft Corporation", "Diensthost", false, "192.0.2.61", 443));
  m.connections.push(row(662, "wartung", IN_TEMP, "", "Wartung", false, "192.0.2.62", 443));
  m.writableFolders = ["C:\\Windows\\Temp", "C:\\Windows\\Tasks"];
  return m;
}

export function demoMachine() {
  const dir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../scripts/demo-machine");
  const read = (f) => JSON.parse(fs.readFileSync(path.join(dir, f), "utf8"));
  return { admin: true, connections: read("connections.json"), rules: read("rules.json"),
    signatures: read("signatures.json") };
}

// A time as the history writes it: UTC, whole seconds.
export const utc = (date) => date.toISOString().replace(/\.\d{3}Z$/, "Z");

// One program of the history file, as the program writes it. Its key is the lower-cased path,
// as the scan keys a program with a path; times are Date values; hosts are [address, name]
// pairs, the name empty when none was found.
export function seen(path, { company = "", desc = "", system = false, first, last, scans = 1, lastScan = 1,
  baseline = false, hosts = [] }) {
  return {
    key: path.toLowerCase(), name: path.slice(path.lastIndexOf("\\") + 1), path, company, desc, system,
    firstSeen: utc(first), lastSeen: utc(last), scans, lastScan, baseline,
    hosts: hosts.map(([remote, host]) => ({ remote, host })),
  };
}

// The text of verlauf.json holding `apps` (newest first). The history has counted at least as
// many scans as any program was seen in.
export function historyFile(apps) {
  const lastScan = Math.max(0, ...apps.map((a) => Math.max(a.lastScan, a.scans)));
  return JSON.stringify({ version: 1, lastScan, apps });
}

// A full history: `programs` programs, each seen in a scan of its own over the past weeks, with
// `hosts` hosts each, every tenth a Windows program; the newest first.
export function largeHistory(programs = 2000, hosts = 5) {
  const now = Date.now();
  const apps = [];
  for (let p = 0; p < programs; p++) {
    const system = p % 10 === 0;
    const dir = system ? "C:\\Windows\\System32" : `C:\\Program Files\\Hersteller ${p}\\Werkzeug`;
    apps.push(seen(`${dir}\\verlauf-${p}.exe`, {
      company: `Hersteller ${p} GmbH`, desc: `Werkzeug Nummer ${p}`, system,
      first: new Date(now - (p + 30) * 3600e3), last: new Date(now - p * 900e3),
      scans: p + 1, lastScan: programs - p, baseline: p % 2 === 0,
      hosts: Array.from({ length: hosts }, (_, h) => [`198.51.100.${(p + h) % 254 + 1}`, h % 2 ? "" : `dienst-${h}.example.net`]),
    }));
  }
  return historyFile(apps);
}

// The demo's programs as a history seen in the spring of 2025, with host names, and no program
// online now: every time on its cards is a fixed date, so pictures of it can be compared.
export function demoHistory() {
  const rows = demoMachine().connections.filter((r) => r.path);
  const paths = [...new Set(rows.map((r) => r.path))];
  const names = ["update-cdn-frankfurt-02.contoso-downloads.example", "mail.posteingang.example", "api.wolkenkiste.example"];
  const apps = paths.map((p, i) => {
    const r = rows.find((x) => x.path === p);
    const remotes = [...new Set(rows.filter((x) => x.path === p).map((x) => x.remote))];
    return seen(p, {
      company: r.company ?? "", desc: r.desc ?? "", system: p.startsWith("C:\\Windows\\"),
      first: new Date(Date.UTC(2025, 2, 1 + i, 8, 15)), last: new Date(Date.UTC(2025, 4, 20 - i, 14, 38)),
      scans: 40 - i, lastScan: paths.length - i, baseline: true,
      hosts: remotes.map((remote, k) => [remote, names[(i + k) % names.length]]),
    });
  });
  return { admin: true, connections: [], rules: demoMachine().rules, history: historyFile(apps) };
}
