// A program that names a false path: listed under the path Windows gives, with a warning mark
// and the false path below it, never hidden as Windows'; one whose path Windows could not
// confirm is marked too. On the card and in the Verlauf tab, light and dark, wide and narrow.
import { describe, it, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { Session, launchBrowser } from "./harness.mjs";
import { IN_TEMP, SVCHOST, SVCHOST_COPY, office, placesMachine, row } from "./machines.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

let s;
afterEach(async () => { const done = s; s = undefined; await done?.close(); });

const REAL = "C:\\Users\\Jürgen\\AppData\\Local\\Temp\\wupd.exe";
const LSASS = "C:\\Windows\\System32\\lsass.exe";

// The office, with Windows' own word on every process: honest, but for one that names itself
// svchost and one that Windows will not tell about.
function lyingMachine() {
  const m = office();
  m.connections.push(row(81, "svchost", SVCHOST, "Microsoft Corporation", "Diensthost", false, "192.0.2.66", 443));
  m.connections.push(row(91, "lsass", LSASS, "Microsoft Corporation", null, false, "192.0.2.91", 443));
  m.images = {};
  for (const c of m.connections) if (c.path) m.images[c.procid] = { image: c.path };
  m.images[81] = { image: REAL };
  m.images[91] = { denied: "Zugriff verweigert" };
  m.versions = { [REAL]: { company: "", desc: "Angeblicher Dienst" } };
  return m;
}

// Each card with a mark: its name, badges, lines, and where the marks lie against the card.
function markedCards(page) {
  return page.evaluate(() => [...document.querySelectorAll("#list .card")]
    .filter((c) => c.querySelector(".badge.warn"))
    .map((c) => {
      const card = c.getBoundingClientRect();
      const marks = [...c.querySelectorAll(".badge.warn")];
      return {
        name: c.querySelector(".name").textContent,
        marks: marks.map((b) => b.textContent),
        // A line's own text, without the signature that may follow it.
        lines: [...c.querySelectorAll(".meta")].map((m) =>
          [...m.childNodes].filter((n) => !n.classList?.contains("sign")).map((n) => n.textContent).join("")),
        inside: marks.every((b) => {
          const r = b.getBoundingClientRect();
          return r.width > 0 && r.left >= card.left && r.right <= card.right;
        }),
        colour: getComputedStyle(marks[0]).color,
        sign: getComputedStyle(marks[0], "::before").content,
        amber: getComputedStyle(document.querySelector(".badge.bg") || document.body).color,
      };
    }));
}

const LIAR = {
  name: "wupd.exe",
  marks: ["meldet falschen Pfad"],
  lines: ["Angeblicher Dienst", REAL, "angeblich: " + SVCHOST],
};
const UNSURE = { name: "lsass.exe", marks: ["Pfad nicht bestätigt"] };

describe("false paths", () => {
  for (const colorScheme of ["light", "dark"]) {
    for (const width of [1120, 420]) {
      it(`are marked on the card and in the Verlauf tab (${colorScheme}, ${width} px)`, async () => {
        s = await Session.open(browser, lyingMachine(), { viewport: { width, height: 900 }, colorScheme });
        await s.setSwitch("fSys", true); // the Windows switch hides neither
        await s.page.waitForSelector("#list .card .badge.warn");
        for (const tab of ["A", "C"]) {
          if (tab === "C") {
            await s.page.click("#tabC");
            await s.page.waitForSelector("#tabC.on");
            await s.page.waitForSelector("#list .card .badge.warn");
          }
          const cards = await markedCards(s.page);
          assert.equal(cards.length, 2, JSON.stringify(cards));
          const liar = cards.find((c) => c.name === LIAR.name);
          assert.ok(liar, JSON.stringify(cards));
          assert.deepEqual(liar.marks, LIAR.marks);
          assert.deepEqual(liar.lines.slice(0, 3), LIAR.lines);
          const unsure = cards.find((c) => c.name === UNSURE.name);
          assert.deepEqual(unsure.marks, UNSURE.marks);
          for (const c of cards) {
            assert.ok(c.inside, `${c.name}: the mark lies inside its card`);
            assert.equal(c.sign, '"⚠"');
          }
          if (tab === "A") assert.equal(liar.colour, liar.amber, "the page's warning colour");
        }
        // The real file may be blocked, under its own path.
        await s.page.click("#tabA");
        const blockable = await s.page.evaluate(() => [...document.querySelectorAll("#list .card")]
          .filter((c) => c.querySelector(".name").textContent === "wupd.exe")
          .map((c) => !c.querySelector(".btn.blk").disabled)[0]);
        assert.equal(blockable, true);
      });
    }
  }
});

// A program's place: a copy named svchost outside the system folder may be blocked and is marked;
// a program in a folder of Windows that standard users can write to is marked and not hidden by the
// Windows switch. The real svchost stays protected and hidden. On the card and in the Verlauf tab.
describe("places", () => {
  for (const colorScheme of ["light", "dark"]) {
    for (const width of [1120, 420]) {
      it(`are marked on the card and in the Verlauf tab (${colorScheme}, ${width} px)`, async () => {
        s = await Session.open(browser, placesMachine(), { viewport: { width, height: 900 }, colorScheme });
        await s.setSwitch("fSys", true); // the Windows switch hides neither
        await s.page.waitForSelector("#list .card .badge.warn");
        for (const tab of ["A", "C"]) {
          if (tab === "C") {
            await s.page.click("#tabC");
            await s.page.waitForSelector("#tabC.on");
            await s.page.waitForSelector("#list .card .badge.warn");
          }
          const cards = await markedCards(s.page);
          assert.deepEqual(cards.map((c) => [c.name, c.marks]).sort(), [
            ["svchost.exe", ["trägt den Namen eines Windows-Dienstes"]],
            ["wartung.exe", ["Windows-Ordner, für Benutzer beschreibbar"]],
          ], JSON.stringify(cards));
          for (const c of cards) {
            assert.ok(c.inside, `${c.name}: the mark lies inside its card`);
            assert.equal(c.sign, '"⚠"');
          }
          assert.ok(cards.find((c) => c.lines.includes(SVCHOST_COPY)), JSON.stringify(cards));
          assert.ok(cards.find((c) => c.lines.includes(IN_TEMP)), JSON.stringify(cards));
          if (tab === "A") assert.equal(cards[0].colour, cards[0].amber, "the page's warning colour");
        }
        // The copy may be blocked; the real svchost is hidden as Windows'.
        await s.page.click("#tabA");
        const shown = await s.page.evaluate(() => [...document.querySelectorAll("#list .card")].map((c) => ({
          path: [...c.querySelectorAll(".meta")].map((m) => m.textContent).join(" | "),
          blockable: !!c.querySelector(".btn.blk") && !c.querySelector(".btn.blk").disabled,
        })));
        const copy = shown.find((c) => c.path.includes(SVCHOST_COPY));
        assert.equal(copy?.blockable, true, JSON.stringify(shown));
        assert.equal(shown.some((c) => c.path.includes(SVCHOST)), false, JSON.stringify(shown));
      });
    }
  }
});
