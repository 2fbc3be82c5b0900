// The page by keyboard alone, and what a screen reader learns of its controls.
import { describe, it, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { Session, launchBrowser } from "./harness.mjs";
import { EDITOR, largeMachine, office } from "./machines.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

let s;
afterEach(async () => { const done = s; s = undefined; await done?.close(); });

// The focused control, named as a user would find it, and whether its focus ring shows: an
// outline on the control, or for a switch on its track.
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    const card = el.closest(".card");
    const name = el.id ? "#" + el.id
      : card ? `${card.querySelector(".name").textContent} ${el.classList.contains("more") ? "more" : el.textContent}`
      : el.tagName;
    const ring = el.matches(".sw input") ? el.nextElementSibling : el;
    const style = getComputedStyle(ring);
    return { name, ring: el.id === "q" ? style.boxShadow !== "none" : style.outlineStyle === "solid" && style.outlineWidth === "2px" };
  });
}

async function tab(page, times = 1, back = false) {
  for (let i = 0; i < times; i++) await page.keyboard.press(back ? "Shift+Tab" : "Tab");
  return focused(page);
}

describe("keyboard", () => {
  it("reaches every control in order with a visible focus ring", async () => {
    s = await Session.open(browser, office());
    await s.setSwitch("fSys", false);
    await s.page.mouse.click(1, 1);
    const order = [];
    for (let i = 0; i < 14; i++) order.push(await tab(s.page));
    assert.deepEqual(order.map((f) => f.name), [
      // The tab list is one stop: the tab shown; the arrow keys move along the others.
      "#refresh", "#quit", "#q", "#fSys", "#fBg", "#fAuto", "#tabA",
      "sync.exe more", "sync.exe Blockieren",
      // The program without a path cannot be blocked: its button is disabled and skipped.
      "Telemetrie.exe more",
      "updater.exe more", "updater.exe Blockieren",
      "editor.exe more", "editor.exe Blockieren",
    ]);
    for (const f of order) assert.ok(f.ring, `${f.name} shows no focus ring`);
    // A mouse click shows no ring: the page looks as it did.
    await s.cardOf("editor.exe").locator(".more").click();
    assert.equal(await s.cardOf("editor.exe").locator(".more").evaluate((e) => getComputedStyle(e).outlineStyle), "none");
  });

  it("reaches the cards far down a long list, which are drawn only when near the screen", async () => {
    s = await Session.open(browser, largeMachine(30, 2, true), { viewport: { width: 1120, height: 400 } });
    await s.setSwitch("fSys", false);
    const names = (await s.view()).names;
    assert.equal(names.length, 30);
    // Cards below the first two window heights wait until they come near the screen.
    assert.deepEqual(await s.page.evaluate(() =>
      [...document.querySelectorAll("#list .card")].map((c) => c.classList.contains("far")).indexOf(true)), 7);
    await s.cardOf(names[0]).locator(".more").focus();
    const walked = [];
    for (let i = 0; i < 59; i++) walked.push((await tab(s.page)).name);
    assert.deepEqual(walked, names.flatMap((n) => [`${n} more`, `${n} Blockieren`]).slice(1));
    // The last one was scrolled into the window and drawn there.
    const last = await s.page.evaluate(() => {
      const r = document.activeElement.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= window.innerHeight && r.height > 0;
    });
    assert.ok(last);
  });

  it("filters, searches, unfolds, blocks, changes tabs and quits by keyboard alone", async () => {
    s = await Session.open(browser, office());
    const { page } = s;
    const asked = [];
    page.on("dialog", (d) => { asked.push(d.message()); d.accept(); });
    await page.mouse.click(1, 1);

    // The switch for Windows programs: Space turns it off, Enter leaves it as a checkbox does.
    assert.equal((await tab(page, 4)).name, "#fSys");
    await page.keyboard.press("Space");
    assert.equal(await page.locator("#fSys").isChecked(), false);
    await page.keyboard.press("Enter");
    assert.equal(await page.locator("#fSys").isChecked(), false);
    assert.deepEqual((await s.view()).names,
      ["sync.exe", "Telemetrie.exe", "updater.exe", "editor.exe", "svchost.exe", "notepad.exe"]);

    // The automatic refresh goes off the same way.
    assert.equal((await tab(page, 2)).name, "#fAuto");
    await page.keyboard.press("Space");
    assert.equal(await page.locator("#fAuto").isChecked(), false);

    assert.equal((await tab(page, 3, true)).name, "#q");
    await page.keyboard.type("edit");
    assert.deepEqual((await s.view()).names, ["editor.exe"]);

    // From the search to the card: the three switches and the tab list lie between.
    assert.equal((await tab(page, 5)).name, "editor.exe more");
    await page.keyboard.press("Enter");
    assert.deepEqual(await s.cardOf("editor.exe").evaluate((c) =>
      [c.classList.contains("open"), c.querySelector(".more").getAttribute("aria-expanded")]), [true, "true"]);

    assert.equal((await tab(page)).name, "editor.exe Blockieren");
    await page.keyboard.press("Space");
    assert.equal(await s.toast("editor.exe wurde gesperrt"), "show");
    await s.idle();
    assert.equal(asked.length, 1);
    assert.match(asked[0], /^„editor\.exe“ den Zugang zum Internet sperren\?/);
    assert.deepEqual(s.calls("/api/block").map((r) => JSON.parse(r.body)), [{ path: EDITOR }]);
    // The reload after the block kept the card and the focus on its button.
    assert.deepEqual(await focused(page), { name: "editor.exe Freigeben", ring: true });

    assert.equal((await tab(page, 2, true)).name, "#tabA");
    await page.keyboard.press("ArrowRight");
    await page.waitForSelector("#tabB.on");
    assert.equal((await focused(page)).name, "#tabB");
    assert.deepEqual((await s.view()).names, ["old.exe", "TQ-Brandmauerposten - gone.exe (0badc0de)", "editor.exe"]);
    await page.keyboard.press("ArrowLeft");
    await page.waitForSelector("#tabA.on");
    assert.equal((await focused(page)).name, "#tabA");
    assert.deepEqual((await s.view()).names, ["editor.exe"]);

    assert.equal((await tab(page, 5, true)).name, "#quit");
    await page.keyboard.press("Enter");
    await page.waitForSelector("text=Brandmauer-Posten wurde beendet.");
    assert.equal(s.calls("/api/quit").length, 1);
    const end = await Promise.race([s.program.exited, new Promise((r) => setTimeout(() => r("still running"), 5000))]);
    assert.deepEqual(end, { code: 0, signal: null });
  });

  it("gives screen readers each switch with its label and state, and the states of tabs and cards", async () => {
    s = await Session.open(browser, office());
    const roles = ["switch", "checkbox"];
    assert.deepEqual(await s.accessible(roles), [
      { role: "switch", name: "Windows-Systemprogramme ausblenden", checked: "true" },
      { role: "switch", name: "Nur ohne Fenster", checked: "false" },
      { role: "switch", name: "Automatisch aktualisieren", checked: "true" },
    ]);
    await s.page.focus("#fBg");
    await s.page.keyboard.press("Space");
    assert.deepEqual((await s.accessible(roles))[1], { role: "switch", name: "Nur ohne Fenster", checked: "true" });

    await s.cardOf("sync.exe").locator(".more").click();
    const buttons = await s.accessible(["button", "tab"]);
    const pick = (name) => buttons.filter((b) => b.name === name);
    assert.deepEqual(pick("Aktive Verbindungen"), [{ role: "tab", name: "Aktive Verbindungen", selected: true }]);
    assert.deepEqual(pick("Gesperrt (2)"), [{ role: "tab", name: "Gesperrt (2)", selected: false }]);
    assert.deepEqual(pick("1 Verbindung"), [
      { role: "button", name: "1 Verbindung", expanded: true },
      { role: "button", name: "1 Verbindung", expanded: false },
      { role: "button", name: "1 Verbindung", expanded: false },
    ]);
  });
});
