"use strict";

// The page's state, its requests to the server, the liveness ping, the actions and the start.
// Loaded last: the views (views.js) and the cards (cards.js) stand before it.

// ---- State, API client and refresh cycle ----

// The server writes this run's token into the page's head when it serves the page; the
// page's own address never holds it.
const TOKEN = document.querySelector('meta[name="x-token"]').content;
const $ = (id) => document.getElementById(id);

let apps = [];
let rules = [];
// The history's programs, newest first, as GET /api/history last gave them.
let historyApps = [];
// The keys of historyApps: what the page knew before a refresh. null until the first history
// reply, so that the first one announces nothing.
let historyKnown = null;
// The keys of the programs that count as new.
let newKeys = new Set();
let admin = true;
// Whether the firewall enforces the rules, as the last scan said: the reason and what to do when
// it does not, "" when it does, null when Windows could not tell.
let unenforced = null;
let tab = "a";
let loading = false;
let again = false;
let againAuto = false;
let first = true;
let lastTime = "";
let down = false;
const open = new Set();
const historyOpen = new Set();
// The signatures by program path, as GET /api/signers last gave them: {kind, signer, text}.
let signers = new Map();

let toastTimer = 0;
let pingTimer = 0;
let autoTimer = 0;
let signerTimer = 0;
let signerAsks = 0;
// The scan, rules and history requests of one scan run carry the run's id ("refresh=PAGE-N"),
// so that the server lists the firewall's rules once for all three. PAGE tells this page's runs
// from those of another page of the same program.
const pageId = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(16)).join("");
let runs = 0;
// Set once the farewell replaced the page; from then on nothing may draw any more.
let bye = false;

// Sends one request to the page's own origin. Fails with the text to show, or with
// "__down__" when no HTTP reply arrived at all.
async function api(p, body) {
  const opts = {
    method: body !== undefined ? "POST" : "GET",
    headers: { "X-Token": TOKEN, "Content-Type": "application/json" },
  };
  if (body !== undefined) opts.body = JSON.stringify(body);
  let r;
  try {
    r = await fetch(p, opts);
  } catch (e) {
    throw new Error("__down__");
  }
  // A connection that breaks after the status line is no reply either.
  let text;
  try {
    text = await r.text();
  } catch (e) {
    throw new Error("__down__");
  }
  let d = {};
  try {
    d = JSON.parse(text);
  } catch (e) {
    d = {};
  }
  if (d === null || typeof d !== "object") d = {};
  if (!r.ok) {
    const e = new Error(d.error ? String(d.error) : "Fehler " + r.status);
    // A lift refused because another question waits in the program's window: the error names
    // that question, which the user may not have asked for.
    if (d.waiting !== undefined) e.waiting = String(d.waiting);
    throw e;
  }
  return d;
}

// A request without reply may mean a short hiccup or a background process that is gone;
// a bare probe tells the two apart: any reply at all, whatever its status, means reachable.
async function onErr(e) {
  const m = e && e.message !== undefined ? e.message : String(e);
  if (m !== "__down__") {
    // A question that someone else asked in the program's window stays on the page until the next
    // message: the user has to see which one it is before answering it.
    toast(m, true, Boolean(e && e.waiting !== undefined));
    return;
  }
  let reached = false;
  try {
    await fetch("/api/ping", { method: "POST", headers: { "X-Token": TOKEN } });
    reached = true;
  } catch (x) {
    reached = false;
  }
  down = !reached;
  render();
  toast(reached ? "Verbindung kurz unterbrochen – bitte erneut versuchen"
                : "Das Programm im Hintergrund wurde beendet", true);
}

// Shows a message for a few seconds; one that `stays` until the next message replaces it.
function toast(m, err, stays) {
  if (bye) return;
  const t = $("toast");
  t.textContent = m;
  t.className = err ? "show err" : "show";
  clearTimeout(toastTimer);
  if (!stays) toastTimer = setTimeout(() => { t.className = ""; }, 3600);
}

// Lifting a block takes effect only on the answer in the program's own window, which stands
// above this one; the request waits for that answer (at most a minute and a half).
const ANSWER_THERE = "Bitte im Fenster „Brandmauer-Posten: Sperre aufheben?“ mit OK bestätigen oder abbrechen …";

async function unblockRequest(p, body) {
  toast(ANSWER_THERE, false, true);
  return api(p, body);
}

// One scan run: scan, then rules and history side by side, then render. Runs never overlap: a
// call during a run asks for exactly one more run after it, automatic only when every call it
// stands for was. The history is asked for after the scan, which adds to it; when it fails, the
// list shows all the same and the history stays as it was. An automatic run says so ("auto=1"):
// it may get the firewall's rules from a listing up to a minute old. The three requests of a run
// share its id, and with it one rule listing.
async function loadScan(auto) {
  if (bye) return;
  if (loading) {
    againAuto = again ? againAuto && auto === true : auto === true;
    again = true;
    return;
  }
  const q = "?refresh=" + pageId + "-" + ++runs + (auto === true ? "&auto=1" : "");
  loading = true;
  const btn = $("refresh");
  btn.disabled = true;
  btn.replaceChildren(h("span", { class: "spin" }), "Scanne …");
  try {
    const s = await api("/api/scan" + q);
    apps = Array.isArray(s.apps) ? s.apps : [];
    admin = s.admin === true;
    unenforced = typeof s.unenforced === "string" ? s.unenforced : null;
    lastTime = typeof s.time === "string" ? s.time : "";
    const [r, h] = await Promise.allSettled([api("/api/rules" + q), api("/api/history" + q)]);
    if (h.status === "fulfilled") {
      const fresh = takeHistory(h.value);
      if (fresh.length) {
        toast("Neu online: " + fresh[0].name + (fresh.length > 1 ? " und " + (fresh.length - 1) + " weitere" : ""));
      }
    }
    if (r.status === "rejected") throw r.reason;
    rules = Array.isArray(r.value.rules) ? r.value.rules : [];
    if (h.status === "rejected") throw h.reason;
    down = false;
  } catch (e) {
    await onErr(e);
  }
  loading = false;
  first = false;
  btn.disabled = false;
  btn.textContent = "Aktualisieren";
  render();
  signerAsks = 0;
  loadSigners();
  if (again) {
    again = false;
    loadScan(againAuto);
  }
}

// Asks for the signatures after a scan, and again every second while checks of the scan's
// programs are still under way (at most a minute long). Signatures are an addition: a failed
// request leaves the page as it is.
async function loadSigners() {
  clearTimeout(signerTimer);
  if (bye) return;
  let d;
  try {
    d = await api("/api/signers");
  } catch (e) {
    return;
  }
  const table = d.signers && typeof d.signers === "object" ? d.signers : {};
  signers = new Map(Object.entries(table));
  render();
  if (d.open > 0 && ++signerAsks < 60) signerTimer = setTimeout(loadSigners, 1000);
}

// Takes in a history reply; returns its new programs that the page did not know before, in the
// history's order.
function takeHistory(d) {
  const list = Array.isArray(d.apps) ? d.apps : [];
  const known = historyKnown;
  historyApps = list;
  historyKnown = new Set(list.map((e) => e.key));
  newKeys = new Set(list.filter((e) => e.new === true).map((e) => e.key));
  return known ? list.filter((e) => e.new === true && !known.has(e.key)) : [];
}

async function loadRules() {
  try {
    const r = await api("/api/rules");
    rules = Array.isArray(r.rules) ? r.rules : [];
  } catch (e) {
    await onErr(e);
  }
}

// Keeps the server's watchdog satisfied; a ping never shows a toast, it only moves `down`.
async function ping() {
  try {
    await api("/api/ping", {});
    if (down) {
      down = false;
      render();
    }
  } catch (e) {
    if (!down) {
      down = true;
      render();
    }
  }
}

function autoTick() {
  if ($("fAuto").checked && !document.hidden && tab !== "b") loadScan(true);
}

// ---- Actions ----

async function doBlock(a) {
  // The full path: two programs of one name are told apart before either is blocked.
  let question = "„" + a.name + "“" + " den Zugang zum Internet sperren?" + "\n\n" +
    a.path + "\n\n" +
    "Das Programm kann danach keine Verbindungen nach außen mehr aufbauen (Updates, Anmeldung, Synchronisierung usw. funktionieren dann nicht mehr). Die Sperre lässt sich jederzeit wieder aufheben.";
  if (a.system) question = "ACHTUNG: Das ist ein Windows-Systemprogramm." + "\n\n" + question;
  if (signers.get(a.path)?.kind === "unsigned") question += "\n\n" + "Das Programm ist nicht signiert: Wer es hergestellt hat, lässt sich nicht prüfen.";
  if (!confirm(question)) return;
  try {
    await api("/api/block", { path: a.path });
  } catch (e) {
    await onErr(e);
    return;
  }
  // A scan that ended meanwhile replaced the records: mark the current one too.
  a.blocked = true;
  for (const x of apps) if (x.key === a.key) x.blocked = true;
  for (const x of historyApps) if (x.key === a.key) x.blocked = true;
  toast(a.name + " wurde gesperrt");
  render();
  await loadScan();
}

async function doUnblock(name, label, path) {
  try {
    await unblockRequest("/api/unblock", path ? { path: path } : { name: name });
  } catch (e) {
    await onErr(e);
    return;
  }
  toast((label || "Programm") + " wurde freigegeben");
  await loadScan();
}

// Removes every rule of the tool; the program asks in its own window, not the page. The reply,
// success or failure, shows as a toast.
async function doUnblockAll() {
  try {
    const d = await unblockRequest("/api/unblock-all", {});
    toast(String(d.ok ?? ""));
  } catch (e) {
    await onErr(e);
    if (e.message === "__down__") return;
    // Some rules may be gone all the same.
  }
  await loadScan();
}

async function doQuit() {
  try {
    await api("/api/quit", {});
  } catch (e) {
    // The process may already be gone; the farewell shows all the same.
  }
  bye = true;
  clearInterval(pingTimer);
  clearInterval(autoTimer);
  clearTimeout(toastTimer);
  clearTimeout(signerTimer);
  document.body.replaceChildren(h("div", { class: "wrap" },
    h("p", { class: "empty" }, h("span", { class: "big" }, "👋"),
      "Brandmauer-Posten wurde beendet. Du kannst dieses Fenster schließen.")));
  try {
    window.close();
  } catch (e) {
    // Browsers may refuse to close a window they did not open by script.
  }
}

// ---- Start ----

$("refresh").addEventListener("click", () => loadScan());
$("tabA").addEventListener("click", () => {
  tab = "a";
  render();
});
$("tabB").addEventListener("click", async () => {
  tab = "b";
  await loadRules();
  render();
});
$("tabC").addEventListener("click", () => {
  tab = "c";
  render();
});
document.querySelector(".seg").addEventListener("keydown", onTabKey);
$("unblockAll").addEventListener("click", () => doUnblockAll());
for (const id of ["fSys", "fBg", "q"]) $(id).addEventListener("input", () => render());
$("list").addEventListener("click", onCardClick);
$("quit").addEventListener("click", () => doQuit());

pingTimer = setInterval(ping, 5000);
ping();
autoTimer = setInterval(autoTick, 15000);
loadScan();
