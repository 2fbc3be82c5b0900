"use strict";

// The views, one per tab: what each shows from the state (app.js), drawn as cards (cards.js).

// The views by tab: the tab's button and what fills the list.
const VIEWS = {
  a: { button: "tabA", draw: renderApps },
  b: { button: "tabB", draw: renderRules },
  c: { button: "tabC", draw: renderHistory },
};

function render() {
  if (bye) return;
  renderBanner();

  if (first) {
    for (const id of ["n1", "n2", "n3"]) setText($(id), "–");
  } else {
    setText($("n1"), String(apps.length));
    setText($("n2"), String(apps.filter((a) => !a.window && !a.system).length));
    setText($("n3"), String(rules.length));
  }

  // The tabs are a tab list: only the tab shown is in the tab order, the arrow keys move
  // along the others (onTabKey).
  for (const [t, view] of Object.entries(VIEWS)) {
    setAttr($(view.button), "class", tab === t ? "on" : "");
    setAttr($(view.button), "aria-selected", String(tab === t));
    setAttr($(view.button), "tabindex", tab === t ? "0" : "-1");
  }
  setAttr($("list"), "aria-labelledby", VIEWS[tab].button);
  setText($("tabB"), rules.length ? "Gesperrt (" + rules.length + ")" : "Gesperrt");
  setText($("tabC"), historyApps.length ? "Verlauf (" + historyApps.length + ")" : "Verlauf");
  // The history knows no windows: "Nur ohne Fenster" has nothing to act on there.
  const fBg = $("fBg");
  if (fBg.disabled !== (tab === "c")) fBg.disabled = tab === "c";
  const bulk = $("bulk");
  if (bulk.hidden !== (tab !== "b")) bulk.hidden = tab !== "b";
  const unblockAll = $("unblockAll");
  if (unblockAll.disabled !== (!admin || rules.length === 0)) unblockAll.disabled = !admin || rules.length === 0;
  drawKeepingFocus($("list"), VIEWS[tab].draw);

  setText($("foot"),
    "Gezeigt werden ausgehende TCP-Verbindungen zu Adressen im Internet, das lokale Netzwerk wird ausgeblendet." +
    (lastTime ? " Stand: " + lastTime + " Uhr. " : " ") +
    "Sperren erscheinen auch in der Windows-Firewall unter „Ausgehende Regeln“ (Name beginnt mit TQ-Brandmauerposten).");
}

// Draws the list with draw(list). When the element that had the focus leaves the list with it
// (the card of a rule that is gone), the focus goes to the card that now stands in its place,
// or the last card, on its button when that can be pressed; to the list itself when no card is
// left. A card that stays keeps its elements, and with them the focus.
function drawKeepingFocus(list, draw) {
  const had = document.activeElement;
  const card = had && list.contains(had) ? had.closest(".card") : null;
  const place = card ? [...list.children].indexOf(card) : -1;
  draw(list);
  if (!had || had === document.body || had.isConnected || !list.isConnected) return;
  const cards = list.querySelectorAll(".card");
  const next = place >= 0 && cards.length ? cards[Math.min(place, cards.length - 1)] : null;
  const to = next?.querySelector(".act button:not(:disabled)") || next?.querySelector(".more") || list;
  to.focus();
}

// Arrow keys, Home and End on a tab move to the tab before, after, first or last and show it.
function onTabKey(ev) {
  const ids = Object.values(VIEWS).map((v) => v.button);
  const at = ids.indexOf(ev.target.id);
  if (at < 0) return;
  const to = { ArrowLeft: at - 1, ArrowRight: at + 1, Home: 0, End: ids.length - 1 }[ev.key];
  if (to === undefined) return;
  ev.preventDefault();
  const next = $(ids[(to + ids.length) % ids.length]);
  next.focus();
  if (!next.classList.contains("on")) next.click();
}

// The banner shown, by its text; rebuilt only when another one is due.
let bannerShown = "";
function renderBanner() {
  let icon = "";
  let text = "";
  if (down) {
    icon = "⛔";
    text = "Das Programm im Hintergrund wurde beendet – vermutlich durch das Antivirenprogramm oder weil es geschlossen wurde. Bitte Brandmauer-Posten neu starten." +
      " " + "Was passiert ist, steht in der Datei log.txt im Ordner %LocalAppData%\\Brandmauer-Posten.";
  } else if (unenforced) {
    icon = "⚠️";
    text = unenforced;
  } else if (!admin) {
    icon = "⚠️";
    text = "Das Programm läuft ohne Administratorrechte: Du kannst die Liste ansehen, aber nichts sperren oder freigeben. Zum Sperren die .exe per Rechtsklick mit „Als Administrator ausführen“ starten.";
  }
  if (text === bannerShown) return;
  bannerShown = text;
  $("banner").replaceChildren(...(text ? [h("div", { class: "banner" }, h("span", null, icon), h("div", null, text))] : []));
}

function renderApps(list) {
  if (first) {
    showNodes(list, [emptyState("", "Verbindungen werden gesucht …")]);
    return;
  }
  appCards.keep(apps.map((a) => a.key));
  const hideSys = $("fSys").checked;
  const hideWin = $("fBg").checked;
  const query = $("q").value.trim().toLowerCase();
  const shown = apps.filter((a) =>
    !(hideSys && a.system) && !(hideWin && a.window) &&
    (query === "" || [a.name, a.path, a.company, a.desc].join(" ").toLowerCase().includes(query)));
  if (shown.length === 0) {
    showNodes(list, [apps.length
      ? emptyState("🔎", "Keine Programme für diese Filter.")
      : emptyState("✅", "Gerade keine Internetverbindungen gefunden.")]);
    return;
  }
  appCards.show(list, shown.map(appModel));
}

function appModel(a) {
  const conns = Array.isArray(a.conns) ? a.conns : [];
  const badges = newKeys.has(a.key) ? [["Neu", "new"]] : [];
  badges.push(a.window ? ["Fenster offen", "win"] : ["Hintergrund", "bg"]);
  if (a.system) badges.push(["Windows", "sys"]);
  if (a.blocked) badges.push(blockBadge());
  badges.push(...pathMarks(a));
  return {
    key: a.key,
    avatar: a.name,
    name: a.name,
    badges,
    lines: [makerLine(a), a.path || "(kein Pfad)", ...claimLines(a)],
    path: a.path,
    sign: signFor(a.path),
    note: noteFor(a),
    conns: conns.map((c) => [c.remote + ":" + c.port, c.host || ""]),
    // The firewall drops the packets of a blocked program's connections from the block on; they
    // stay in Windows' table until they time out.
    cut: a.blocked === true && unenforced === "",
    open: open.has(a.key),
    action: actionFor(a),
  };
}

// What Windows said of the program's path: a process of it named another file than the one
// Windows started, or Windows could not confirm the path; and what its place says: it bears the
// name of a Windows service outside the folder where Windows keeps them, or it lies in a folder of
// Windows that standard users can write to. Shown in the warning colour; such a program is never
// hidden as Windows'.
function pathMarks(a) {
  const marks = [];
  if (typeof a.claimed === "string" && a.claimed) marks.push(["meldet falschen Pfad", "warn"]);
  if (a.unconfirmed === true) marks.push(["Pfad nicht bestätigt", "warn"]);
  if (a.serviceName === true) marks.push(["trägt den Namen eines Windows-Dienstes", "warn"]);
  if (a.writableFolder === true) marks.push(["Windows-Ordner, für Benutzer beschreibbar", "warn"]);
  return marks;
}

// The false path itself, below the path Windows gave.
function claimLines(a) {
  return typeof a.claimed === "string" && a.claimed ? ["angeblich: " + a.claimed] : [];
}

function makerLine(a) {
  return [a.desc, a.company].filter((s) => s).join(" · ") || "Keine Herstellerangabe";
}

// The signature shown after the maker line: [text, "ok" for a trusted signer or "warn"], or
// null while none is known.
function signFor(path) {
  const s = path ? signers.get(path) : undefined;
  if (!s || typeof s.text !== "string" || !s.text) return null;
  return [s.text, s.kind === "trusted" ? "ok" : "warn"];
}

// Why a program cannot be blocked, from the scan or from the history: protected by decision
// ("note"), or a path the firewall cannot take ("blockRefusal"); "" when it can be.
function refusalOf(a) {
  if (a.protected) return a.note;
  return typeof a.blockRefusal === "string" ? a.blockRefusal : "";
}

// The badge of a block: "gesperrt", or, while the firewall does not enforce the rules (the
// banner says why), that the rule exists but does not act.
function blockBadge() {
  return unenforced ? ["Sperre wirkt nicht", "warn"] : ["gesperrt", "bl"];
}

function noteFor(a) {
  const notes = [refusalOf(a)];
  if (a.blocked && unenforced) notes.push("Die Sperrregel besteht, wirkt aber nicht, solange die Windows-Firewall sie nicht durchsetzt (siehe Hinweis oben).");
  const why = notes.filter((t) => t).join(" ");
  return why ? "ℹ️ " + why : "";
}

// The block or unblock button of a program, from the scan or from the history. A program that
// cannot be blocked is offered no block: its button stays disabled, with the reason as its tooltip.
function actionFor(a) {
  const refused = !!a.protected || refusalOf(a) !== "";
  return a.blocked
    ? { text: "Freigeben", kind: "unb", disabled: !admin, run: () => doUnblock("", a.name, a.path) }
    : { text: "Blockieren", kind: "blk", disabled: refused || !admin,
        title: refused ? refusalOf(a) : undefined, run: () => doBlock(a) };
}

// The history view: every program the history holds, in its order, found by the search and
// with the Windows programs hidden as in the connections view.
function renderHistory(list) {
  if (first) {
    showNodes(list, [emptyState("", "Verbindungen werden gesucht …")]);
    return;
  }
  historyCards.keep(historyApps.map((e) => e.key));
  const hideSys = $("fSys").checked;
  const query = $("q").value.trim().toLowerCase();
  const shown = historyApps.filter((e) => !(hideSys && e.system) &&
    (query === "" || [e.name, e.path, e.company, e.desc].join(" ").toLowerCase().includes(query)));
  if (shown.length === 0) {
    showNodes(list, [historyApps.length
      ? emptyState("🔎", "Keine Programme für diese Filter.")
      : emptyState("🕘", "Noch kein Programm im Verlauf.")]);
    return;
  }
  const days = new Days(new Date());
  historyCards.show(list, shown.map((e) => historyModel(e, days)));
}

function historyModel(e, days) {
  const hosts = Array.isArray(e.hosts) ? e.hosts : [];
  const badges = e.new === true ? [["Neu", "new"]] : [];
  if (e.system) badges.push(["Windows", "sys"]);
  if (e.blocked) badges.push(blockBadge());
  badges.push(...pathMarks(e));
  return {
    key: e.key,
    avatar: e.name,
    name: e.name,
    badges,
    lines: [makerLine(e), e.path || "(kein Pfad)", ...claimLines(e),
      "zuletzt online: " + days.when(e.lastSeen) + " · zuerst gesehen: " + days.date(e.firstSeen)],
    path: e.path,
    sign: signFor(e.path),
    note: noteFor(e),
    conns: hosts.length ? hosts.map((t) => [String(t), ""]) : null,
    open: historyOpen.has(e.key),
    action: actionFor(e),
  };
}

// The history's times (UTC, RFC 3339) as the browser's local time, told from the day of now.
class Days {
  constructor(now) {
    this.today = Days.day(now);
    this.yesterday = Days.day(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));
  }

  static day(d) {
    return String(d.getDate()).padStart(2, "0") + "." + String(d.getMonth() + 1).padStart(2, "0") + "." +
      String(d.getFullYear()).padStart(4, "0");
  }

  // "heute HH:MM", "gestern HH:MM" or "DD.MM.YYYY HH:MM", with a no-break space: the day and
  // the time stay on one line.
  when(text) {
    const t = localTime(text);
    if (!t.time) return t.day;
    if (t.day === this.today) return "heute\u00a0" + t.time;
    if (t.day === this.yesterday) return "gestern\u00a0" + t.time;
    return t.day + "\u00a0" + t.time;
  }

  // "DD.MM.YYYY".
  date(text) {
    return localTime(text).day;
  }
}

// The local day ("DD.MM.YYYY") and time ("HH:MM") of a history time, by its text; a text that is
// no time is its own day and has no time. Reading a time is the dearest part of a history card,
// and the texts come again with every refresh, so they are kept (up to a bound).
const localTimes = new Map();
function localTime(text) {
  let t = localTimes.get(text);
  if (!t) {
    const d = new Date(text);
    t = Number.isNaN(d.getTime()) ? { day: String(text ?? ""), time: "" } : { day: Days.day(d),
      time: String(d.getHours()).padStart(2, "0") + ":" + String(d.getMinutes()).padStart(2, "0") };
    if (localTimes.size >= 10000) localTimes.clear();
    localTimes.set(text, t);
  }
  return t;
}

function renderRules(list) {
  ruleCards.keep(rules.map((r) => r.name));
  if (rules.length === 0) {
    showNodes(list, [emptyState("🛡️", "Noch nichts gesperrt.")]);
    return;
  }
  ruleCards.show(list, rules.map((r) => {
    const label = baseOf(r.path || r.name || "");
    return {
      key: r.name,
      avatar: label,
      name: label,
      badges: [r.enabled ? blockBadge() : ["deaktiviert", ""]],
      lines: [r.path || ""],
      path: r.path,
      note: "",
      conns: null,
      open: false,
      action: { text: "Freigeben", kind: "unb", disabled: !admin, run: () => doUnblock(r.name, label, "") },
    };
  }));
}

// The empty states, made once per text, so that showing the same one again changes nothing.
// Without an emoji the state shows the spinner.
const emptyStates = new Map();
function emptyState(big, text) {
  const key = big + "\n" + text;
  if (!emptyStates.has(key)) {
    emptyStates.set(key, h("div", { class: "empty" },
      big ? h("span", { class: "big" }, big) : h("span", { class: "spin" }), text));
  }
  return emptyStates.get(key);
}

// The card view of each tab; a fold or unfold by the user is remembered by key.
const appCards = new CardView((key, opened) => {
  if (opened) open.add(key);
  else open.delete(key);
});
const ruleCards = new CardView();
const historyCards = new CardView((key, opened) => {
  if (opened) historyOpen.add(key);
  else historyOpen.delete(key);
});

function baseOf(p) {
  return p.slice(Math.max(p.lastIndexOf("\\"), p.lastIndexOf("/")) + 1);
}
