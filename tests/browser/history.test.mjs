// The history on the page: the Verlauf tab, what counts as new, and lifting every block at once.
import { describe, it, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { Session, launchBrowser } from "./harness.mjs";
import { OLD, fwRule, historyFile, office, row, seen } from "./machines.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

let s;
afterEach(async () => { const done = s; s = undefined; await done?.close(); });

// The browser runs in India's time zone, 5:30 ahead of UTC all year: a page that showed UTC
// would be off by that much, and sometimes by a day.
const ZONE = "Asia/Kolkata";
const OFFSET = 330 * 60e3;
// The moment that reads hh:mm in the zone, `daysAgo` days before today there.
function zoned(daysAgo, hh, mm) {
  const wall = new Date(Date.now() + OFFSET);
  return new Date(Date.UTC(wall.getUTCFullYear(), wall.getUTCMonth(), wall.getUTCDate() - daysAgo, hh, mm) - OFFSET);
}
const zonedDay = (date) => {
  const wall = new Date(date.getTime() + OFFSET);
  return [wall.getUTCDate(), wall.getUTCMonth() + 1].map((n) => String(n).padStart(2, "0")).join(".") +
    "." + wall.getUTCFullYear();
};

const ARCHIV = "C:\\Apps\\archiv.exe";
const BACKUP = "C:\\Apps\\Sicherung\\backup.exe";
const FOREIGN = fwRule("Spiele blockieren", "C:\\Spiele\\spiel.exe");

// The office machine with three programs that went online before and are not online now:
// one last seen today, one yesterday (blocked by a rule of the office), one long ago.
function officeWithHistory() {
  return {
    ...office(),
    history: historyFile([
      seen(ARCHIV, { company: "Archiv GmbH", desc: "Archivierer", lastScan: 3, baseline: true,
        first: new Date("2024-12-31T20:00:00Z"), last: zoned(0, 0, 0) }),
      seen(OLD, { lastScan: 2, scans: 7, first: new Date("2025-06-01T10:00:00Z"), last: zoned(1, 13, 5),
        hosts: [["198.51.100.8", "update.example.com"], ["198.51.100.7", ""]] }),
      seen(BACKUP, { company: "Sicher AG", lastScan: 1, baseline: true,
        first: new Date("2025-03-09T18:00:00Z"), last: new Date("2025-03-09T23:59:00Z"), hosts: [["192.0.2.44", ""]] }),
    ]),
  };
}

async function showTab(id) {
  await s.page.click("#" + id);
  await s.page.waitForSelector(`#${id}.on`);
}

// From now on every toast the page shows, as "class: text", in order.
function recordToasts() {
  return s.page.evaluate(() => {
    window.__toasts = [];
    const t = document.getElementById("toast");
    new MutationObserver(() => {
      if (t.className.startsWith("show")) window.__toasts.push(t.className + ": " + t.textContent);
    }).observe(t, { attributes: true, attributeFilter: ["class"] });
  });
}
const toasts = () => s.page.evaluate(() => window.__toasts);

describe("history", () => {
  it("lists every program of the history with its times, hosts and button, and searches it", async () => {
    s = await Session.open(browser, officeWithHistory(), { timezoneId: ZONE });
    await s.setSwitch("fAuto", false);
    // The office's six programs joined the three of the history as new programs.
    assert.equal(await s.page.locator("#tabC").textContent(), "Verlauf (9)");
    // The page's first load announces nothing: it knew no history before.
    assert.equal(await s.page.locator("#toast").textContent(), "");
    assert.deepEqual((await s.cards())["editor.exe"].badges, ["Neu", "Fenster offen"]);
    // The Windows programs too: the switch hides them in the history as well.
    await s.setSwitch("fSys", false);
    await showTab("tabC");
    assert.equal(await s.page.locator("#tabA").getAttribute("class"), "");
    const cards = await s.cards();
    assert.deepEqual(Object.keys(cards), ["editor.exe", "updater.exe", "sync.exe", "notepad.exe", "svchost.exe",
      "Telemetrie.exe", "archiv.exe", "old.exe", "backup.exe"]);

    const today = zonedDay(new Date());
    const blockable = { text: "Blockieren", disabled: false, title: null };
    // Day and time are joined by a no-break space, which keeps them on one line.
    const cases = [
      ["archiv.exe", { badges: [], more: null, conns: [], button: blockable,
        meta: ["Archivierer · Archiv GmbH", ARCHIV, "zuletzt online: heute\u00a000:00 · zuerst gesehen: 01.01.2025"] }],
      ["old.exe", { badges: ["gesperrt"], more: "2 Verbindungen ", conns: ["update.example.com", "198.51.100.7"],
        button: { text: "Freigeben", disabled: false, title: null },
        meta: ["Keine Herstellerangabe", OLD, "zuletzt online: gestern\u00a013:05 · zuerst gesehen: 01.06.2025"] }],
      ["backup.exe", { badges: [], more: "1 Verbindung ", conns: ["192.0.2.44"], button: blockable,
        meta: ["Sicher AG", BACKUP, "zuletzt online: 10.03.2025\u00a005:29 · zuerst gesehen: 09.03.2025"] }],
    ];
    for (const [name, want] of cases) {
      const { badges, meta, more, conns, button } = cards[name];
      assert.deepEqual({ badges, meta, more, conns, button }, want, name);
    }
    // A program online now: seen first and last in the page's scan, today.
    assert.deepEqual(cards["editor.exe"].badges, ["Neu"]);
    assert.match(cards["editor.exe"].meta[2], new RegExp(`^zuletzt online: heute\u00a0\\d\\d:\\d\\d · zuerst gesehen: ${today}$`));
    assert.deepEqual(cards["editor.exe"].conns, ["2001:db8:4001:82b::200e", "198.51.100.21"]);

    // The hosts unfold behind the link, and stay unfolded across a refresh.
    await s.cardOf("old.exe").locator(".more").click();
    await s.refresh();
    assert.equal((await s.cards())["old.exe"].open, true);

    const searches = [
      ["archiv", ["archiv.exe"], null],
      ["sicherung\\back", ["backup.exe"], null],
      ["CONTOSO", ["updater.exe"], null],
      ["nirgends", [], "🔎Keine Programme für diese Filter."],
      ["", ["editor.exe", "updater.exe", "sync.exe", "notepad.exe", "svchost.exe", "Telemetrie.exe", "archiv.exe",
        "old.exe", "backup.exe"], null],
    ];
    for (const [query, names, empty] of searches) {
      await s.page.fill("#q", query);
      const view = await s.view();
      assert.deepEqual([view.names, view.empty], [names, empty], query);
    }
    // The main list shows the programs online, without the history's gone programs.
    await showTab("tabA");
    assert.deepEqual((await s.view()).names,
      ["sync.exe", "Telemetrie.exe", "updater.exe", "editor.exe", "svchost.exe", "notepad.exe"]);
  });

  it("blocks a program from the history that is no longer online, and unblocks it", async () => {
    s = await Session.open(browser, officeWithHistory(), { timezoneId: ZONE });
    await s.setSwitch("fAuto", false);
    const asked = [];
    s.page.on("dialog", (d) => { asked.push(d.message()); d.accept(); });
    await showTab("tabC");
    await s.cardOf("archiv.exe").getByRole("button", { name: "Blockieren" }).click();
    assert.equal(await s.toast("archiv.exe wurde gesperrt"), "show");
    await s.page.waitForFunction(() => document.getElementById("n3").textContent === "3");
    await s.idle();
    assert.ok(asked[0].startsWith("„archiv.exe“ den Zugang zum Internet sperren?\n\n" + ARCHIV + "\n\n"), asked[0]);
    assert.deepEqual(s.calls("/api/block").map((r) => JSON.parse(r.body)), [{ path: ARCHIV }]);
    const rules = s.machine.firewall().filter((r) => r.program === ARCHIV);
    assert.equal(rules.length, 1);
    assert.match(rules[0].name, /^TQ-Brandmauerposten - archiv\.exe \([0-9a-f]{8}\)$/);
    let card = (await s.cards())["archiv.exe"];
    assert.deepEqual([card.badges, card.button.text], [["gesperrt"], "Freigeben"]);

    await s.cardOf("archiv.exe").getByRole("button", { name: "Freigeben" }).click();
    assert.equal(await s.toast("archiv.exe wurde freigegeben"), "show");
    await s.page.waitForFunction(() => document.getElementById("n3").textContent === "2");
    await s.idle();
    assert.deepEqual(s.calls("/api/unblock").map((r) => JSON.parse(r.body)), [{ path: ARCHIV }]);
    assert.deepEqual(s.machine.firewall().filter((r) => r.program === ARCHIV), []);
    card = (await s.cards())["archiv.exe"];
    assert.deepEqual([card.badges, card.button.text], [[], "Blockieren"]);
  });

  it("marks nothing new in the first scan, then marks and announces each program never seen before", async () => {
    const machine = office();
    s = await Session.open(browser, machine);
    await s.setSwitch("fAuto", false);
    await s.setSwitch("fSys", false);
    await recordToasts();
    const neu = async () => {
      const main = Object.entries(await s.cards()).filter(([, c]) => c.badges.includes("Neu")).map(([n]) => n);
      await showTab("tabC");
      const history = Object.entries(await s.cards()).filter(([, c]) => c.badges.includes("Neu")).map(([n]) => n);
      await showTab("tabA");
      return { main, history };
    };
    // The first scan into the empty history is the baseline.
    assert.equal(await s.page.locator("#tabC").textContent(), "Verlauf (6)");
    assert.deepEqual(await neu(), { main: [], history: [] });

    let rows = machine.connections;
    const start = (id, name) => { rows = [...rows, row(id, name, `C:\\Neu\\${name}.exe`, "", "", false, "203.0.113.5", 443)]; };
    const cases = [
      { what: "one program", add: ["chat"], toast: "show: Neu online: chat.exe",
        neu: ["chat.exe"] },
      { what: "three programs, in the history's order", add: ["zeta", "alpha", "mitte"],
        toast: "show: Neu online: alpha.exe und 2 weitere",
        neu: ["alpha.exe", "chat.exe", "mitte.exe", "zeta.exe"] },
      { what: "nothing new", add: [], toast: null,
        neu: ["alpha.exe", "chat.exe", "mitte.exe", "zeta.exe"] },
    ];
    for (const c of cases) {
      // One process each: Windows names one image per process.
      c.add.forEach((name) => start(100 + rows.length, name));
      s.machine.setConnections(rows);
      const before = (await toasts()).length;
      await s.refresh();
      assert.deepEqual((await toasts()).slice(before), c.toast ? [c.toast] : [], c.what);
      const marked = await neu();
      assert.deepEqual(marked.history, c.neu, c.what);
      assert.deepEqual(marked.main.sort(), [...c.neu].sort(), c.what);
      assert.deepEqual((await s.cards())[c.neu[0]].badges, ["Neu", "Hintergrund"], c.what);
    }

    // A history request that fails leaves the list to show the scan, and what it missed is
    // announced by the next one that succeeds.
    s.allowConsole(/status of 500/);
    await s.page.route("**/api/history?*", (route) => route.fulfill({ status: 500, contentType: "application/json",
      body: JSON.stringify({ error: "Verlauf nicht lesbar" }) }));
    start(99, "spaet");
    s.machine.setConnections(rows);
    let before = (await toasts()).length;
    await s.refresh();
    assert.deepEqual((await toasts()).slice(before), ["show err: Verlauf nicht lesbar"]);
    assert.deepEqual((await s.counters())[0], "11");
    assert.deepEqual((await s.cards())["spaet.exe"].badges, ["Hintergrund"]);
    assert.equal(await s.page.locator("#tabC").textContent(), "Verlauf (10)");
    await s.page.unroute("**/api/history?*");
    before = (await toasts()).length;
    await s.refresh();
    assert.deepEqual((await toasts()).slice(before), ["show: Neu online: spaet.exe"]);
    assert.deepEqual((await s.cards())["spaet.exe"].badges, ["Neu", "Hintergrund"]);
    assert.equal(await s.page.locator("#tabC").textContent(), "Verlauf (11)");
  });

  it("lifts every block of the tool at once when the program's own window agrees, and leaves a foreign rule alone", async () => {
    const machine = office();
    machine.rules.push(FOREIGN);
    const all = () => s.page.locator("#unblockAll");
    const state = async () => ({ visible: await all().isVisible(), disabled: await all().isDisabled() });

    // Without administrator rights the button cannot be pressed.
    s = await Session.open(browser, { ...machine, admin: false });
    await showTab("tabB");
    assert.deepEqual(await state(), { visible: true, disabled: true });
    await s.close();

    // Without a rule of the tool neither.
    s = await Session.open(browser, { ...machine, rules: [FOREIGN] });
    await s.setSwitch("fAuto", false);
    assert.deepEqual(await state(), { visible: false, disabled: true });
    await showTab("tabB");
    assert.equal(await s.page.locator("#tabB").textContent(), "Gesperrt");
    assert.deepEqual(await state(), { visible: true, disabled: true });
    await showTab("tabC");
    assert.deepEqual(await state(), { visible: false, disabled: true });

    // Two rules of the tool come in.
    s.machine.setRules(machine.rules);
    await s.refresh();
    await showTab("tabB");
    assert.equal(await s.page.locator("#tabB").textContent(), "Gesperrt (2)");
    assert.deepEqual(await state(), { visible: true, disabled: false });
    assert.equal(await all().textContent(), "Alle Sperren aufheben");

    // The page itself asks nothing: the program asks in its own window, and its "Abbrechen"
    // lifts nothing.
    const asked = [];
    s.page.on("dialog", (d) => { asked.push(d.message()); d.dismiss(); });
    s.machine.setAnswer("cancel");
    s.allowConsole(/status of 403/);
    await all().click();
    assert.equal(await s.toast("Nicht freigegeben: Die Frage im Fenster von Brandmauer-Posten wurde nicht mit OK beantwortet."),
      "show err");
    await s.idle();
    assert.deepEqual(s.machine.firewall(), machine.rules);
    assert.equal(s.machine.questions().length, 1);
    assert.match(s.machine.questions()[0].text, /^Alle 2 Sperren von Brandmauer-Posten aufheben\?/);
    // After the refusal the program asks nothing for a while, not even when the user would agree.
    s.machine.setAnswer(null);
    await all().click();
    await s.page.waitForFunction(() => document.getElementById("toast").textContent.includes("Eben wurde"));
    await s.idle();
    assert.deepEqual(s.machine.firewall(), machine.rules);
    assert.equal(s.machine.questions().length, 1);
    assert.deepEqual(asked, []);
    await s.close();

    // A new run, without the pause. Every removal fails: the reply says so, and the page shows
    // the rules as they still are.
    s = await Session.open(browser, machine);
    await s.setSwitch("fAuto", false);
    s.page.on("dialog", (d) => { asked.push(d.message()); d.dismiss(); });
    await showTab("tabB");
    assert.equal(await s.page.locator("#tabB").textContent(), "Gesperrt (2)");
    s.allowConsole(/status of 500/);
    s.machine.setFault("delete", { exit_code: 1, stdout: "Zugriff verweigert." });
    const reload = s.page.waitForRequest("**/api/scan?*");
    await all().click();
    assert.equal(await s.toast("2 von 2 Sperren konnten nicht aufgehoben werden: netsh Fehler (Code 1): Zugriff verweigert."),
      "show err");
    await reload;
    await s.idle();
    assert.deepEqual(s.machine.firewall(), machine.rules);

    s.machine.clearFault("delete");
    await all().click();
    assert.equal(await s.toast("2 Sperren aufgehoben"), "show");
    await s.page.waitForFunction(() => document.getElementById("tabB").textContent === "Gesperrt");
    await s.idle();
    assert.deepEqual(asked, []);
    assert.equal(s.machine.questions().length, 2);
    assert.deepEqual(s.calls("/api/unblock-all").map((r) => [r.method, r.body]),
      [["POST", "{}"], ["POST", "{}"]]);
    // The simulated firewall itself: only the foreign rule is left.
    assert.deepEqual(s.machine.firewall(), [FOREIGN]);
    assert.deepEqual(await state(), { visible: true, disabled: true });
    assert.equal(await s.page.locator("#list .empty").textContent(), "🛡️Noch nichts gesperrt.");
    assert.deepEqual(await s.counters(), ["6", "3", "0"]);
  });
});
