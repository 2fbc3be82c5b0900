// The page at every window width: a header that wraps as a row, and texts that break only where
// a reader expects it, read from the browser's own line boxes.
import { describe, it, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { Session, launchBrowser } from "./harness.mjs";
import { demoHistory, demoMachine } from "./machines.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

let s;
afterEach(async () => { const done = s; s = undefined; await done?.close(); });

const WIDTHS = [360, 420, 600, 1120];

// How the texts found by selector lie in their lines: for each element its text, the line each
// character lies on (by the tops of the characters' line boxes), each character's width, and
// the width of the element's text column.
function layout(page, selector) {
  return page.evaluate((sel) => [...document.querySelectorAll(sel)].map((el) => {
    const range = document.createRange();
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const chars = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      for (let i = 0; i < n.data.length; i++) {
        range.setStart(n, i);
        range.setEnd(n, i + 1);
        // Characters without a box (a space at the end of a line) lie on no line.
        const box = [...range.getClientRects()].find((r) => r.width > 0);
        chars.push({ ch: n.data[i], top: box ? box.top : null, width: box ? box.width : 0 });
      }
    }
    let line = 0;
    let top = null;
    for (const c of chars) {
      if (c.top === null) continue;
      if (top !== null && c.top > top + 4) line++;
      top = c.top;
      c.line = line;
    }
    return { text: chars.map((c) => c.ch).join(""), chars, column: el.getBoundingClientRect().width };
  }), selector);
}

const onLines = (chars) => new Set(chars.filter((c) => c.line !== undefined).map((c) => c.line)).size;
const lineCount = (t) => onLines(t.chars);

// The breaks in t that do not follow one of the characters of `after`, except those inside a
// part (a run up to such a character) that is wider than its column by itself.
function strayBreaks(t, after) {
  const parts = [];
  let part = [];
  for (const c of t.chars) {
    part.push(c);
    if (after.includes(c.ch)) {
      parts.push(part);
      part = [];
    }
  }
  parts.push(part);
  const stray = [];
  for (const p of parts) {
    const wide = p.reduce((w, c) => w + c.width, 0) > t.column;
    const seen = p.filter((c) => c.line !== undefined);
    for (let i = 1; i < seen.length; i++) {
      if (seen[i].line !== seen[i - 1].line && !wide) {
        stray.push(seen.slice(0, i).map((c) => c.ch).join("") + "|" + seen.slice(i).map((c) => c.ch).join(""));
      }
    }
  }
  return stray;
}

async function showTab(id) {
  await s.page.click("#" + id);
  await s.page.waitForSelector(`#${id}.on`);
}

describe("window widths", () => {
  it("keeps the title, names, times and dates on one line, and breaks paths only after a separator", async () => {
    s = await Session.open(browser, demoMachine());
    await s.setSwitch("fAuto", false);
    await s.setSwitch("fSys", false);
    for (const width of WIDTHS) {
      await s.page.setViewportSize({ width, height: 800 });
      await showTab("tabA");
      const [title] = await layout(s.page, "h1");
      assert.equal(lineCount(title), 1, `${width}: the title on ${lineCount(title)} lines`);
      // The buttons stand beside the title where both fit, else below it.
      const top = (sel) => s.page.locator(sel).evaluate((e) => e.getBoundingClientRect().top);
      const titleBottom = await s.page.locator(".ttl").evaluate((e) => e.getBoundingClientRect().bottom);
      assert.equal(await top("#refresh") >= titleBottom, width <= 420, `${width}: buttons below the title`);
      assert.equal(await top("#quit"), await top("#refresh"), `${width}: the buttons side by side`);
      // Nothing on the page reaches beyond the content column, so the window never scrolls sideways.
      const beyond = await s.page.evaluate(() => {
        const wrap = document.querySelector(".wrap");
        const right = wrap.getBoundingClientRect().right - parseFloat(getComputedStyle(wrap).paddingRight);
        return [...wrap.querySelectorAll("*")].filter((e) => e.getBoundingClientRect().right > right + 0.5)
          .map((e) => e.id || e.className || e.tagName);
      });
      assert.deepEqual(beyond, [], `${width}: wider than the column`);
      assert.equal(await s.page.evaluate(() => document.documentElement.scrollWidth), width, `${width}: sideways scrolling`);

      // Every name that is narrower than its card's text column can be lies on one line.
      const names = await layout(s.page, "#list .card .name");
      assert.equal(names.length, 13);
      const room = await s.page.locator("#list .card").first().evaluate((c) => {
        const style = getComputedStyle(c);
        return c.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) -
          c.querySelector(".av").offsetWidth - parseFloat(style.columnGap);
      });
      for (const name of names) {
        const natural = name.chars.reduce((w, c) => w + c.width, 0);
        if (natural < room) assert.equal(lineCount(name), 1, `${width}: ${name.text} on ${lineCount(name)} lines`);
      }
      const paths = (await layout(s.page, "#list .card .meta:nth-child(3)")).filter((t) => t.text !== "(kein Pfad)");
      assert.equal(paths.length, 12);
      for (const path of paths) {
        assert.match(path.text, /^C:\\/);
        assert.deepEqual(strayBreaks(path, "\\/"), [], `${width}: ${path.text}`);
      }

      // The history: every program of the scan, last online today at a time, first seen today.
      await showTab("tabC");
      const times = (await layout(s.page, "#list .card .meta")).filter((t) => t.text.startsWith("zuletzt online: "));
      assert.equal(times.length, 13);
      for (const t of times) {
        assert.match(t.text, /^zuletzt online: heute\s\d\d:\d\d · zuerst gesehen: \d\d\.\d\d\.\d{4}$/);
        for (const m of t.text.matchAll(/heute\s\d\d:\d\d|\d\d\.\d\d\.\d{4}/g)) {
          const lines = onLines(t.chars.slice(m.index, m.index + m[0].length));
          assert.equal(lines, 1, `${width}: "${m[0]}" on ${lines} lines`);
        }
      }
    }
  });

  it("breaks host names only at a dot, and only when they must", async () => {
    s = await Session.open(browser, demoHistory(), { viewport: { width: 360, height: 800 } });
    await s.setSwitch("fAuto", false);
    await showTab("tabC");
    for (const more of await s.page.locator(".card .more").all()) await more.click();
    const hosts = await layout(s.page, "#list .conns li");
    assert.ok(hosts.length > 20);
    let broken = 0;
    for (const host of hosts) {
      assert.deepEqual(strayBreaks(host, "."), [], host.text);
      if (lineCount(host) > 1) broken++;
      // A name that fits its chip stays on one line.
      if (host.chars.reduce((w, c) => w + c.width, 0) < host.column - 20) assert.equal(lineCount(host), 1, host.text);
    }
    // The long name of the demo needs two lines at this width.
    assert.ok(broken > 0);
  });

  it("holds a path and a host name as the server sent them, with break points after their separators", async () => {
    s = await Session.open(browser, demoHistory(), { viewport: { width: 360, height: 800 } });
    await s.context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await s.setSwitch("fAuto", false);
    await showTab("tabC");
    const card = s.cardOf("msedge.exe");
    await card.locator(".more").click();
    // The element's text, and the text before each of its break points.
    const read = (locator) => locator.evaluate((e) => ({
      text: e.textContent,
      breaks: [...e.querySelectorAll("wbr")].map((w) => {
        const range = document.createRange();
        range.setStart(e, 0);
        range.setEndBefore(w);
        return range.toString();
      }),
    }));
    const copy = async (locator) => {
      await locator.evaluate((e) => document.getSelection().selectAllChildren(e));
      await s.page.keyboard.press("Control+C");
      return s.page.evaluate(() => navigator.clipboard.readText());
    };
    const cases = [
      [card.locator(".meta").nth(1), "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe", /[\\/]/g],
      [card.locator(".conns li").first(), "update-cdn-frankfurt-02.contoso-downloads.example", /\./g],
    ];
    for (const [locator, text, separator] of cases) {
      const got = await read(locator);
      assert.equal(got.text, text);
      assert.deepEqual(got.breaks, [...text.matchAll(separator)].map((m) => text.slice(0, m.index + 1)), text);
      assert.equal(await copy(locator), text);
    }
    assert.equal(await copy(card.locator(".name")), "msedge.exe");
  });

  it("on the Verlauf tab hides Windows programs by the switch and dims the switch that cannot act", async () => {
    s = await Session.open(browser, demoHistory());
    await s.setSwitch("fAuto", false);
    const tools = () => s.page.locator(".tools").evaluate((t) =>
      [...t.children].map((e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].join(); }));
    const before = await tools();
    await showTab("tabC");
    assert.deepEqual(await tools(), before, "the tool bar keeps its layout");
    assert.equal(await s.page.locator("#fBg").isDisabled(), true);
    assert.equal(await s.page.locator("label:has(#fBg)").evaluate((e) => getComputedStyle(e).opacity), "0.45");
    for (const id of ["fSys", "fAuto", "q"]) assert.equal(await s.page.locator("#" + id).isDisabled(), false, id);

    const windows = ["svchost.exe", "SearchHost.exe", "MoUsoCoreWorker.exe"];
    const names = async () => (await s.view()).names;
    assert.equal((await names()).length, 10);
    assert.deepEqual((await names()).filter((n) => windows.includes(n)), []);
    await s.setSwitch("fSys", false);
    assert.equal((await names()).length, 13);
    assert.deepEqual((await names()).filter((n) => windows.includes(n)).sort(), [...windows].sort());

    await showTab("tabA");
    assert.equal(await s.page.locator("#fBg").isDisabled(), false);
  });
});
