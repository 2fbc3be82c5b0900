// Who signed the programs: the signature beside the company on every card, as the checks come
// in, in the Verlauf tab too, and in the block confirmation of an unsigned program.
import { describe, it, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { Session, launchBrowser } from "./harness.mjs";
import { OLD, historyFile, office, officeSignatures, seen } from "./machines.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

let s;
afterEach(async () => { const done = s; s = undefined; await done?.close(); });

const signed = () => ({ ...office(), signatures: officeSignatures() });

// Every card's first line as { line, sign, kind, mark }: its own text, the signature's text and
// class, and what the signature's ::before shows.
function firstLines() {
  return s.page.evaluate(() => Object.fromEntries([...document.querySelectorAll("#list .card")].map((c) => {
    const meta = c.querySelector(".meta");
    const sign = meta.querySelector(".sign");
    return [c.querySelector(".name").textContent, {
      line: meta.firstChild.data,
      sign: sign ? sign.textContent : null,
      kind: sign ? sign.className : null,
      mark: sign ? getComputedStyle(sign, "::before").content : null,
    }];
  })));
}

const waitForSign = (name) => s.page.waitForFunction((n) => [...document.querySelectorAll(".card")]
  .some((c) => c.querySelector(".name").textContent === n && c.querySelector(".sign")), name);

describe("signatures", () => {
  it("show beside the company as the checks come in, without another scan", async () => {
    s = await Session.open(browser, signed());
    await s.setSwitch("fSys", false);
    await waitForSign("svchost.exe");
    assert.deepEqual(await firstLines(), {
      "editor.exe": { line: "Texteditor · Beispiel GmbH", sign: "signiert: Beispiel GmbH", kind: "sign ok", mark: '" · ✓\u00a0"' },
      "sync.exe": { line: '<img src=x onerror="window.__injected=1">', sign: "nicht signiert", kind: "sign warn", mark: '" · "' },
      "updater.exe": { line: "Contoso Ltd.", sign: "Signatur nicht vertrauenswürdig", kind: "sign warn", mark: '" · "' },
      "svchost.exe": { line: "Microsoft Corporation", sign: "Signatur ungültig", kind: "sign warn", mark: '" · "' },
      "notepad.exe": { line: "Keine Herstellerangabe", sign: null, kind: null, mark: null },
      "Telemetrie.exe": { line: "Keine Herstellerangabe", sign: null, kind: null, mark: null },
    });
    assert.equal(s.calls("/api/scan").length, 1);
    assert.ok(s.calls("/api/signers").length >= 2, "the page asked again for the checks still open");

    // The trusted signer in the muted colour of the line, the others in the page's warning colour.
    const colours = await s.page.evaluate(() => {
      const colour = (sel) => getComputedStyle(document.querySelector(sel)).color;
      return { ok: colour(".sign.ok"), meta: colour(".meta"), warn: colour(".sign.warn"), amber: colour(".badge.bg") };
    });
    assert.equal(colours.ok, colours.meta);
    assert.equal(colours.warn, colours.amber);
    assert.notEqual(colours.warn, colours.meta);
  });

  it("shows the last result in the Verlauf tab, also of a program no longer online", async () => {
    s = await Session.open(browser, {
      ...signed(),
      history: historyFile([{ ...seen(OLD, { lastScan: 1, first: new Date("2025-06-01T10:00:00Z"),
        last: new Date("2025-06-02T10:00:00Z") }), signature: "trusted", signer: "Alt & Co <KG>" }]),
    });
    await waitForSign("editor.exe");
    await s.page.click("#tabC");
    await s.page.waitForSelector("#tabC.on");
    await waitForSign("old.exe");
    const lines = await firstLines();
    assert.deepEqual(lines["old.exe"], { line: "Keine Herstellerangabe", sign: "signiert: Alt & Co <KG>", kind: "sign ok", mark: '" · ✓\u00a0"' });
    assert.equal(lines["editor.exe"].sign, "signiert: Beispiel GmbH");
    assert.equal(lines["sync.exe"].sign, "nicht signiert");
  });

  it("says so in the block confirmation of an unsigned program", async () => {
    s = await Session.open(browser, signed());
    await waitForSign("sync.exe");
    const asked = [];
    s.page.on("dialog", (d) => { asked.push(d.message()); d.dismiss(); });
    await s.cardOf("sync.exe").getByRole("button", { name: "Blockieren" }).click();
    await s.cardOf("editor.exe").getByRole("button", { name: "Blockieren" }).click();
    await s.cardOf("updater.exe").getByRole("button", { name: "Blockieren" }).click();
    const unsigned = "\n\nDas Programm ist nicht signiert: Wer es hergestellt hat, lässt sich nicht prüfen.";
    assert.equal(asked.length, 3);
    assert.ok(asked[0].startsWith("„sync.exe“ den Zugang") && asked[0].endsWith(unsigned), asked[0]);
    assert.ok(!asked[1].includes("signiert") && !asked[2].includes("signiert"), asked.join("\n"));
    assert.equal(s.calls("/api/block").length, 0);
  });
});
