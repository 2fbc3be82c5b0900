// The keyed card view (cards.js) under node, on a small DOM of our own: which card element a key
// gets across renders, what a patched card shows, and how few moves a new order takes.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { loadScripts } from "./fake-dom.mjs";

// A window two cards high: from the fifth card on, a card enters the list as "far".
const page = loadScripts(["cards.js"], { innerHeight: 240 });
const { CardView, onCardClick, h, pathParts, hostParts } = page("({ CardView, onCardClick, h, pathParts, hostParts })");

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

// How an element's text lies in its nodes: break points as "|", kept runs in brackets.
// Any other element in parentheses.
const shape = (el) => el.childNodes.map((n) => {
  if (n.nodeName === "#text") return n.data;
  if (n.nodeName === "WBR") return "|";
  return n.className === "keep" ? `[${n.textContent}]` : `(${shape(n)})`;
}).join("");

const names = (list) => list.children.map((c) => c.children[1].firstChild.firstChild.textContent);

describe("the keyed card view", () => {
  it("says when a card's connections are cut off, and patches only that when it changes", () => {
    const list = h("div");
    const view = new CardView();
    const two = [["1.2.3.4:443", ""], ["5.6.7.8:80", ""]];
    const main = () => list.firstChild.children[1];
    const more = () => main().children[3].firstChild.data;
    const firstEndpoint = () => main().children[4].firstChild.firstChild.firstChild;
    view.show(list, [model("spiel.exe", { conns: two })]);
    assert.equal(more(), "2 Verbindungen ");
    const li = firstEndpoint();
    view.show(list, [model("spiel.exe", { conns: two, cut: true })]);
    assert.equal(more(), "2 Verbindungen gekappt ");
    assert.equal(firstEndpoint(), li, "the endpoints stay as they were");
    view.show(list, [model("spiel.exe", { conns: two.slice(1), cut: true })]);
    assert.equal(more(), "1 Verbindung gekappt ");
    view.show(list, [model("spiel.exe", { conns: two.slice(1) })]);
    assert.equal(more(), "1 Verbindung ");
  });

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
    // The path is the one the server sent; it breaks only after a separator.
    assert.equal(where.textContent, "C:\\Programme\\spiel.exe");
    assert.equal(shape(where), "C:\\|Programme\\|spiel.exe");
    assert.equal(note.textContent, "ℹ️ geschützt");
    assert.equal(more.textContent, "2 Verbindungen ");
    assert.equal(more.getAttribute("aria-expanded"), "true");
    const [first, second] = det.firstChild.firstChild.children;
    assert.deepEqual([first.textContent, second.textContent], ["1.2.3.4:443a-b.example.org", "::1:80"]);
    assert.deepEqual([shape(first), shape(second)], ["1.|2.|3.|4:443(a[-b].|example.|org)", "::1:80"]);
    const button = act.firstChild;
    assert.deepEqual([button.className, button.textContent, button.disabled, button.getAttribute("title")],
      ["btn unb", "Freigeben", true, "nein"]);
  });

  // Each case: a text, whether it is a path or a host name, and its parts as shape() writes
  // them: a break point after every separator, spaces and hyphens kept with what follows them.
  const breaks = [
    ["C:\\Program Files (x86)\\Microsoft\\Edge\\msedge.exe", "path",
      "C:\\|Program[ F]iles[ (]x86)\\|Microsoft\\|Edge\\|msedge.exe"],
    ["C:\\a  b - c\\x--y\\-z\\ lead\\trail \\q-\\r", "path",
      "C:\\|a[  b][ - c]\\|x[--y]\\|[-z]\\|[ l]ead\\|trail[ \\]|q[-\\]|r"],
    ["D:/Spiele/x-😀/", "path", "D:/|Spiele/|x[-😀]/|"],
    ["spiel.exe", "path", "spiel.exe"],
    ["", "path", ""],
    ["update-cdn-frankfurt-02.contoso-downloads.example", "host",
      "update[-c]dn[-f]rankfurt[-0]2.|contoso[-d]ownloads.|example"],
    ["[2001:db8::1]:443", "host", "[2001:db8::1]:443"],
    ["a-.b", "host", "a[-.]|b"],
  ];
  it("writes a path or a host name as it is, with its break points between the nodes", () => {
    for (const [text, kind, want] of breaks) {
      const parts = (kind === "path" ? pathParts : hostParts)(text);
      const el = h("div", null, parts.map((p) => (p === null ? h("wbr") : Array.isArray(p) ? h("span", { class: "keep" }, p[0]) : p)));
      assert.equal(shape(el), want, text);
      assert.equal(parts.map((p) => (p === null ? "" : Array.isArray(p) ? p[0] : p)).join(""), text);
    }
  });

  it("patches a path in place: only the text that changed, and the signature after it stays", () => {
    const list = h("div");
    const view = new CardView();
    const rule = (path) => model("r", { lines: [path], path, sign: ["Beispiel GmbH", "ok"], conns: null });
    view.show(list, [rule("C:\\Program Files\\Alt-Werk\\x.exe")]);
    const line = list.firstChild.children[1].children[1];
    const before = [...line.childNodes];
    const sign = line.lastChild;
    assert.equal(sign.className, "sign ok");
    const datas = before.map((n) => n.firstChild ?? n);
    const written = [];
    for (const d of datas) {
      if (!("data" in d)) continue;
      let v = d.data;
      Object.defineProperty(d, "data", { get: () => v, set: (x) => { written.push(x); v = x; } });
    }
    view.show(list, [rule("C:\\Program Files\\Neu-Werk\\x.exe")]);
    assert.deepEqual([...line.childNodes], before, "every node stays");
    assert.equal(line.lastChild, sign);
    assert.deepEqual(written, ["Neu"]);
    assert.equal(shape(line), "C:\\|Program[ F]iles\\|Neu[-W]erk\\|x.exe(Beispiel GmbH)");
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
    ["a path with spaces and hyphens", {}, { path: "C:\\Program Files\\Neu-Werk\\x.exe",
      lines: ["Beispiel GmbH", "C:\\Program Files\\Neu-Werk\\x.exe"] }],
    ["the path line becomes a plain line", {}, { path: undefined }],
    ["a path in the signature's line", { lines: ["C:\\a-b\\x.exe"], path: "C:\\a-b\\x.exe", sign: ["A", "ok"] },
      { lines: ["D:\\x y\\x.exe"], path: "D:\\x y\\x.exe", sign: ["B", "warn"] }],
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
    ["a host name changes", {}, { conns: [["93.184.216.34:443", "cdn-2.example-mail.org"]] }],
    ["an endpoint changes under its host name", {}, { conns: [["10.0.0.1:8080", "example.org"]] }],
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
