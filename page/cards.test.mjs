// The keyed card view (cards.js) under node, on a small DOM of our own: which card element a key
// gets across renders, what a patched card shows, and how few moves a new order takes.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { loadScripts } from "./fake-dom.mjs";

// A window two cards high: from the fifth card on, a card enters the list as "far".
const page = loadScripts(["cards.js"], { innerHeight: 240 });
const { CardView, onCardClick, h } = page("({ CardView, onCardClick, h })");

// A program's card model; `more` changes what a case needs.
function model(key, more = {}) {
  return {
    key,
    avatar: key,
    name: key,
    badges: [["Hintergrund", "bg"]],
    lines: ["Beispiel GmbH", "C:\\Programme\\" + key],
    path: "C:\\Programme\\" + key,
    sign: null,
    note: "",
    conns: [["93.184.216.34:443", "example.org"]],
    open: false,
    action: { text: "Blockieren", kind: "blk", disabled: false, title: undefined, run: () => {} },
    ...more,
  };
}

const names = (list) => list.children.map((c) => c.children[1].firstChild.firstChild.textContent);

describe("the keyed card view", () => {
  it("draws a card from its model", () => {
    const list = h("div");
    new CardView().show(list, [model("spiel.exe", {
      badges: [["Neu", "new"], ["Fenster offen", "win"]],
      sign: ["Beispiel Signatur", "ok"],
      note: "ℹ️ geschützt",
      conns: [["1.2.3.4:443", "a-b.example.org"], ["::1:80", ""]],
      open: true,
      action: { text: "Freigeben", kind: "unb", disabled: true, title: "nein", run: () => {} },
    })]);
    const card = list.firstChild;
    const [av, main, act] = card.children;
    const [line, maker, where, note, more, det] = main.children;
    assert.equal(card.className, "card open");
    assert.equal(av.textContent, "s");
    assert.match(av.style.backgroundImage, /^linear-gradient\(135deg, hsl\(\d+, 72%, 56%\)/);
    assert.deepEqual(line.children.map((c) => [c.className, c.textContent]),
      [["name", "spiel.exe"], ["badge new", "Neu"], ["badge win", "Fenster offen"]]);
    assert.equal(maker.firstChild.data, "Beispiel GmbH");
    assert.deepEqual([maker.lastChild.className, maker.lastChild.textContent], ["sign ok", "Beispiel Signatur"]);
    // The path breaks only after a separator.
    assert.equal(where.textContent, "C:\\\u200bProgramme\\\u200bspiel.exe");
    assert.equal(note.textContent, "ℹ️ geschützt");
    assert.equal(more.textContent, "2 Verbindungen ");
    assert.equal(more.getAttribute("aria-expanded"), "true");
    assert.deepEqual(det.firstChild.firstChild.children.map((li) => li.textContent),
      ["1.\u200b2.\u200b3.\u200b4:443a-\u2060b.\u200bexample.\u200borg", "::1:80"]);
    const button = act.firstChild;
    assert.deepEqual([button.className, button.textContent, button.disabled, button.getAttribute("title")],
      ["btn unb", "Freigeben", true, "nein"]);
  });

  // Each case: what a card showed, and what its program shows now. The card keeps its element and
  // then shows exactly what a card drawn anew from the new model shows.
  const changes = [
    ["the name and avatar", {}, { name: "neu.exe", avatar: "neu.exe" }],
    ["a badge more", {}, { badges: [["Hintergrund", "bg"], ["gesperrt", "bl"]] }],
    ["a badge less and one changed", { badges: [["Neu", "new"], ["Hintergrund", "bg"]] },
      { badges: [["Fenster offen", "win"]] }],
    ["a line more", {}, { lines: ["a", "C:\\Programme\\x.exe", "zuletzt online: heute"] }],
    ["a line less", { lines: ["a", "b", "c"] }, { lines: ["a"] }],
    ["a new path", {}, { path: "D:\\y.exe", lines: ["Beispiel GmbH", "D:\\y.exe"] }],
    ["a signature comes", {}, { sign: ["nicht signiert", "warn"] }],
    ["a signature goes", { sign: ["Beispiel GmbH", "ok"] }, { sign: null }],
    ["a signature and a line change together", { sign: ["Beispiel GmbH", "ok"] },
      { sign: ["Andere AG", "warn"], lines: ["Andere AG", "C:\\Programme\\x.exe"] }],
    ["a note comes", {}, { note: "ℹ️ geschützt" }],
    ["a note goes", { note: "ℹ️ geschützt" }, { note: "" }],
    ["a note changes", { note: "ℹ️ a" }, { note: "ℹ️ b" }],
    ["an endpoint more", {}, { conns: [["1.1.1.1:443", "one.one"], ["2.2.2.2:80", ""]] }],
    ["an endpoint less", { conns: [["1.1.1.1:443", ""], ["2.2.2.2:80", "x"]] },
      { conns: [["1.1.1.1:443", "y"]] }],
    ["a host name goes", {}, { conns: [["93.184.216.34:443", ""]] }],
    ["the endpoints go", {}, { conns: null }],
    ["endpoints come", { conns: null }, {}],
    ["it unfolds", {}, { open: true }],
    ["it folds", { open: true }, { open: false }],
    ["blocked", {}, { action: { text: "Freigeben", kind: "unb", disabled: true, run: () => {} } }],
    ["protected", {}, { action: { text: "Blockieren", kind: "blk", disabled: true, title: "geschützt", run() {} } }],
    ["no longer protected", { action: { text: "Blockieren", kind: "blk", disabled: true, title: "x", run() {} } }, {}],
  ];
  for (const [what, was, now] of changes) {
    it(`patches a card in place: ${what}`, () => {
      const list = h("div");
      const view = new CardView();
      view.show(list, [model("x.exe", was)]);
      const el = list.firstChild;
      view.show(list, [model("x.exe", now)]);
      assert.equal(list.firstChild, el);

      const fresh = h("div");
      new CardView().show(fresh, [model("x.exe", now)]);
      assert.equal(el.describe(), fresh.firstChild.describe());
    });
  }

  it("keeps each card with its key across renders", () => {
    const list = h("div");
    const view = new CardView();
    // Each step: the keys kept, the keys shown, and by position whether the card is new (+) or
    // the one its key had the last time it was shown (.).
    const steps = [
      ["abcde", "abcde", "+++++"],
      ["abcde", "eabdc", "....."],
      ["abcde", "ace", "..."], // b and d filtered out, still known
      ["abde", "edba", "...."], // c dropped
      ["abcdef", "fcab", "++.."], // c comes back anew
      ["ab", "aba", "..+"], // the second a is a card of its own
      ["ab", "aab", "..."],
    ];
    const last = new Map(); // element by key and occurrence
    const all = new Set();
    steps.forEach(([keep, show, fresh], n) => {
      view.keep([...keep]);
      // Every model differs from the step before, so a card patched under another key shows it.
      view.show(list, [...show].map((k) => model(k, { name: `${k}-${n}` })));
      assert.deepEqual(names(list), [...show].map((k) => `${k}-${n}`), `step ${n}`);
      assert.equal(new Set(list.children).size, show.length, `step ${n}: one element per card`);
      const count = new Map();
      [...show].forEach((k, i) => {
        const id = k + (count.get(k) ?? 0);
        count.set(k, (count.get(k) ?? 0) + 1);
        const el = list.children[i];
        if (fresh[i] === "+") assert.ok(!all.has(el), `step ${n}: ${id} gets a new card`);
        else assert.equal(el, last.get(id), `step ${n}: ${id} keeps its card`);
        last.set(id, el);
        all.add(el);
      });
    });
  });

  it("takes a new order with the fewest moves", () => {
    const cases = [
      ["abcde", "abcde", 0],
      ["abcde", "bcdea", 1],
      ["abcde", "eabcd", 1],
      ["abcde", "edcba", 4],
      ["abcde", "badce", 2],
      ["abcde", "acebd", 2],
    ];
    for (const [from, to, moves] of cases) {
      const list = h("div");
      const view = new CardView();
      view.show(list, [...from].map((k) => model(k)));
      let moved = 0;
      const insertBefore = list.insertBefore.bind(list);
      list.insertBefore = (n, ref) => {
        moved++;
        return insertBefore(n, ref);
      };
      view.show(list, [...to].map((k) => model(k)));
      assert.deepEqual(names(list), [...to], `${from} -> ${to}`);
      assert.equal(moved, moves, `${from} -> ${to}`);
    }
  });

  it("holds back the entry of a card put in below the second window height", () => {
    const list = h("div");
    const view = new CardView();
    view.show(list, [..."abcdef"].map((k) => model(k)));
    assert.deepEqual(list.children.map((c) => c.classList.contains("far")), [false, false, false, false, true, true]);
    // A card that stays keeps what it had; one put in anew is judged by its new place.
    view.keep([..."abcdefg"]);
    view.show(list, [..."gfa"].map((k) => model(k)));
    assert.deepEqual(list.children.map((c) => c.classList.contains("far")), [false, true, false]);
  });

  it("hands a click on a card to its own view, key and latest model", () => {
    const toggled = [];
    const ran = [];
    const apps = new CardView((key, opened) => toggled.push(["apps", key, opened]));
    const history = new CardView((key, opened) => toggled.push(["history", key, opened]));
    const a = h("div");
    const b = h("div");
    const act = (key, text) => ({ text, kind: "blk", disabled: false, run: () => ran.push(`${key} ${text}`) });
    apps.show(a, [model("x"), model("y", { action: act("y", "eins") })]);
    history.show(b, [model("y")]);
    apps.show(a, [model("y", { action: act("y", "zwei") }), model("x")]);

    const click = (card, part) => onCardClick({ target: part(card) });
    const more = (card) => card.children[1].children.find((c) => c.className === "more").lastChild;
    const button = (card) => card.children[2].firstChild;
    click(a.children[0], more);
    click(b.children[0], more);
    click(a.children[0], more);
    click(a.children[0], button);
    assert.deepEqual(toggled, [["apps", "y", true], ["history", "y", true], ["apps", "y", false]]);
    assert.deepEqual(ran, ["y zwei"]);
    assert.equal(b.children[0].className, "card open");
    assert.equal(a.children[0].className, "card");
  });
});
