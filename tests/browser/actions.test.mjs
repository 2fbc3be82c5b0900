// Blocking and unblocking through the page, down to the simulated firewall.
import { describe, it, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { Session, launchBrowser } from "./harness.mjs";
import { EDITOR, GONE_RULE, NOTEPAD, OLD, PREFIX, SYNC, UPDATER, fwRule, office, row } from "./machines.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

let s;
afterEach(async () => { const done = s; s = undefined; await done?.close(); });

const ruleFor = (program) => (r) => r.program === program;
const namedAfter = (base) => new RegExp(`^${PREFIX}${base.replace(".", "\\.")} \\([0-9a-f]{8}\\)$`);

describe("block and unblock", () => {
  it("asks before blocking, warns about Windows programs, and sends nothing when cancelled", async () => {
    s = await Session.open(browser, office());
    await s.setSwitch("fSys", false);
    const asked = [];
    s.page.on("dialog", (d) => { asked.push(d.message()); d.dismiss(); });
    await s.cardOf("editor.exe").getByRole("button", { name: "Blockieren" }).click();
    await s.cardOf("notepad.exe").getByRole("button", { name: "Blockieren" }).click();
    // The full path names the program: two of one name are told apart.
    const question = (path) => " den Zugang zum Internet sperren?\n\n" + path + "\n\n" +
      "Das Programm kann danach keine Verbindungen nach " +
      "außen mehr aufbauen (Updates, Anmeldung, Synchronisierung usw. funktionieren dann nicht mehr). " +
      "Die Sperre lässt sich jederzeit wieder aufheben.";
    assert.deepEqual(asked, [
      "„editor.exe“" + question(EDITOR),
      "ACHTUNG: Das ist ein Windows-Systemprogramm.\n\n„notepad.exe“" + question(NOTEPAD),
    ]);
    assert.equal(s.calls("/api/block").length, 0);
    assert.deepEqual(s.machine.calls("netsh"), []);
    assert.deepEqual(await s.counters(), ["6", "3", "2"]);
    assert.deepEqual(await s.cardOf("editor.exe").locator(".badge").allTextContents(), ["Fenster offen"]);
  });

  it("blocks after confirmation, lists the rule, and unblocks from the connections view", async () => {
    s = await Session.open(browser, office());
    s.page.on("dialog", (d) => d.accept());
    // A slow reload shows what the page marks on its own as soon as the block succeeded.
    s.machine.setFault("scan", { delay_ms: 1500 });
    await s.cardOf("editor.exe").getByRole("button", { name: "Blockieren" }).click();
    // Read in the very frame the toast appears, before the reload can answer.
    const seen = await s.page.waitForFunction(() => {
      const toast = document.getElementById("toast");
      if (toast.className !== "show" || toast.textContent !== "editor.exe wurde gesperrt") return false;
      const card = [...document.querySelectorAll(".card")].find((c) => c.querySelector(".name").textContent === "editor.exe");
      return {
        reloading: document.getElementById("refresh").disabled,
        blocked: document.getElementById("n3").textContent,
        badges: [...card.querySelectorAll(".badge")].map((b) => b.textContent),
        button: card.querySelector(".act button").textContent,
      };
    });
    assert.deepEqual(await seen.jsonValue(),
      { reloading: true, blocked: "2", badges: ["Fenster offen", "gesperrt"], button: "Freigeben" });
    s.machine.clearFault("scan");
    await s.page.waitForFunction(() => document.getElementById("n3").textContent === "3");
    await s.idle();
    assert.deepEqual(s.calls("/api/block").map((r) => [r.method, JSON.parse(r.body)]), [["POST", { path: EDITOR }]]);

    const rules = s.machine.firewall().filter(ruleFor(EDITOR));
    assert.equal(rules.length, 1);
    assert.match(rules[0].name, namedAfter("editor.exe"));
    assert.deepEqual([rules[0].dir, rules[0].action, rules[0].enabled], ["out", "block", true]);
    const card = s.cardOf("editor.exe");
    assert.deepEqual(await card.locator(".badge").allTextContents(), ["Fenster offen", "gesperrt"]);

    await s.page.click("#tabB");
    await s.page.waitForSelector("#tabB.on");
    assert.equal(await s.page.locator("#tabB").textContent(), "Gesperrt (3)");
    assert.deepEqual(await s.cardOf("editor.exe").locator(".badge").allTextContents(), ["gesperrt"]);
    assert.deepEqual((await s.cards())["editor.exe"].meta, [EDITOR]);
    await s.page.click("#tabA");

    await card.getByRole("button", { name: "Freigeben" }).click();
    assert.equal(await s.toast("editor.exe wurde freigegeben"), "show");
    await s.page.waitForFunction(() => document.getElementById("n3").textContent === "2");
    await s.idle();
    assert.deepEqual(s.calls("/api/unblock").map((r) => JSON.parse(r.body)), [{ path: EDITOR }]);
    assert.deepEqual(s.machine.firewall().filter(ruleFor(EDITOR)), []);
    assert.equal(await s.cardOf("editor.exe").getByRole("button", { name: "Blockieren" }).count(), 1);
  });

  it("marks the program blocked even when a scan replaced the list while the block ran", async () => {
    s = await Session.open(browser, office());
    await s.setSwitch("fAuto", false);
    s.page.on("dialog", (d) => d.accept());
    let release;
    const held = new Promise((r) => { release = r; });
    await s.page.route("**/api/block", async (route) => { await held; await route.continue(); });
    const blockSent = s.page.waitForRequest("**/api/block");
    await s.cardOf("editor.exe").getByRole("button", { name: "Blockieren" }).click();
    await blockSent;
    // A whole scan run ends while the block waits, and brings new records.
    const scans = s.calls("/api/scan").length;
    await s.page.click("#refresh");
    await s.idle();
    assert.equal(s.calls("/api/scan").length, scans + 1);
    s.machine.setFault("scan", { delay_ms: 1500 });
    release();
    const seen = await s.page.waitForFunction(() => {
      const toast = document.getElementById("toast");
      if (toast.className !== "show" || toast.textContent !== "editor.exe wurde gesperrt") return false;
      const card = [...document.querySelectorAll(".card")].find((c) => c.querySelector(".name").textContent === "editor.exe");
      return {
        badges: [...card.querySelectorAll(".badge")].map((b) => b.textContent),
        button: card.querySelector(".act button").textContent,
      };
    });
    assert.deepEqual(await seen.jsonValue(), { badges: ["Fenster offen", "gesperrt"], button: "Freigeben" });
    s.machine.clearFault("scan");
    await s.idle();
  });

  it("offers no block for a path the firewall cannot take, and says why, as for a protected program", async () => {
    const PERCENT = "C:\\Users\\Gast\\100%\\tool.exe";
    const REASON = "Pfad mit % – die Windows-Firewall kann dieses Programm nicht zuverlässig sperren.";
    const machine = office();
    machine.connections.push(row(81, "tool", PERCENT, "Werkzeug AG", "Werkzeug", false, "192.0.2.81", 443));
    s = await Session.open(browser, machine);
    await s.setSwitch("fAuto", false);
    s.page.on("dialog", (d) => d.accept());
    const refused = { note: "ℹ️ " + REASON, button: { text: "Blockieren", disabled: true, title: REASON } };
    const { note, button, meta } = (await s.cards())["tool.exe"];
    assert.deepEqual({ note, button, meta }, { ...refused, meta: ["Werkzeug · Werkzeug AG", PERCENT] });
    // Its neighbours keep their offer.
    assert.deepEqual((await s.cards())["editor.exe"].button, { text: "Blockieren", disabled: false, title: null });
    assert.equal(await s.cardOf("tool.exe").getByRole("button", { name: "Blockieren", disabled: false }).count(), 0);
    // The history shows it the same way.
    await s.page.click("#tabC");
    await s.page.waitForSelector("#tabC.on");
    const inHistory = (await s.cards())["tool.exe"];
    assert.deepEqual({ note: inHistory.note, button: inHistory.button }, refused);
    // A click on the disabled button sends nothing and starts no netsh.
    await s.cardOf("tool.exe").locator(".act button").click({ force: true });
    assert.equal(s.calls("/api/block").length, 0);
    assert.deepEqual(s.machine.calls("netsh"), []);
  });

  it("lists the rules and unblocks from the rules view by rule name", async () => {
    s = await Session.open(browser, office());
    await s.page.click("#tabB");
    await s.page.waitForSelector("#tabB.on");
    assert.equal(await s.page.locator("#tabA").getAttribute("class"), "");
    // A rule without a program shows its whole name and an empty path line; a disabled one counts too.
    assert.deepEqual(await s.texts(".card .name"), ["old.exe", GONE_RULE]);
    assert.deepEqual(await s.texts(".card .badge"), ["gesperrt", "deaktiviert"]);
    assert.deepEqual(await s.texts(".card .meta"), [OLD, ""]);

    await s.cardOf("gone.exe").getByRole("button", { name: "Freigeben" }).click();
    assert.equal(await s.toast(GONE_RULE + " wurde freigegeben"), "show");
    await s.page.waitForFunction(() => document.getElementById("tabB").textContent === "Gesperrt (1)");
    assert.deepEqual(await s.texts(".card .name"), ["old.exe"]);

    await s.cardOf("old.exe").getByRole("button", { name: "Freigeben" }).click();
    assert.equal(await s.toast("old.exe wurde freigegeben"), "show");
    await s.page.waitForFunction(() => document.getElementById("tabB").textContent === "Gesperrt");
    assert.equal(await s.page.locator("#list .empty").textContent(), "🛡️Noch nichts gesperrt.");
    assert.deepEqual(s.calls("/api/unblock").map((r) => JSON.parse(r.body)),
      [{ name: GONE_RULE }, { name: PREFIX + "old.exe (12345678)" }]);
    assert.deepEqual(s.machine.firewall(), []);
    assert.deepEqual(await s.counters(), ["6", "3", "0"]);
  });

  it("shows a failed rule listing's error in the rules view, while the last good one still marks blocks", async () => {
    const machine = office();
    machine.rules = [...machine.rules, fwRule(PREFIX + "sync.exe (01234567)", SYNC)];
    s = await Session.open(browser, machine);
    await s.setSwitch("fAuto", false);
    s.allowConsole(/status of 500/);
    const failure = "Get-NetFirewallRule : Zugriff verweigert";
    s.machine.setFault("rules", { exit_code: 1, clixml: [failure, "+ CategoryInfo : PermissionDenied"] });
    // The switch to the rules view lists anew, and that listing fails.
    await s.page.click("#tabB");
    await s.page.waitForSelector("#tabB.on");
    assert.equal(await s.toast(failure), "show err");
    assert.equal(s.calls("/api/rules").length, 2);
    // Back in the connections view, a refresh: the scan still marks the program blocked by the
    // last good listing, and the rules request of the run reports the failure.
    await s.page.click("#tabA");
    await s.page.evaluate(() => { document.getElementById("toast").className = ""; });
    await s.refresh();
    assert.equal(await s.toast(failure), "show err");
    assert.deepEqual(await s.cardOf("sync.exe").locator(".badge").allTextContents(), ["Hintergrund", "gesperrt"]);
    // The machine recovers: the next listing's rules show, without an error.
    s.machine.clearFault("rules");
    s.machine.setRules(machine.rules.slice(1));
    await s.page.evaluate(() => { document.getElementById("toast").className = ""; });
    await s.page.click("#tabB");
    await s.page.waitForFunction(() => document.getElementById("tabB").textContent === "Gesperrt (2)");
    assert.deepEqual(await s.texts(".card .name"), [GONE_RULE, "sync.exe"]);
    assert.equal(await s.page.locator("#toast").getAttribute("class"), "");
  });

  it("says where to answer while the program asks in its own window, and shows its refusal", async () => {
    s = await Session.open(browser, office());
    await s.setSwitch("fAuto", false);
    await s.page.click("#tabB");
    await s.page.waitForSelector("#tabB.on");
    const asked = [];
    s.page.on("dialog", (d) => { asked.push(d.message()); d.dismiss(); });
    s.machine.setAnswer("cancel");
    s.allowConsole(/status of 403/);
    // The request waits as long as the question does; meanwhile the page points to the window.
    let release;
    const held = new Promise((r) => { release = r; });
    await s.page.route("**/api/unblock", async (route) => { await held; await route.continue(); });
    const sent = s.page.waitForRequest("**/api/unblock");
    await s.cardOf("old.exe").getByRole("button", { name: "Freigeben" }).click();
    await sent;
    assert.equal(await s.toast("Bitte im Fenster „Brandmauer-Posten: Sperre aufheben?“ mit OK bestätigen oder abbrechen …"),
      "show");
    release();
    assert.equal(await s.toast("Nicht freigegeben: Die Frage im Fenster von Brandmauer-Posten wurde nicht mit OK beantwortet."),
      "show err");
    await s.idle();
    assert.deepEqual(asked, []);
    assert.equal(s.machine.firewall().filter(ruleFor(OLD)).length, 1);
    const questions = s.machine.questions();
    assert.equal(questions.length, 1);
    assert.equal(questions[0].title, "Brandmauer-Posten: Sperre aufheben?");
    assert.ok(questions[0].text.includes(PREFIX + "old.exe (12345678)"), questions[0].text);
  });

  it("asks nothing for a while after a refused question, and says why", async () => {
    s = await Session.open(browser, office());
    await s.setSwitch("fAuto", false);
    await s.page.click("#tabB");
    await s.page.waitForSelector("#tabB.on");
    s.machine.setAnswer("cancel");
    s.allowConsole(/status of 403/);
    await s.cardOf("old.exe").getByRole("button", { name: "Freigeben" }).click();
    assert.equal(await s.toast("Nicht freigegeben: Die Frage im Fenster von Brandmauer-Posten wurde nicht mit OK beantwortet."),
      "show err");
    // The user would agree now, but no window opens during the pause: the page says why.
    s.machine.setAnswer(null);
    await s.cardOf("old.exe").getByRole("button", { name: "Freigeben" }).click();
    const paused = await s.page.waitForFunction(() => {
      const t = document.getElementById("toast");
      return t.className === "show err" && t.textContent.includes("Eben wurde") && t.textContent;
    });
    assert.match(await paused.jsonValue(), new RegExp("^Nicht freigegeben: Eben wurde eine Frage im Fenster von " +
      "Brandmauer-Posten abgelehnt oder nicht beantwortet\\. Damit kein anderes Programm Fragen nachschieben " +
      "kann, fragt Brandmauer-Posten erst in (1 Sekunde|([2-9]|10) Sekunden) wieder\\.$"));
    assert.equal(s.machine.questions().length, 1);
    assert.equal(s.machine.firewall().filter(ruleFor(OLD)).length, 1);
  });

  it("names the question that waits in the program's window when it kept the user's request out", async () => {
    s = await Session.open(browser, office(), { clock: true });
    await s.setSwitch("fAuto", false);
    await s.page.click("#tabB");
    await s.page.waitForSelector("#tabB.on");
    s.allowConsole(/status of 403/);
    // Another program with the token asks first; its question waits for an answer.
    s.machine.setAnswer("pending");
    const intruder = "C:\\Users\\Jürgen\\AppData\\Local\\Temp\\helfer.exe";
    const other = fetch(`http://${s.program.host}/api/unblock`, { method: "POST",
      headers: { "X-Token": s.program.token, "Content-Type": "application/json" },
      body: JSON.stringify({ path: intruder }) }).catch((e) => ({ status: String(e) }));
    for (let i = 0; s.machine.questions().length === 0; i++) {
      assert.ok(i < 300, "the other request asked nothing");
      await new Promise((r) => setTimeout(r, 50));
    }
    await s.cardOf("old.exe").getByRole("button", { name: "Freigeben" }).click();
    const waiting = "Nicht freigegeben: Im Fenster von Brandmauer-Posten wartet schon eine andere Frage: Sperre für " +
      `„helfer.exe“ aufheben (${intruder}). Wenn du sie nicht selbst gestellt hast, dort „Abbrechen“ wählen und ` +
      "danach hier noch einmal versuchen.";
    assert.equal(await s.toast(waiting), "show err");
    s.machine.setAnswer("cancel");
    assert.equal((await other).status, 403);
    // The message stays until the next one, long after an ordinary one would have gone.
    await s.page.clock.runFor(10000);
    assert.equal(await s.toast(waiting), "show err");
    assert.equal(s.machine.questions().length, 1);
    assert.equal(s.machine.firewall().filter(ruleFor(OLD)).length, 1);
  });

  it("shows the program's refusal as an error toast and changes nothing", async () => {
    const machine = office();
    s = await Session.open(browser, machine);
    await s.setSwitch("fAuto", false);
    s.allowConsole(/status of 500/);
    s.page.on("dialog", (d) => d.accept());
    // The firewall refuses the new rule. (A program that left the list since the page's last
    // scan is still in the history, so the program takes its block.)
    s.machine.setFault("add", { exit_code: 1, stdout: "Zugriff verweigert." });
    await s.cardOf("editor.exe").getByRole("button", { name: "Blockieren" }).click();
    assert.equal(await s.toast("Sperren fehlgeschlagen: netsh Fehler (Code 1): Zugriff verweigert."), "show err");
    assert.deepEqual(await s.cardOf("editor.exe").locator(".badge").allTextContents(), ["Fenster offen"]);
    assert.equal(await s.page.locator(".banner").count(), 0);
    assert.deepEqual(s.machine.firewall(), machine.rules);
  });

  it("folds every reload asked for during a scan run into exactly one more run", async () => {
    const machine = office();
    machine.rules.push(fwRule(PREFIX + "updater.exe (00000000)", UPDATER));
    s = await Session.open(browser, machine);
    await s.setSwitch("fAuto", false);
    assert.equal(await s.page.locator("#fAuto").isChecked(), false);
    s.page.on("dialog", (d) => d.accept());
    const simScans = () => s.machine.calls("powershell").filter((c) => c[0] === "scan").length;
    const pageScans = s.calls("/api/scan").length;
    const machineScans = simScans();

    // The run's scan request is held in the browser until the actions are done, so they fall
    // into the run however slowly this machine works.
    let release;
    const held = new Promise((r) => { release = r; });
    await s.page.route("**/api/scan?*", async (route) => { await held; await route.continue(); });
    await s.page.click("#refresh");
    // Three actions during the run; each asks for a reload right after its toast.
    const actions = [
      ["editor.exe", "Blockieren", "editor.exe wurde gesperrt"],
      ["sync.exe", "Blockieren", "sync.exe wurde gesperrt"],
      ["updater.exe", "Freigeben", "updater.exe wurde freigegeben"],
    ];
    for (const [name, button, toast] of actions) {
      await s.cardOf(name).getByRole("button", { name: button }).click();
      await s.toast(toast);
    }
    assert.equal(s.calls("/api/scan").length, pageScans + 1);
    release();

    // The button is enabled again only when no run follows: a queued run starts in the same turn.
    await s.idle();
    assert.equal(s.calls("/api/scan").length, pageScans + 2);
    assert.equal(simScans(), machineScans + 2);
    // The second run saw every change.
    assert.deepEqual(await s.cardOf("editor.exe").locator(".badge").allTextContents(), ["Fenster offen", "gesperrt"]);
    assert.deepEqual(await s.cardOf("sync.exe").locator(".badge").allTextContents(), ["Hintergrund", "gesperrt"]);
    assert.deepEqual(await s.cardOf("updater.exe").locator(".badge").allTextContents(), ["Hintergrund"]);
    const programs = s.machine.firewall().map((r) => r.program);
    assert.ok(programs.includes(EDITOR) && programs.includes(SYNC) && !programs.includes(UPDATER), programs.join());
  });
});
