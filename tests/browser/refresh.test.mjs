// What a refresh changes on the page: only the cards of programs that changed, and nothing of
// what the user is doing meanwhile.
import { describe, it, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { Session, launchBrowser } from "./harness.mjs";
import { EDITOR, NOTEPAD, PREFIX, SYNC, UPDATER, fwRule, largeMachine, office, row } from "./machines.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

let s;
afterEach(async () => { const done = s; s = undefined; await done?.close(); });

// The refresh button shows the run and the footer its time; neither belongs to the list.
const OWN = ["#refresh", "#foot"];

describe("refresh", () => {
  it("gives the three requests of a run one id of their own, and auto=1 on the automatic refresh only", async () => {
    s = await Session.open(browser, office(), { clock: true });
    // The pings and the signature requests after each scan carry no rule listing.
    const asked = () => s.requests.splice(0)
      .filter((r) => r.path !== "/api/ping" && r.path !== "/api/signers")
      .map((r) => ({ path: r.path, query: Object.fromEntries(new URLSearchParams(r.search)) }));
    const ids = new Set();
    const run = (what, auto) => {
      const reqs = asked();
      assert.deepEqual(reqs.map((r) => r.path).sort(), ["/api/history", "/api/rules", "/api/scan"], what);
      const id = reqs[0].query.refresh;
      assert.match(id ?? "", /^[0-9a-f]+-[0-9]+$/, what);
      assert.ok(!ids.has(id), `${what}: a new id`);
      ids.add(id);
      for (const r of reqs) {
        assert.deepEqual(r.query, auto ? { refresh: id, auto: "1" } : { refresh: id }, `${what} ${r.path}`);
      }
    };
    run("first load", false);
    await s.page.clock.runFor(15000);
    await s.page.waitForFunction(() => !document.getElementById("refresh").disabled);
    run("automatic refresh", true);
    await s.refresh();
    run("Aktualisieren", false);
  });

  it("lists the firewall's rules once for the first load and once per press of Aktualisieren", async () => {
    s = await Session.open(browser, office());
    await s.setSwitch("fAuto", false);
    const listings = () => s.machine.calls("powershell").filter((c) => c[0] === "rules").length;
    // The page's history and rules requests are in once the button is enabled again.
    await s.page.waitForFunction(() => !document.getElementById("refresh").disabled);
    assert.equal(listings(), 1, "first load");
    for (let press = 1; press <= 2; press++) {
      await s.refresh();
      assert.equal(listings(), 1 + press, `press ${press}`);
    }
    assert.deepEqual(s.machine.calls("powershell").filter((c) => c[0] === "scan").length, 3);
  });

  it("touches only the cards of programs that changed, and no card when nothing did", async () => {
    const machine = office();
    s = await Session.open(browser, machine);
    await s.setSwitch("fAuto", false);
    await s.setSwitch("fSys", false);
    let rows = machine.connections;
    let rules = machine.rules;
    // Applied one after the other to the same machine.
    const cases = [
      { what: "nothing changed", cards: [], others: [] },
      { what: "a description changed", cards: ["editor.exe"], others: [],
        change: () => { rows = rows.map((r) => r.path === EDITOR ? { ...r, desc: "Texteditor Pro" } : r); } },
      { what: "a program gained an endpoint and moved to the top", cards: ["updater.exe"], others: [],
        change: () => { rows = [...rows, row(32, "updater", UPDATER, "Contoso Ltd.", null, false, "192.0.2.81", 443)]; } },
      { what: "a program was blocked elsewhere", cards: ["sync.exe"], others: ["#n3", "#tabB"],
        change: () => { rules = [...rules, fwRule(PREFIX + "sync.exe (01234567)", SYNC)]; } },
      { what: "a program ended", cards: ["notepad.exe"], others: ["#n1"], gone: 1,
        change: () => { rows = rows.filter((r) => r.path !== NOTEPAD); } },
      // A program never seen before also joins the history.
      { what: "a program started", cards: ["chat.exe"], others: ["#n1", "#n2", "#tabC"],
        change: () => { rows = [...rows, row(81, "chat", "C:\\Apps\\chat.exe", "Plauder AG", "Chat", false, "203.0.113.5", 443)]; } },
      { what: "nothing changed again", cards: [], others: [] },
    ];
    for (const c of cases) {
      c.change?.();
      s.machine.setConnections(rows);
      s.machine.setRules(rules);
      await s.page.evaluate(() => { window.__cards = [...document.querySelectorAll("#list .card")]; });
      await s.watchChanges();
      await s.refresh();
      const changes = (await s.changes()).filter((x) => !OWN.includes(x));
      assert.deepEqual(changes.filter((x) => x.startsWith("card ")).sort(), c.cards.map((n) => "card " + n), c.what);
      assert.deepEqual(changes.filter((x) => !x.startsWith("card ")).sort(), c.others, c.what);
      // Every card that stayed is the element it was.
      const kept = await s.page.evaluate(() => window.__cards.filter((e) => e.isConnected).length);
      assert.equal(kept, (await s.page.evaluate(() => window.__cards.length)) - (c.gone ?? 0), c.what);
    }
    const cards = await s.cards();
    assert.deepEqual(Object.keys(cards),
      ["updater.exe", "chat.exe", "sync.exe", "Telemetrie.exe", "editor.exe", "svchost.exe"]);
    assert.deepEqual(cards["editor.exe"].meta, ["Texteditor Pro · Beispiel GmbH", EDITOR]);
    assert.equal(cards["updater.exe"].more, "2 Verbindungen ");
    assert.deepEqual(cards["sync.exe"].badges, ["Hintergrund", "gesperrt"]);
    assert.equal(cards["sync.exe"].button.text, "Freigeben");
  });

  it("keeps the scroll position, the focus, an open card and running motion", async () => {
    const machine = largeMachine(40, 3, true);
    // A window tall enough that the card below has been drawn with its entry motion.
    s = await Session.open(browser, machine, { still: false, viewport: { width: 1120, height: 1600 } });
    // Motion that outlasts the refreshes; the blur would only slow this machine down.
    await s.page.addStyleTag({ content: "* { backdrop-filter: none !important; } " +
      ".card { animation-duration: 60s !important; } .det { transition-duration: 60s !important; }" });
    await s.setSwitch("fAuto", false);
    await s.setSwitch("fSys", false);
    await s.page.evaluate(() => window.scrollTo(0, 2000));
    const card = s.cardOf("programm-37.exe");
    // Forced: a card in its entry motion never holds still for the click's checks.
    await card.locator(".more").click({ force: true });
    await card.locator(".act button").focus();
    const y = await s.page.evaluate(() => window.scrollY);
    assert.ok(y > 1500, `scrolled to ${y}`);
    const held = await card.evaluate((c) => {
      window.__entry = (c) => c.getAnimations().find((a) => a.animationName === "in");
      window.__unfold = (c) => c.querySelector(".det").getAnimations().find((a) => a.transitionProperty === "grid-template-rows");
      window.__held = { focus: document.activeElement, entry: window.__entry(c), unfold: window.__unfold(c) };
      return [document.activeElement.textContent, window.__held.entry.playState, window.__held.unfold.playState];
    });
    assert.deepEqual(held, ["Blockieren", "running", "running"]);
    const state = () => card.evaluate((c) => ({
      index: [...c.parentNode.children].indexOf(c),
      focus: document.activeElement === window.__held.focus,
      open: c.classList.contains("open"),
      more: c.querySelector(".more").textContent,
      entry: window.__entry(c) === window.__held.entry && window.__held.entry.playState,
      unfold: window.__unfold(c) === window.__held.unfold && window.__held.unfold.playState,
    }));
    const { index } = await state();
    assert.ok(index > 5, `card at ${index}`);

    // Refreshes as the automatic one runs them, so the focus stays where the user left it.
    // First the program and its neighbour change in place.
    const path = (p) => machine.connections.find((r) => r.name === `programm-${p}`).path;
    const described = machine.connections.map((r) =>
      r.path === path(37) || r.path === path(38) ? { ...r, desc: "Neu beschrieben" } : r);
    s.machine.setConnections(described);
    await s.page.evaluate(() => loadScan());
    assert.equal(await s.page.evaluate(() => window.scrollY), y);
    assert.deepEqual(await state(),
      { index, focus: true, open: true, more: "3 Verbindungen ", entry: "running", unfold: "running" });
    assert.deepEqual((await s.cards())["programm-38.exe"].meta[0], "Neu beschrieben · Hersteller 38 GmbH");

    // Then the program gains an endpoint, which moves its card to the top of the list.
    s.machine.setConnections([...described,
      row(1037, "programm-37", path(37), "Hersteller 37 GmbH", "Neu beschrieben", false, "198.51.100.99", 443)]);
    await s.page.evaluate(() => loadScan());
    assert.deepEqual(await state(),
      { index: 0, focus: true, open: true, more: "4 Verbindungen ", entry: "running", unfold: "running" });
  });
});
