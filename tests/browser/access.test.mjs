// The page for every eye and every hand: axe-core's WCAG 2.1 A and AA rules over each view in
// both colour schemes, the contrast of focus rings and switches, and the block and unblock flows
// by keyboard alone.
import { describe, it, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import { Session, launchBrowser } from "./harness.mjs";
import { EDITOR, demoHistory, demoMachine, office, placesMachine } from "./machines.mjs";

const AXE = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];
// Rules outside the WCAG tags that the page's structure answers: one main landmark, and all
// content inside landmarks.
const LANDMARK_RULES = ["landmark-one-main", "region", "landmark-unique", "landmark-no-duplicate-main",
  "landmark-main-is-top-level", "landmark-banner-is-top-level", "landmark-contentinfo-is-top-level"];

let browser;
// A blank page of its own decodes the pictures: the program's page allows no data: URLs.
let decoder;
before(async () => {
  browser = await launchBrowser();
  decoder = await browser.newPage();
});
after(async () => { await browser.close(); });

let s;
afterEach(async () => { const done = s; s = undefined; await done?.close(); });

// The demo as a user sees it after a while: its programs online, its rules, and its history.
function demo() {
  return { ...demoMachine(), history: demoHistory().history };
}

// axe-core's findings on the page as it stands: the violations of the WCAG 2.1 A and AA rules
// and of the landmark rules, each with the elements it names. A text that axe-core cannot weigh
// against its background (a gradient, such as the page's own background) is measured here: its
// background as drawn, with the text made transparent, pixel by pixel against the text's colour.
// Decoration hidden from screen readers (the avatar tiles' letters) needs no contrast.
async function audit(page) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(AXE);
  const { violations, unjudged } = await page.evaluate(async ([tags, landmarks]) => {
    const run = (only, resultTypes) => window.axe.run(document, { runOnly: only, resultTypes });
    const wcag = await run({ type: "tag", values: tags }, ["violations", "incomplete"]);
    const found = [...wcag.violations, ...(await run({ type: "rule", values: landmarks }, ["violations"])).violations];
    const unjudged = wcag.incomplete.filter((r) => r.id === "color-contrast").flatMap((r) => r.nodes)
      .filter((n) => !document.querySelector(n.target[0])?.closest("[aria-hidden=true]"))
      .map((n) => ({ target: n.target[0], need: n.any[0]?.data?.expectedContrastRatio }));
    return {
      violations: found.map((v) => `${v.id} (${v.impact}): ${v.help}\n` + v.nodes.map((n) =>
        `    ${n.target.join(" ")}: ${n.failureSummary.replace(/\s+/g, " ")}`).join("\n")),
      unjudged,
    };
  }, [TAGS, LANDMARK_RULES]);
  violations.push(...await measured(page, unjudged));
  return violations;
}

// Measures the texts that axe-core left unjudged: each text's lowest contrast against the pixels
// behind its own text lines, as drawn with every such text made transparent, screen by screen
// down the page. Returns those below the ratio that axe-core asks of them.
async function measured(page, nodes) {
  if (!nodes.length) return [];
  const texts = await page.evaluate((targets) => {
    // The toast floats over the page for a moment: the texts are measured against what lies
    // behind them on the page; the toast's own solid colours axe-core judges itself. Cards far
    // down are laid out in full, so that where a text lies stays put while the page scrolls.
    const st = document.createElement("style");
    st.id = "probe-style";
    st.textContent = "[data-probe], [data-probe] * { color: transparent !important; text-shadow: none !important; } " +
      "#toast:not([data-probe]) { visibility: hidden !important; } .card.far { content-visibility: visible !important; }";
    const colors = targets.map(({ target }) => getComputedStyle(document.querySelector(target)).color);
    targets.forEach(({ target }) => document.querySelector(target).setAttribute("data-probe", ""));
    document.head.append(st);
    const range = document.createRange();
    return targets.map(({ target }, i) => {
      const e = document.querySelector(target);
      const rects = [];
      for (const n of e.childNodes) {
        if (n.nodeType !== Node.TEXT_NODE || !n.data.trim()) continue;
        range.selectNodeContents(n);
        for (const r of range.getClientRects()) {
          if (r.width >= 1 && r.height >= 1) rects.push([r.left, r.top + scrollY, r.right, r.bottom + scrollY]);
        }
      }
      return { rects, color: colors[i] };
    });
  }, nodes);
  const low = [];
  try {
    const { height, bottom } = await page.evaluate(() =>
      ({ height: innerHeight, bottom: document.documentElement.scrollHeight }));
    const left = new Set(nodes.keys());
    for (let top = 0; left.size; top += height - 100) {
      const y = await page.evaluate((t) => { scrollTo(0, t); return scrollY; }, top);
      // Cards that come into view may still be moving (their rows open from 0fr): the picture
      // is taken once every motion with an end has ended and the frames after it are drawn.
      await page.waitForFunction(() => document.getAnimations()
        .every((a) => a.playState !== "running" || a.effect.getComputedTiming().iterations === Infinity));
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const p = await pixels(page, { x: 0, y: 0, width: page.viewportSize().width, height });
      for (const i of [...left]) {
        const { rects, color } = texts[i];
        if (rects.some((r) => r[1] < y || r[3] > y + height) && top < bottom) continue;
        left.delete(i);
        const text = color.match(/[\d.]+/g).slice(0, 3).map(Number);
        const ratio = Number(String(nodes[i].need || "4.5:1").split(":")[0]);
        let worst = Infinity;
        let at = null;
        for (const [x0, y0, x1, y1] of rects) {
          for (let py = Math.max(0, Math.ceil(y0 - y)); py + 1 <= y1 - y && py < height; py++) {
            for (let px = Math.max(0, Math.ceil(x0)); px + 1 <= x1 && px < p.width; px++) {
              const c = contrast(text, p.at(px, py));
              if (c < worst) [worst, at] = [c, p.at(px, py)];
            }
          }
        }
        if (worst < ratio) low.push(`color-contrast, measured: ${nodes[i].target}: ${text} on ${at} at ${worst.toFixed(2)}:1, needs ${ratio}:1`);
      }
    }
  } finally {
    await page.evaluate(() => {
      document.getElementById("probe-style").remove();
      for (const e of document.querySelectorAll("[data-probe]")) e.removeAttribute("data-probe");
      scrollTo(0, 0);
    });
  }
  return low;
}

async function showTab(page, id) {
  await page.click("#" + id);
  await page.waitForSelector(`#${id}.on`);
  // An unfolded card shows its endpoints too.
  if (await page.locator("#list .card .more").count()) {
    await page.locator("#list .card .more").first().click();
  }
}

// The contrast ratio of two colours given as [r, g, b] (0–255), after WCAG 2.1.
const LINEAR = Array.from({ length: 256 }, (_, c) => {
  const v = c / 255;
  return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
});
const luminance = ([r, g, b]) => 0.2126 * LINEAR[r] + 0.7152 * LINEAR[g] + 0.0722 * LINEAR[b];
function contrast(a, b) {
  const [x, y] = [luminance(a), luminance(b)];
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}

// The pixels of a region of the page, as drawn: { width, height, at(x, y) → [r, g, b] }.
async function pixels(page, clip) {
  const png = await page.screenshot({ clip, animations: "disabled" });
  const { width, height, rgba } = await decoder.evaluate(async (b64) => {
    const bmp = await createImageBitmap(await (await fetch("data:image/png;base64," + b64)).blob());
    const c = new OffscreenCanvas(bmp.width, bmp.height).getContext("2d");
    c.drawImage(bmp, 0, 0);
    const data = c.getImageData(0, 0, bmp.width, bmp.height).data;
    let bin = "";
    for (let i = 0; i < data.length; i += 0x8000) bin += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return { width: bmp.width, height: bmp.height, rgba: btoa(bin) };
  }, png.toString("base64"));
  const data = Buffer.from(rgba, "base64");
  return { width, height, at: (x, y) => [...data.subarray((y * width + x) * 4, (y * width + x) * 4 + 3)] };
}

const VIEWS = [
  { width: 1120, colorScheme: "light" },
  { width: 1120, colorScheme: "dark" },
  { width: 420, colorScheme: "light" },
  { width: 420, colorScheme: "dark" },
];
const SCHEMES = ["light", "dark"];

describe("accessibility", () => {
  for (const { width, colorScheme } of VIEWS) {
    it(`has no WCAG 2.1 A or AA violation in any tab at ${width} px, ${colorScheme}`, async () => {
      s = await Session.open(browser, demo(), { viewport: { width, height: 800 }, colorScheme });
      await s.setSwitch("fAuto", false);
      // The signatures come a moment after the list and may add a line to a card: the views are
      // judged as they stand once they are there.
      await s.page.waitForSelector("#list .card .sign");
      const found = [];
      for (const id of ["tabA", "tabB", "tabC"]) {
        await showTab(s.page, id);
        for (const v of await audit(s.page)) found.push(`${id}: ${v}`);
      }
      assert.deepEqual(found, [], "axe-core found:\n" + found.join("\n"));
    });
  }

  for (const { width, colorScheme } of VIEWS) {
    it(`has no violation with the marks of a program's place at ${width} px, ${colorScheme}`, async () => {
      s = await Session.open(browser, placesMachine(), { viewport: { width, height: 800 }, colorScheme });
      await s.setSwitch("fAuto", false);
      await s.page.waitForSelector("#list .card .badge.warn");
      const found = [];
      for (const id of ["tabA", "tabC"]) {
        await showTab(s.page, id);
        await s.page.waitForSelector("#list .card .badge.warn");
        for (const v of await audit(s.page)) found.push(`${id}: ${v}`);
      }
      assert.deepEqual(found, [], "axe-core found:\n" + found.join("\n"));
    });
  }

  for (const colorScheme of SCHEMES) {
    it(`has no violation with a banner and an error message shown, ${colorScheme}`, async () => {
      s = await Session.open(browser, { ...demo(), admin: false }, { colorScheme });
      await s.setSwitch("fAuto", false);
      await showTab(s.page, "tabA");
      const found = (await audit(s.page)).map((v) => "rights banner: " + v);
      s.allowConsole(/net::ERR_CONNECTION_REFUSED/);
      await s.program.kill();
      await s.page.click("#refresh");
      await s.toast("Das Programm im Hintergrund wurde beendet");
      await s.page.waitForSelector(".banner >> text=Das Programm im Hintergrund wurde beendet");
      for (const v of await audit(s.page)) found.push("ended banner and error toast: " + v);
      assert.deepEqual(found, [], "axe-core found:\n" + found.join("\n"));
    });
  }

  // The firewall's banner, and blocked cards whose rule does not act, in both views that show them.
  for (const { width, colorScheme } of VIEWS) {
    it(`has no violation with the firewall switched off at ${width} px, ${colorScheme}`, async () => {
      s = await Session.open(browser, { ...demo(), firewall: { current: ["private"], profiles: { private: false } } },
        { viewport: { width, height: 800 }, colorScheme });
      await s.setSwitch("fAuto", false);
      await s.page.waitForSelector(".banner >> text=Die Windows-Firewall ist für das aktive Netzwerk ausgeschaltet");
      const found = [];
      for (const id of ["tabA", "tabB"]) {
        await showTab(s.page, id);
        await s.page.waitForSelector("#list .badge.warn >> text=Sperre wirkt nicht");
        for (const v of await audit(s.page)) found.push(`${id}: ${v}`);
      }
      assert.deepEqual(found, [], "axe-core found:\n" + found.join("\n"));
    });
  }

  it("names its landmarks and makes the tabs a tab list", async () => {
    s = await Session.open(browser, demo());
    const tree = await s.accessible(["banner", "main", "region", "contentinfo", "tablist", "tab", "tabpanel", "searchbox"]);
    assert.deepEqual(tree.map((n) => n.role).sort(), ["banner", "contentinfo", "main", "region", "searchbox", "tab", "tab",
      "tab", "tablist", "tabpanel"]);
    // Header, counters and tool bar, tabs and list, footer: in this order, each in its landmark.
    assert.deepEqual(await s.page.evaluate(() => [...document.querySelector(".wrap").children].map((e) =>
      e.tagName.toLowerCase() + ":" + [...e.querySelectorAll("[id], .stats, .tools, .seg")]
        .map((c) => c.id || c.className).join(","))), [
      "header:refresh,quit",
      "section:banner,stats,n1,n2,n3,tools,q,fSys,fBg,fAuto",
      "main:seg,tabA,tabB,tabC,bulk,unblockAll,list",
      "footer:foot",
    ]);
    assert.deepEqual(tree.find((n) => n.role === "region").name, "Übersicht und Filter");
    assert.deepEqual(tree.find((n) => n.role === "searchbox").name, "Programm suchen");
    assert.deepEqual(tree.filter((n) => n.role === "tab"), [
      { role: "tab", name: "Aktive Verbindungen", selected: true },
      { role: "tab", name: "Gesperrt (2)", selected: false },
      { role: "tab", name: "Verlauf (14)", selected: false },
    ]);
    assert.deepEqual(tree.find((n) => n.role === "tabpanel").name, "Aktive Verbindungen");

    // The arrow keys move along the tabs and show each; Tab leaves the tab list for the list.
    const { page } = s;
    await page.focus("#tabA");
    const walk = [];
    for (const key of ["ArrowRight", "ArrowRight", "ArrowRight", "ArrowLeft", "End", "Home"]) {
      await page.keyboard.press(key);
      await page.waitForFunction(() => document.activeElement.classList.contains("on"));
      walk.push(await page.evaluate(() => document.activeElement.id));
    }
    assert.deepEqual(walk, ["tabB", "tabC", "tabA", "tabC", "tabC", "tabA"]);
    await page.keyboard.press("ArrowLeft");
    await page.waitForSelector("#tabC.on");
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("[role=tab]")]
      .map((t) => [t.id, t.getAttribute("aria-selected"), t.tabIndex])),
      [["tabA", "false", -1], ["tabB", "false", -1], ["tabC", "true", 0]]);
    assert.equal(await page.getAttribute("#list", "aria-labelledby"), "tabC");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.closest(".card") !== null), true);
  });

  it("draws focus rings and switch states with a contrast of at least 3:1 in both schemes", async () => {
    const weak = [];
    for (const colorScheme of SCHEMES) {
      s = await Session.open(browser, demo(), { colorScheme });
      const { page } = s;
      await page.mouse.click(1, 1);
      // A focus ring: the pixels that focus changes, each against what it covered before. A
      // ring of 2 px has twice the control's perimeter in pixels; at least its length must
      // stand out by 3:1.
      for (const sel of ["#refresh", "#quit", "#tabA", "#list .card .more", "#list .card .btn.blk", "#list .card .btn.unb"]) {
        const el = page.locator(sel).first();
        await el.evaluate((e) => e.scrollIntoView({ block: "center" }));
        const box = await el.boundingBox();
        const clip = { x: box.x - 6, y: box.y - 6, width: box.width + 12, height: box.height + 12 };
        const was = await pixels(page, clip);
        await el.evaluate((e) => e.focus({ focusVisible: true }));
        await page.keyboard.press("Shift");
        const now = await pixels(page, clip);
        let strong = 0;
        for (let y = 0; y < now.height; y++) {
          for (let x = 0; x < now.width; x++) if (contrast(was.at(x, y), now.at(x, y)) >= 3) strong++;
        }
        const need = Math.round(2 * (box.width + box.height));
        if (strong < need) weak.push(`${colorScheme}: focus ring of ${sel}: ${strong} px at 3:1, needs ${need}`);
        await el.evaluate((e) => e.blur());
      }
      // A switch: off, its knob against the track; on, the track against the tool bar and the
      // knob against the track.
      for (const id of ["fSys", "fBg"]) {
        for (const on of [false, true]) {
          await s.setSwitch(id, on);
          await page.mouse.move(1, 1);
          const box = await page.locator(`label:has(#${id}) i`).boundingBox();
          const p = await pixels(page, { x: box.x - 4, y: box.y - 4, width: box.width + 8, height: box.height + 8 });
          // The track is 36 × 20 px with a 14 px knob 2 px inside its 1 px border.
          const knob = p.at(4 + (on ? 26 : 10), 14);
          const track = p.at(4 + (on ? 10 : 26), 14);
          const bar = p.at(4 + 18, 1);
          const pairs = on ? [["knob", knob, track], ["track", track, bar]] : [["knob", knob, track]];
          for (const [what, a, b] of pairs) {
            const c = contrast(a, b);
            if (c < 3) weak.push(`${colorScheme}: ${id} ${on ? "on" : "off"}: ${what} ${a} against ${b} at ${c.toFixed(2)}:1`);
          }
        }
      }
      const done = s;
      s = undefined;
      await done.close();
    }
    assert.deepEqual(weak, []);
  });

  it("shows the search field's hint readably in both schemes", async () => {
    const low = [];
    for (const colorScheme of SCHEMES) {
      s = await Session.open(browser, demo(), { colorScheme });
      const { page } = s;
      const color = await page.evaluate(() => getComputedStyle(document.getElementById("q"), "::placeholder").color);
      const text = color.match(/[\d.]+/g).slice(0, 3).map(Number);
      // The field's text area, left of its end and right of the magnifier, without the hint.
      const box = await page.locator("#q").boundingBox();
      await page.addStyleTag({ content: "#q::placeholder { color: transparent !important; }" });
      const p = await pixels(page, { x: box.x + 40, y: box.y + 8, width: Math.min(100, box.width - 60), height: box.height - 16 });
      let worst = Infinity;
      for (let y = 0; y < p.height; y++) for (let x = 0; x < p.width; x++) worst = Math.min(worst, contrast(text, p.at(x, y)));
      if (worst < 4.5) low.push(`${colorScheme}: ${color} at ${worst.toFixed(2)}:1`);
      const done = s;
      s = undefined;
      await done.close();
    }
    assert.deepEqual(low, []);
  });

  it("blocks and unblocks by keyboard alone, and keeps the focus where the user is", async () => {
    s = await Session.open(browser, office());
    const { page } = s;
    await s.setSwitch("fAuto", false);
    const asked = [];
    page.on("dialog", (d) => { asked.push(d.message()); d.accept(); });
    const at = () => page.evaluate(() => {
      const el = document.activeElement;
      const card = el.closest(".card");
      return card ? card.querySelector(".name").textContent + " " + el.textContent : "#" + el.id;
    });
    const tabTo = async (want) => {
      for (let i = 0; i < 20 && (await at()) !== want; i++) await page.keyboard.press("Tab");
      assert.equal(await at(), want);
    };

    // Block: Tab to the card's button, Enter, answer the question with Enter.
    await page.mouse.click(1, 1);
    await tabTo("editor.exe Blockieren");
    await page.keyboard.press("Enter");
    assert.equal(await s.toast("editor.exe wurde gesperrt"), "show");
    await s.idle();
    assert.equal(asked.length, 1);
    assert.match(asked[0], /^„editor\.exe“ den Zugang zum Internet sperren\?/);
    assert.deepEqual(s.calls("/api/block").map((r) => JSON.parse(r.body)), [{ path: EDITOR }]);
    assert.equal(await at(), "editor.exe Freigeben");

    // Unblock from the same card: the card stays, and so does the focus on its button.
    await page.keyboard.press("Enter");
    assert.equal(await s.toast("editor.exe wurde freigegeben"), "show");
    await s.idle();
    assert.deepEqual(s.calls("/api/unblock").map((r) => JSON.parse(r.body)), [{ path: EDITOR }]);
    assert.equal(await at(), "editor.exe Blockieren");

    // In the rules view the card goes with its rule: the focus moves to the card that takes its
    // place, and to the list once none is left.
    await page.focus("#tabA");
    await page.keyboard.press("ArrowRight");
    await page.waitForSelector("#tabB.on");
    await tabTo("old.exe Freigeben");
    const rules = (await s.view()).names;
    assert.deepEqual(rules, ["old.exe", "TQ-Brandmauerposten - gone.exe (0badc0de)"]);
    await page.keyboard.press("Enter");
    assert.equal(await s.toast("old.exe wurde freigegeben"), "show");
    await page.waitForFunction(() => document.querySelectorAll("#list .card").length === 1);
    await s.idle();
    assert.equal(await at(), "TQ-Brandmauerposten - gone.exe (0badc0de) Freigeben");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#list .empty");
    await s.idle();
    assert.equal(await at(), "#list");
    assert.equal(s.machine.firewall().length, 0);
  });
});
