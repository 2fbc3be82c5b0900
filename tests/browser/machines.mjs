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
