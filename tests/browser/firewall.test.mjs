// Whether the firewall enforces the blocks, as the page shows it: a banner with the reason and
// what to do, and blocked cards that say the rule does not act, while the firewall is off or
// another product owns its rules; connections of a blocked program shown as cut off while it
// enforces; nothing of either while Windows cannot tell.
import { describe, it, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { Session, launchBrowser } from "./harness.mjs";
import { EDITOR, PREFIX, SYNC, fwRule, office } from "./machines.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

let s;
afterEach(async () => { const done = s; s = undefined; await done?.close(); });

const OFF = { current: ["private"], profiles: { private: false } };
const ON = { current: ["private"] };
const OWNED = { current: ["public"], ruleOwners: ["Beispiel Security"] };
const OFF_TEXT = "Die Windows-Firewall ist für das aktive Netzwerk ausgeschaltet – Sperren wirken erst, wenn sie " +
  "wieder eingeschaltet ist. Einschalten unter Windows-Sicherheit › Firewall- & Netzwerkschutz › „Privates Netzwerk“.";
const INACTIVE = "ℹ️ Die Sperrregel besteht, wirkt aber nicht, solange die Windows-Firewall sie nicht durchsetzt " +
  "(siehe Hinweis oben).";

// The office with the editor blocked: a program with two connections still in Windows' table.
function blockedEditor(firewall) {
  const m = office();
  m.rules.push(fwRule(PREFIX + "editor.exe (5c1d2f3e)", EDITOR));
  return firewall === undefined ? m : { ...m, firewall };
}

async function editorCard() {
  return (await s.cards())["editor.exe"];
}

async function banner() {
  return s.page.locator("#banner").textContent();
}

describe("the firewall's enforcement", () => {
  it("shows why blocks do not act while the firewall is off, on cards and in the rules view", async () => {
    s = await Session.open(browser, blockedEditor(OFF));
    assert.equal(await banner(), "⚠️" + OFF_TEXT);
    const card = await editorCard();
    assert.deepEqual(card.badges, ["Fenster offen", "Sperre wirkt nicht"]);
    assert.equal(card.note, INACTIVE);
    assert.equal(card.more, "2 Verbindungen ", "a block that does not act cuts nothing off");
    assert.equal((await s.cards())["sync.exe"].note, null, "only blocked programs get the note");
    await s.page.click("#tabB");
    await s.page.waitForSelector("#tabB.on");
    assert.deepEqual(await s.cardOf("editor.exe").locator(".badge").allTextContents(), ["Sperre wirkt nicht"]);
    assert.deepEqual(await s.cardOf("gone.exe").locator(".badge").allTextContents(), ["deaktiviert"]);
  });

  it("names the product that owns the firewall's rules", async () => {
    s = await Session.open(browser, blockedEditor(OWNED));
    assert.match(await banner(), /^⚠️„Beispiel Security“ hat die Firewall-Regeln von Windows übernommen – /);
    assert.deepEqual((await editorCard()).badges, ["Fenster offen", "Sperre wirkt nicht"]);
  });

  it("shows a blocked program's remaining connections as cut off while the firewall enforces", async () => {
    s = await Session.open(browser, blockedEditor(ON));
    assert.equal(await s.page.locator(".banner").count(), 0);
    const card = await editorCard();
    assert.deepEqual(card.badges, ["Fenster offen", "gesperrt"]);
    assert.equal(card.note, null);
    assert.equal(card.more, "2 Verbindungen gekappt ");
    assert.equal((await s.cards())["sync.exe"].more, "1 Verbindung ", "an unblocked program talks on");
  });

  it("claims nothing while Windows cannot tell", async () => {
    for (const firewall of [undefined, { unanswered: "Klasse nicht registriert" }]) {
      s = await Session.open(browser, blockedEditor(firewall));
      assert.equal(await s.page.locator(".banner").count(), 0);
      const card = await editorCard();
      assert.deepEqual([card.badges, card.note, card.more], [["Fenster offen", "gesperrt"], null, "2 Verbindungen "]);
      const done = s;
      s = undefined;
      await done.close();
    }
  });

  it("still makes the rule when blocking while the firewall is off, and follows the firewall", async () => {
    s = await Session.open(browser, { ...office(), firewall: OFF });
    s.page.on("dialog", (d) => d.accept());
    await s.cardOf("sync.exe").getByRole("button", { name: "Blockieren" }).click();
    assert.equal(await s.toast("sync.exe wurde gesperrt"), "show");
    await s.page.waitForFunction(() => document.getElementById("n3").textContent === "3");
    await s.idle();
    assert.equal(s.machine.firewall().filter((r) => r.program === SYNC && r.enabled).length, 1);
    assert.deepEqual((await s.cards())["sync.exe"].badges, ["Hintergrund", "Sperre wirkt nicht"]);
    // Switched on again: the next scan knows, and the block acts.
    s.machine.setFirewall(ON);
    for (let i = 0; i < 40 && (await s.page.locator(".banner").count()) > 0; i++) {
      await new Promise((r) => setTimeout(r, 250));
      await s.page.click("#refresh");
      await s.idle();
    }
    assert.equal(await s.page.locator(".banner").count(), 0);
    const card = (await s.cards())["sync.exe"];
    assert.deepEqual([card.badges, card.more], [["Hintergrund", "gesperrt"], "1 Verbindung gekappt "]);
  });
});
