// The page in a real Chromium against a server with a known machine state.
// Run: node --test   (in this folder, after npm ci)
import { describe, it, before, after, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser } from "./harness.mjs";

const PREFIX = "TQ-Brandmauerposten - ";
const EDITOR = "C:\\Apps\\Editor\\editor.exe";
const SYNC = "C:\\Tools\\sync.exe";
const MARKUP = '<img src=x onerror="window.__injected=1">';

// Four programs: one with a window, one in the background (its description is markup that
// must stay text), a protected Windows service and an unprotected Windows program with a window.
// Two rules: an enabled one for a program that is not running and a disabled one without path.
function machine() {
  const row = (name, path, company, desc, window, remote, port) =>
    ({ procid: 100, name, path, company, desc, window, remote, port });
  return {
    admin: true,
    hosts: {},
    rows: [
      row("editor", EDITOR, "Beispiel GmbH", "Texteditor", true, "2a00:1450:4001:82b::200e", 443),
      row("editor", EDITOR, "Beispiel GmbH", "Texteditor", false, "140.82.112.21", 443),
      row("sync", SYNC, "", MARKUP, false, "13.107.42.12", 443),
      row("svchost", "C:\\Windows\\System32\\svchost.exe", "Microsoft Corporation", "", false, "52.114.128.9", 443),
      row("notepad", "C:\\Windows\\notepad.exe", "", "", true, "51.104.15.252", 443),
    ],
    rules: [
      { name: PREFIX + "old.exe (12345678)", path: "C:\\Alt\\old.exe", enabled: true },
      { name: PREFIX + "gone.exe (0badc0de)", path: "", enabled: false },
    ],
  };
}

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

let srv;
let page;
let problems;
beforeEach(async () => { problems = []; });
afterEach(async () => {
  await page.context().close();
  await srv.stop();
  assert.deepEqual(problems, [], "script errors or policy violations");
});

async function openPage(state = machine(), viewport = { width: 1120, height: 800 }) {
  srv = await startServer(state);
  const ctx = await browser.newContext({ viewport });
  page = await ctx.newPage();
  page.on("pageerror", (e) => problems.push(e.message));
  page.on("console", (m) => {
    if (/Content Security Policy|Refused to/i.test(m.text())) problems.push(m.text());
  });
  // A second history entry makes the browser refuse the page's own window.close().
  await page.goto("about:blank");
  await page.goto(srv.url);
  await idle();
}

// Waits until no scan run is in progress and the first one has ended.
function idle() {
  return page.waitForFunction(() =>
    !document.getElementById("refresh").disabled && document.getElementById("n1").textContent !== "–");
}

const texts = (sel) => page.locator(sel).allTextContents();
const cardOf = (name) => page.locator(".card", { has: page.locator(".name", { hasText: name }) });
const counters = async () => [await texts("#n1"), await texts("#n2"), await texts("#n3")].flat();
const apiCalls = (path) => srv.requests.filter((r) => r.path === path);

async function toastText(expected) {
  await page.waitForFunction((t) => {
    const el = document.getElementById("toast");
    return el.classList.contains("show") && el.textContent === t;
  }, expected);
  return page.locator("#toast").getAttribute("class");
}

describe("connections view", () => {
  it("renders counters, cards, badges and footer from the replies", async () => {
    await openPage();
    assert.deepEqual(await counters(), ["4", "1", "2"]);
    assert.equal(await page.locator("#tabB").textContent(), "Gesperrt (2)");
    // Windows programs are hidden by default; the rest keep the server's order.
    assert.deepEqual(await texts(".card .name"), ["sync.exe", "editor.exe"]);
    assert.deepEqual(await cardOf("editor.exe").locator(".badge").allTextContents(), ["Fenster offen"]);
    assert.deepEqual(await cardOf("sync.exe").locator(".badge").allTextContents(), ["Hintergrund"]);
    assert.deepEqual(await cardOf("editor.exe").locator(".meta").allTextContents(),
      ["Texteditor · Beispiel GmbH", EDITOR]);
    assert.deepEqual(await cardOf("sync.exe").locator(".meta").allTextContents(), [MARKUP, SYNC]);
    assert.equal(await page.locator("#list img").count(), 0);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    assert.match(await page.locator("#foot").textContent(),
      /^Gezeigt werden .* ausgeblendet\. Stand: \d\d:\d\d:\d\d Uhr\. Sperren erscheinen .*„Ausgehende Regeln“/);
    assert.doesNotMatch(await page.content(), /__TOKEN__/);
    assert.ok(srv.requests.length > 0);
    for (const r of srv.requests) {
      assert.equal(r.token, srv.token, `${r.method} ${r.path}`);
      assert.equal(r.ctype, "application/json", `${r.method} ${r.path}`);
    }
  });

  it("unfolds the endpoint list and keeps it unfolded across scans", async () => {
    await openPage();
    const card = cardOf("editor.exe");
    assert.equal(await card.locator(".more").textContent(), "2 Verbindungen ");
    assert.equal(await cardOf("sync.exe").locator(".more").textContent(), "1 Verbindung ");
    assert.deepEqual(await card.locator(".conns li").allTextContents(),
      ["2a00:1450:4001:82b::200e:443", "140.82.112.21:443"]);
    await card.locator(".more").click();
    assert.match(await card.getAttribute("class"), /\bopen\b/);
    const scans = apiCalls("/api/scan").length;
    await page.click("#refresh");
    await idle();
    assert.equal(apiCalls("/api/scan").length, scans + 1);
    assert.match(await cardOf("editor.exe").getAttribute("class"), /\bopen\b/);
    await cardOf("editor.exe").locator(".more").click();
    assert.doesNotMatch(await cardOf("editor.exe").getAttribute("class"), /\bopen\b/);
  });

  it("filters and searches without touching the counters", async () => {
    await openPage();
    const cases = [
      { sys: false, bg: false, q: "", names: ["sync.exe", "editor.exe", "svchost.exe", "notepad.exe"] },
      { sys: true, bg: true, q: "", names: ["sync.exe"] },
      { sys: false, bg: true, q: "", names: ["sync.exe", "svchost.exe"] },
      { sys: false, bg: false, q: "  MICROSOFT ", names: ["svchost.exe"] },
      // The fields are searched joined by spaces: end of the name, start of the path.
      { sys: true, bg: false, q: "tor.exe c:\\apps", names: ["editor.exe"] },
      { sys: true, bg: false, q: "notepad", names: [] },
    ];
    for (const c of cases) {
      for (const [id, on] of [["fSys", c.sys], ["fBg", c.bg]]) {
        if ((await page.locator("#" + id).isChecked()) !== on) await page.click(`label:has(#${id})`);
      }
      await page.fill("#q", c.q);
      assert.deepEqual(await texts(".card .name"), c.names, JSON.stringify(c));
      if (c.names.length === 0) {
        assert.equal(await page.locator("#list .empty").textContent(), "🔎Keine Programme für diese Filter.");
      }
      assert.deepEqual(await counters(), ["4", "1", "2"]);
    }
  });

  it("shows a protected program's note and refuses to block it", async () => {
    await openPage();
    await page.click("label:has(#fSys)");
    const card = cardOf("svchost.exe");
    assert.deepEqual(await card.locator(".badge").allTextContents(), ["Hintergrund", "Windows"]);
    const note = await card.locator(".note").textContent();
    assert.ok(note.startsWith("ℹ️ ") && note.length > 3, note);
    const button = card.locator(".act button");
    assert.equal(await button.textContent(), "Blockieren");
    assert.ok(await button.isDisabled());
    assert.equal(await button.getAttribute("title"), note.slice(3));
    assert.equal(await cardOf("notepad.exe").locator(".act button").getAttribute("title"), null);
    assert.equal(await cardOf("editor.exe").locator(".note").count(), 0);
  });

  it("shows the empty state when no program is online", async () => {
    await openPage({ ...machine(), rows: [] });
    assert.deepEqual(await counters(), ["0", "0", "2"]);
    assert.equal(await page.locator("#list .empty").textContent(), "✅Gerade keine Internetverbindungen gefunden.");
  });
});

describe("block and unblock", () => {
  it("asks before blocking and sends nothing when cancelled", async () => {
    await openPage();
    await page.click("label:has(#fSys)");
    const asked = [];
    page.on("dialog", (d) => { asked.push(d.message()); d.dismiss(); });
    await cardOf("editor.exe").getByRole("button", { name: "Blockieren" }).click();
    await cardOf("notepad.exe").getByRole("button", { name: "Blockieren" }).click();
    const question = "den Zugang zum Internet sperren?\n\nDas Programm kann danach keine Verbindungen";
    assert.ok(asked[0].startsWith("„editor.exe“ " + question), asked[0]);
    assert.ok(asked[1].startsWith("ACHTUNG: Das ist ein Windows-Systemprogramm.\n\n„notepad.exe“ " + question),
      asked[1]);
    assert.equal(apiCalls("/api/block").length, 0);
    assert.deepEqual(await counters(), ["4", "1", "2"]);
  });

  it("blocks after confirmation and unblocks by path", async () => {
    await openPage();
    page.on("dialog", (d) => d.accept());
    // A slow reload shows what the page marks on its own as soon as the block succeeded.
    srv.set({ scanDelayMs: 1500 });
    await cardOf("editor.exe").getByRole("button", { name: "Blockieren" }).click();
    assert.equal(await toastText("editor.exe wurde gesperrt"), "show");
    assert.ok(await page.locator("#refresh").isDisabled());
    assert.deepEqual(await cardOf("editor.exe").locator(".badge").allTextContents(), ["Fenster offen", "gesperrt"]);
    assert.deepEqual(await counters(), ["4", "1", "2"]);
    srv.set({ scanDelayMs: 0 });
    await page.waitForFunction(() => document.getElementById("n3").textContent === "3");
    await idle();
    const block = apiCalls("/api/block");
    assert.equal(block.length, 1);
    assert.equal(block[0].method, "POST");
    assert.deepEqual(JSON.parse(block[0].body), { path: EDITOR });
    const card = cardOf("editor.exe");
    assert.deepEqual(await card.locator(".badge").allTextContents(), ["Fenster offen", "gesperrt"]);

    await card.getByRole("button", { name: "Freigeben" }).click();
    assert.equal(await toastText("editor.exe wurde freigegeben"), "show");
    await page.waitForFunction(() => document.getElementById("n3").textContent === "2");
    assert.deepEqual(apiCalls("/api/unblock").map((r) => JSON.parse(r.body)), [{ path: EDITOR }]);
    assert.equal(await cardOf("editor.exe").getByRole("button", { name: "Blockieren" }).count(), 1);
  });

  it("lists the rules and unblocks a rule without path by its name", async () => {
    await openPage();
    await page.click("#tabB");
    await page.waitForSelector("#tabB.on");
    assert.equal(await page.locator("#tabA").getAttribute("class"), "");
    assert.deepEqual(await texts(".card .name"), ["old.exe", PREFIX + "gone.exe (0badc0de)"]);
    assert.deepEqual(await texts(".card .badge"), ["gesperrt", "deaktiviert"]);
    assert.deepEqual(await texts(".card .meta"), ["C:\\Alt\\old.exe", ""]);

    await cardOf("gone.exe").getByRole("button", { name: "Freigeben" }).click();
    assert.equal(await toastText(PREFIX + "gone.exe (0badc0de) wurde freigegeben"), "show");
    await page.waitForFunction(() => document.getElementById("tabB").textContent === "Gesperrt (1)");
    assert.deepEqual(apiCalls("/api/unblock").map((r) => JSON.parse(r.body)),
      [{ name: PREFIX + "gone.exe (0badc0de)" }]);
    assert.deepEqual(await texts(".card .name"), ["old.exe"]);
  });

  it("shows the server's refusal as an error toast and changes nothing", async () => {
    await openPage();
    page.on("dialog", (d) => d.accept());
    // The program vanished from the machine after the page's last scan.
    srv.set({ rows: machine().rows.filter((r) => r.path !== EDITOR) });
    await page.evaluate(() => fetch("/api/scan", { headers: { "X-Token": TOKEN } }));
    await cardOf("editor.exe").getByRole("button", { name: "Blockieren" }).click();
    assert.equal(await toastText("Programm nicht in der aktuellen Liste – bitte neu aktualisieren."), "show err");
    assert.deepEqual(await cardOf("editor.exe").locator(".badge").allTextContents(), ["Fenster offen"]);
    assert.equal(await page.locator(".banner").count(), 0);
  });
});

describe("rights, failures and end", () => {
  it("without administrator rights shows the banner and disables every action", async () => {
    await openPage({ ...machine(), admin: false });
    await page.click("label:has(#fSys)");
    assert.match(await page.locator("#banner").textContent(), /^⚠️Das Programm läuft ohne Administratorrechte: /);
    const buttons = page.locator("#list .act button");
    assert.equal(await buttons.count(), 4);
    for (const b of await buttons.all()) assert.ok(await b.isDisabled());
    await page.click("#tabB");
    await page.waitForSelector("#tabB.on");
    assert.equal(await buttons.count(), 2);
    for (const b of await buttons.all()) assert.ok(await b.isDisabled());
  });

  it("a failed first scan shows the error and zero counts", async () => {
    await openPage({ ...machine(), scanError: "Zeitüberschreitung bei PowerShell" });
    assert.equal(await toastText("Scan fehlgeschlagen: Zeitüberschreitung bei PowerShell"), "show err");
    assert.deepEqual(await counters(), ["0", "0", "0"]);
    assert.equal(await page.locator("#list .empty").textContent(), "✅Gerade keine Internetverbindungen gefunden.");
    assert.equal(await page.locator(".banner").count(), 0);
  });

  it("notices that the background process is gone and says so above the rights banner", async () => {
    await openPage({ ...machine(), admin: false });
    await srv.stop();
    await page.click("#refresh");
    assert.equal(await toastText("Das Programm im Hintergrund wurde beendet"), "show err");
    await idle();
    assert.equal(await page.locator(".banner").count(), 1);
    assert.match(await page.locator("#banner").textContent(),
      /^⛔Das Programm im Hintergrund wurde beendet – .* neu starten\. Was passiert ist, steht in der Datei log\.txt/);
    // The last data stays on screen.
    assert.deepEqual(await counters(), ["4", "1", "2"]);
  });

  it("quits with a farewell", async () => {
    await openPage();
    await page.click("#quit");
    await page.waitForSelector("text=Brandmauer-Posten wurde beendet.");
    assert.equal(await page.locator("body").innerText(),
      "👋\nBrandmauer-Posten wurde beendet. Du kannst dieses Fenster schließen.");
    const quit = apiCalls("/api/quit");
    assert.equal(quit.length, 1);
    assert.equal(quit[0].method, "POST");
    assert.equal(quit[0].body, "{}");
    assert.equal(quit[0].token, srv.token);
  });
});
