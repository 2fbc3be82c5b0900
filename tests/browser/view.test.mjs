// The connections view of the real program, in Chromium, against a simulated machine.
import { describe, it, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { ARTIFACTS, Session, launchBrowser } from "./harness.mjs";
import { EDITOR, MARKUP, NOTEPAD, SVCHOST, SYNC, UPDATER, demoMachine, office } from "./machines.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

let s;
afterEach(async () => { const done = s; s = undefined; await done?.close(); });

describe("connections view", () => {
  it("renders counters, cards, badges, notes and footer from the scan", async () => {
    s = await Session.open(browser, office());
    // Six programs online, whatever the filters show; the printer only talks to the local network.
    assert.deepEqual(await s.counters(), ["6", "3", "2"]);
    assert.equal(await s.page.locator("#tabB").textContent(), "Gesperrt (2)");
    await s.setSwitch("fSys", false);
    const cards = await s.cards();
    // The program's order: other programs before Windows', windowless first, more endpoints first.
    assert.deepEqual(Object.keys(cards),
      ["sync.exe", "Telemetrie.exe", "updater.exe", "editor.exe", "svchost.exe", "notepad.exe"]);

    const blockable = { text: "Blockieren", disabled: false, title: null };
    const PATHLESS = "Systemprozess ohne Programmpfad – kann nicht gesperrt werden.";
    const SERVICE = "Wichtiger Windows-Dienst – eine Sperre würde Windows-Funktionen stören.";
    const expected = {
      // Server texts stay text; a repeated endpoint is listed once, the local one not at all,
      // an IPv6 address without brackets.
      "editor.exe": { badges: ["Fenster offen"], meta: ["Texteditor · Beispiel GmbH", EDITOR], note: null,
        more: "2 Verbindungen ", conns: ["2001:db8:4001:82b::200e:443", "198.51.100.21:443"], button: blockable },
      "sync.exe": { badges: ["Hintergrund"], meta: [MARKUP, SYNC], note: null,
        more: "1 Verbindung ", conns: ["203.0.113.12:443"], button: blockable },
      "updater.exe": { badges: ["Hintergrund"], meta: ["Contoso Ltd.", UPDATER], note: null,
        more: "1 Verbindung ", conns: ["192.0.2.80:80"], button: blockable },
      "Telemetrie.exe": { badges: ["Hintergrund"], meta: ["Keine Herstellerangabe", "(kein Pfad)"],
        note: "ℹ️ " + PATHLESS, more: "1 Verbindung ", conns: ["203.0.113.77:8443"],
        button: { text: "Blockieren", disabled: true, title: PATHLESS } },
      "svchost.exe": { badges: ["Hintergrund", "Windows"], meta: ["Microsoft Corporation", SVCHOST],
        note: "ℹ️ " + SERVICE, more: "1 Verbindung ", conns: ["192.0.2.9:443"],
        button: { text: "Blockieren", disabled: true, title: SERVICE } },
      "notepad.exe": { badges: ["Fenster offen", "Windows"], meta: ["Keine Herstellerangabe", NOTEPAD], note: null,
        more: "1 Verbindung ", conns: ["198.51.100.252:443"], button: blockable },
    };
    for (const [name, card] of Object.entries(expected)) {
      assert.deepEqual(cards[name], { ...card, open: false }, name);
    }
    assert.equal(await s.page.locator("#list img").count(), 0);
    assert.equal(await s.page.evaluate(() => window.__injected), undefined);

    assert.match(await s.page.locator("#foot").textContent(),
      /^Gezeigt werden .* ausgeblendet\. Stand: \d\d:\d\d:\d\d Uhr\. Sperren erscheinen .*„Ausgehende Regeln“/);
    assert.equal(await s.page.locator(".banner").count(), 0);
    assert.doesNotMatch(await s.page.content(), /__TOKEN__/);

    // Every API request carries the token and the JSON content type.
    assert.deepEqual([...new Set(s.requests.map((r) => r.path))].sort(), ["/api/history", "/api/ping", "/api/rules", "/api/scan", "/api/signers"]);
    for (const r of s.requests) {
      assert.equal(r.headers["x-token"], s.program.token, `${r.method} ${r.path}`);
      assert.equal(r.headers["content-type"], "application/json", `${r.method} ${r.path}`);
    }
  });

  it("filters and searches without touching the counters, and shows both empty states", async () => {
    s = await Session.open(browser, office());
    const all = ["sync.exe", "Telemetrie.exe", "updater.exe", "editor.exe", "svchost.exe", "notepad.exe"];
    const cases = [
      { sys: false, bg: false, q: "", names: all },
      { sys: true, bg: true, q: "", names: ["sync.exe", "Telemetrie.exe", "updater.exe"] },
      { sys: false, bg: true, q: "", names: ["sync.exe", "Telemetrie.exe", "updater.exe", "svchost.exe"] },
      { sys: false, bg: false, q: "  MICROSOFT ", names: ["svchost.exe"] },
      { sys: true, bg: false, q: "contoso", names: ["updater.exe"] },
      // Name, path, company and description are searched joined by single spaces.
      { sys: true, bg: false, q: "tor.exe c:\\apps", names: ["editor.exe"] },
      { sys: true, bg: false, q: "notepad", names: [] },
      { sys: false, bg: true, q: "editor", names: [] },
    ];
    for (const c of cases) {
      await s.setSwitch("fSys", c.sys);
      await s.setSwitch("fBg", c.bg);
      await s.page.fill("#q", c.q);
      assert.deepEqual(await s.view(), {
        names: c.names,
        empty: c.names.length ? null : "🔎Keine Programme für diese Filter.",
        counters: ["6", "3", "2"],
      }, JSON.stringify(c));
    }

    // The machine goes offline: the next scan finds nothing, whatever the filters.
    s.machine.setConnections([]);
    await s.page.click("#refresh");
    await s.page.waitForFunction(() => document.getElementById("n1").textContent === "0");
    await s.idle();
    assert.deepEqual(await s.view(),
      { names: [], empty: "✅Gerade keine Internetverbindungen gefunden.", counters: ["0", "0", "2"] });
  });

  it("keeps an unfolded card unfolded across scans and while its program is away", async () => {
    const machine = office();
    s = await Session.open(browser, machine);
    await s.setSwitch("fAuto", false);
    const editor = () => s.cardOf("editor.exe");
    const isOpen = async () => /\bopen\b/.test(await editor().getAttribute("class"));
    await editor().locator(".more").click();
    assert.ok(await isOpen());

    const rescan = async () => {
      const before = s.calls("/api/scan").length;
      await s.page.click("#refresh");
      await s.page.waitForFunction(() => !document.getElementById("refresh").disabled);
      assert.equal(s.calls("/api/scan").length, before + 1);
    };
    await rescan();
    assert.ok(await isOpen());

    s.machine.setConnections(machine.connections.filter((r) => r.path !== EDITOR));
    await rescan();
    assert.equal(await editor().count(), 0);
    s.machine.setConnections(machine.connections);
    await rescan();
    assert.ok(await isOpen());
    // The other cards were never unfolded.
    assert.equal(await s.page.locator(".card.open").count(), 1);

    await editor().locator(".more").click();
    assert.ok(!(await isOpen()));
    await rescan();
    assert.ok(!(await isOpen()));
  });
});

describe("appearance", () => {
  it("renders in light and dark windows, and in a window 600 px wide", async () => {
    s = await Session.open(browser, demoMachine(), { still: false });
    // One unfolded card, so the endpoint chips are in the pictures too.
    await s.page.locator(".card .more").first().click();
    const looks = [
      { file: "light.png", colorScheme: "light", width: 1120, text: "rgb(20, 27, 45)" },
      { file: "dark.png", colorScheme: "dark", width: 1120, text: "rgb(232, 237, 248)" },
      { file: "narrow-600.png", colorScheme: "light", width: 600, text: "rgb(20, 27, 45)" },
    ];
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    for (const look of looks) {
      await s.page.emulateMedia({ colorScheme: look.colorScheme });
      await s.page.setViewportSize({ width: look.width, height: 800 });
      assert.equal(await s.page.locator("h1").evaluate((e) => getComputedStyle(e).color), look.text, look.file);
      // The counters stay side by side, and nothing is wider than the window.
      const tops = await s.page.locator(".stat").evaluateAll((els) => els.map((e) => e.getBoundingClientRect().top));
      assert.equal(tops.length, 3);
      assert.equal(new Set(tops).size, 1, `${look.file}: counter tops ${tops}`);
      assert.ok(await s.page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), look.file);
      // The entry, unfold and colour transitions end, and their last frames are drawn.
      await s.page.waitForFunction(() => document.getAnimations()
        .every((a) => a.playState !== "running" || a.effect.getComputedTiming().iterations === Infinity));
      await s.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      // What the window shows: the background is fixed to the window, so a full-page capture
      // would show a page that no window ever shows.
      await s.page.screenshot({ path: path.join(ARTIFACTS, look.file) });
    }
  });
});
