// Rights, lost connections and the end of the program, seen through the page.
import { describe, it, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { Session, launchBrowser } from "./harness.mjs";
import { office } from "./machines.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

let s;
afterEach(async () => { const done = s; s = undefined; await done?.close(); });

const RIGHTS = /^⚠️Das Programm läuft ohne Administratorrechte: Du kannst die Liste ansehen, aber nichts sperren/;
const ENDED = /^⛔Das Programm im Hintergrund wurde beendet – .* neu starten\. Was passiert ist, steht in der Datei log\.txt/;

describe("rights, failures and end", () => {
  it("opens by the URL's one-time code, reloads by its cookie, and refuses the code a second time", async () => {
    s = await Session.open(browser, office());
    const token = s.program.token;
    assert.match(token, /^[0-9a-f]{32}$/);
    assert.notEqual(token, s.program.code);
    assert.ok(!s.page.url().includes(token));
    // The session cookie stays out of the page's script and ends with the browser.
    const [cookie] = await s.context.cookies();
    assert.deepEqual({ ...cookie, value: "" }, { name: "sitzung", value: "", domain: "127.0.0.1", path: "/",
      expires: -1, httpOnly: true, secure: false, sameSite: "Strict" });
    assert.equal(await s.page.evaluate(() => document.cookie), "");

    // A reload of the same URL, whose code is spent, is served by the cookie.
    const before = s.calls("/api/scan").length;
    const reload = await s.page.reload();
    assert.equal(reload.status(), 200);
    await s.idle();
    assert.ok(s.calls("/api/scan").length > before);
    assert.equal(s.calls("/api/scan").at(-1).headers["x-token"], token);

    // Another client that read the URL from the command line gets nothing for it.
    const other = await browser.newContext();
    try {
      const page = await other.newPage();
      const refused = await page.goto(s.program.url);
      assert.equal(refused.status(), 403);
      assert.equal(await refused.text(), "Nicht autorisiert. Bitte das Programm neu starten.\n");
    } finally {
      await other.close();
    }
  });

  it("without administrator rights shows the banner and disables every action", async () => {
    s = await Session.open(browser, { ...office(), admin: false });
    await s.setSwitch("fSys", false);
    assert.match(await s.page.locator("#banner").textContent(), RIGHTS);
    const buttons = s.page.locator("#list .act button");
    assert.equal(await buttons.count(), 6);
    for (const b of await buttons.all()) assert.ok(await b.isDisabled(), await b.textContent());
    await s.page.click("#tabB");
    await s.page.waitForSelector("#tabB.on");
    assert.equal(await buttons.count(), 2);
    for (const b of await buttons.all()) assert.ok(await b.isDisabled());
    assert.match(await s.page.locator("#banner").textContent(), RIGHTS);
  });

  it("a failed first scan shows the program's error, zero counts and the empty list", async () => {
    const clixml = ["Get-NetTCPConnection : Zugriff verweigert", "+ CategoryInfo : PermissionDenied"];
    s = await Session.open(browser, { ...office(), faults: { scan: { exit_code: 1, clixml } } });
    s.allowConsole(/status of 500/);
    assert.equal(await s.toast("Scan fehlgeschlagen: Get-NetTCPConnection : Zugriff verweigert"), "show err");
    assert.deepEqual(await s.view(),
      { names: [], empty: "✅Gerade keine Internetverbindungen gefunden.", counters: ["0", "0", "0"] });
    assert.equal(await s.page.locator(".banner").count(), 0);
    // The machine recovers: the next run shows it.
    s.machine.clearFault("scan");
    await s.page.click("#refresh");
    await s.page.waitForFunction(() => document.getElementById("n1").textContent === "6");
    assert.deepEqual(await s.counters(), ["6", "3", "2"]);
  });

  it("notices that the program has ended and says so above the rights banner", async () => {
    s = await Session.open(browser, { ...office(), admin: false });
    s.allowConsole(/net::ERR_CONNECTION_REFUSED/);
    await s.program.kill();
    await s.page.click("#refresh");
    assert.equal(await s.toast("Das Programm im Hintergrund wurde beendet"), "show err");
    await s.idle();
    assert.equal(await s.page.locator(".banner").count(), 1);
    assert.match(await s.page.locator("#banner").textContent(), ENDED);
    // The last data stays on screen.
    assert.deepEqual(await s.counters(), ["6", "3", "2"]);
    assert.equal(await s.page.locator("#list .card").count(), 4);
  });

  it("a lost request whose probe is answered, even with a refusal, is a short interruption", async () => {
    s = await Session.open(browser, office());
    s.allowConsole(/net::ERR_CONNECTION_RESET|status of 403/);
    // The scan's connection breaks; the probe reaches the program without its token, so the
    // program answers it with a refusal.
    await s.page.route("**/api/scan?*", (route) => route.abort("connectionreset"));
    await s.page.route("**/api/ping", (route) => {
      const r = route.request();
      if (r.postData() !== null) return route.continue();
      const { "x-token": _, ...headers } = r.headers();
      return route.continue({ headers });
    });
    const probesBefore = s.calls("/api/ping").filter((r) => r.body === null).length;
    await s.page.click("#refresh");
    assert.equal(await s.toast("Verbindung kurz unterbrochen – bitte erneut versuchen"), "show err");
    await s.idle();
    assert.equal(await s.page.locator(".banner").count(), 0);
    assert.deepEqual(await s.counters(), ["6", "3", "2"]);
    // The probe: a bare POST with the token as its only header.
    const probes = s.calls("/api/ping").filter((r) => r.body === null);
    assert.equal(probes.length, probesBefore + 1);
    const probe = probes.at(-1);
    assert.equal(probe.method, "POST");
    assert.equal(probe.headers["x-token"], s.program.token);
    assert.equal(probe.headers["content-type"], undefined);
  });

  it("a reply that breaks off after its status line is a lost request, not an empty scan", async () => {
    s = await Session.open(browser, office());
    const before = await s.view();
    // The scan's headers arrive, then its connection breaks: the body cannot be read.
    await s.page.evaluate(() => {
      const real = window.fetch;
      window.fetch = (url, opts) => new URL(url, location.href).pathname === "/api/scan"
        ? Promise.resolve(new Response(
          new ReadableStream({ start(c) { c.error(new TypeError("network error")); } }),
          { status: 200, headers: { "Content-Type": "application/json" } }))
        : real(url, opts);
    });
    const probesBefore = s.calls("/api/ping").filter((r) => r.body === null).length;
    await s.page.click("#refresh");
    assert.equal(await s.toast("Verbindung kurz unterbrochen – bitte erneut versuchen"), "show err");
    await s.idle();
    assert.equal(s.calls("/api/ping").filter((r) => r.body === null).length, probesBefore + 1);
    // The last good scan stays: no rights banner, same cards and counters.
    assert.equal(await s.page.locator(".banner").count(), 0);
    assert.deepEqual(await s.view(), before);
  });

  it("quits with a farewell, and the program ends with exit code 0", async () => {
    s = await Session.open(browser, office());
    await s.page.click("#quit");
    await s.page.waitForSelector("text=Brandmauer-Posten wurde beendet.");
    assert.equal(await s.page.locator("body").innerText(),
      "👋\nBrandmauer-Posten wurde beendet. Du kannst dieses Fenster schließen.");
    const quit = s.calls("/api/quit");
    assert.equal(quit.length, 1);
    assert.equal(quit[0].method, "POST");
    assert.equal(quit[0].body, "{}");
    assert.equal(quit[0].headers["x-token"], s.program.token);
    const end = await Promise.race([s.program.exited, new Promise((r) => setTimeout(() => r("still running"), 5000))]);
    assert.deepEqual(end, { code: 0, signal: null });
  });
});
