"use strict";

// The keyed card view: turns card models into card elements, keeps them by key across renders
// and patches only what changed. Loaded first; the views (views.js) build on it.

// Drawn as the style sheet says (.more svg): attributes on an SVG element are costly to copy.
const CHEV = '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M3 6l5 5 5-5"/></svg>';

// Element builder. Children that are not nodes become text nodes, so server texts are never
// parsed as markup; "html" is reserved for the page's own markup.
function h(tag, attrs, ...kids) {
  const el = document.createElement(tag);
  for (const k of Object.keys(attrs || {})) {
    const v = attrs[k];
    if (k === "class") el.className = v;
    else if (k === "html") el.innerHTML = v;
    else if (k.startsWith("on")) el.addEventListener(k.slice(2), v);
    else if (v !== undefined && v !== false) el.setAttribute(k, v);
  }
  for (const c of kids.flat()) {
    if (c === null || c === undefined) continue;
    el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return el;
}

// The page's parts are redrawn only where the state changed: every setter below leaves an
// element alone when it already shows the value, so a refresh that brings nothing new changes
// nothing on the page, and focus, scroll position, open cards and running animations stay.
function setText(el, t) {
  if (el.textContent !== t) el.textContent = t;
}

function setAttr(el, name, v) {
  if (el.getAttribute(name) !== v) el.setAttribute(name, v);
}

// The cards of one view (a tab), kept by key across renders. A card is drawn from a model:
//   key      the card's identity in its view
//   avatar   the name that picks the tile's letter and colours
//   name     the name in the first line, followed by the badges, [text, kind] pairs
//   lines    the muted detail lines
//   path     the program's path: the line that shows it breaks only after a separator
//   sign     the signature after the first line, [text, kind], or undefined/null for none
//   note     the note line, "" for none
//   conns    the endpoints behind the expand link as [endpoint, host name] pairs, or null for a
//            card without expand link
//   cut      whether those connections are cut off (a block the firewall enforces)
//   open     whether the endpoints are unfolded
//   action   the button: text, kind ("blk" or "unb"), disabled, title (undefined for none), run
// A new key gets a new card; a known one has only the parts patched that differ from the model
// it was last drawn from. A card whose key is no longer kept is dropped; a card that the
// filters hide stays known and is put back as it was.
// onToggle(key, opened) learns of every fold and unfold by the user.
// The height of the lowest card: folded, one line per text.
const CARD_MIN_HEIGHT = 120;

class CardView {
  constructor(onToggle) {
    this.cards = new Map();
    this.onToggle = onToggle || (() => {});
  }

  // Forgets every card whose key is not among keys.
  keep(keys) {
    const live = new Set(keys);
    for (const [key, card] of this.cards) if (!live.has(card.key)) this.cards.delete(key);
  }

  // Forgets every card, so that the next show draws each anew.
  forget() {
    this.cards.clear();
  }

  // Makes list show one card per model, in the models' order. A key that repeats in models
  // gets a card per occurrence.
  show(list, models) {
    // A card put in within the first two window heights is drawn at once; one further down
    // only when it comes near the screen (class far). Drawing a card only once it is seen
    // would cost nothing more, but the containment that skipping needs keeps the card's content
    // on whole pixels, and the cards on the first screen look exactly as without it.
    const near = Math.ceil(2 * window.innerHeight / CARD_MIN_HEIGHT);
    const seen = new Map();
    const els = models.map((m, i) => {
      const n = seen.get(m.key) || 0;
      seen.set(m.key, n + 1);
      const key = n ? m.key + "\n" + n : m.key;
      let card = this.cards.get(key);
      if (!card) {
        card = newCard(this, m.key, m);
        this.cards.set(key, card);
      }
      patchCard(card, m);
      if (card.el.parentNode !== list) card.el.classList.toggle("far", i >= near);
      return card.el;
    });
    showNodes(list, els);
  }
}

// The card element's record, for the list's click handler.
const cardOf = new WeakMap();

// Cards start as copies of a template, one per shape: the parts that a model needs, with every
// text still to be filled in. Its model says what the copy shows: undefined for a text not yet
// there, so that the first patch fills every part in.
const templates = new Map();
function cardTemplate(m) {
  const shape = [m.badges.length, m.lines.length, m.note ? 1 : 0, m.conns ? 1 : 0].join();
  let t = templates.get(shape);
  if (!t) {
    const main = h("div", { class: "main" },
      h("div", null, h("span", { class: "name" }, ""), m.badges.map(() => h("span", { class: "badge" }, ""))),
      m.lines.map(() => h("div", { class: "meta" }, "")),
      m.note ? h("div", { class: "note" }, "") : null,
      m.conns ? moreParts() : null);
    t = {
      // The avatar repeats the name's first letter: decoration, which screen readers skip.
      el: h("div", { class: "card" }, h("div", { class: "av", "aria-hidden": "true" }, ""), main,
        h("div", { class: "act" }, h("button", { class: "btn", type: "button" }, ""))),
      model: { badges: m.badges.map(() => []), lines: m.lines.map(() => undefined), note: m.note ? undefined : "",
        conns: m.conns ? [] : null, open: false, action: {} },
    };
    templates.set(shape, t);
  }
  return t;
}

// The expand link and the folded area with its empty list.
function moreParts() {
  return [h("button", { class: "more", type: "button", "aria-expanded": "false" }, "", chevron()),
    h("div", { class: "det" }, h("div", null, h("ul", { class: "conns" })))];
}

function newCard(view, key, m) {
  const t = cardTemplate(m);
  const el = t.el.cloneNode(true);
  const [av, main, act] = el.children;
  const line = main.firstChild;
  let part = line.nextSibling;
  const metas = [];
  for (let i = 0; i < t.model.lines.length; i++, part = part.nextSibling) metas.push(part);
  const note = t.model.note === "" ? null : part;
  if (note) part = part.nextSibling;
  const card = {
    view, key, el, main, model: t.model, av, line, name: line.firstChild, metas, note,
    more: t.model.conns ? part : null, conns: t.model.conns ? part.nextSibling.firstChild.firstChild : null,
    button: act.firstChild,
  };
  cardOf.set(el, card);
  return card;
}

function samePairs(x, y) {
  if (x === y) return true;
  if (!x || !y || x.length !== y.length) return false;
  for (let i = 0; i < x.length; i++) if (x[i][0] !== y[i][0] || x[i][1] !== y[i][1]) return false;
  return true;
}

// Brings the card from its last model to m, touching only what differs.
function patchCard(card, m) {
  const o = card.model;
  card.model = m;
  if (o.avatar !== m.avatar) avatar(card.av, m.avatar);
  if (o.name !== m.name) card.name.textContent = m.name;
  if (!samePairs(o.badges, m.badges)) patchBadges(card, m.badges);
  if (o.path !== m.path || o.lines.length !== m.lines.length || o.lines.some((t, i) => t !== m.lines[i])) {
    while (card.metas.length > m.lines.length) card.metas.pop().remove();
    m.lines.forEach((t, i) => {
      const parts = m.path && t === m.path ? pathParts(t) : [t];
      if (i < card.metas.length) setParts(card.metas[i], parts, card.sign);
      else card.metas.push(card.main.insertBefore(h("div", { class: "meta" }, parts.map(partNode)), card.note || card.more));
    });
  }
  if (!samePair(o.sign, m.sign)) patchSign(card, m.sign);
  if (o.note !== m.note) {
    if (!m.note) {
      card.note?.remove();
      card.note = null;
    } else if (card.note) {
      setText(card.note, m.note);
    } else {
      card.note = card.main.insertBefore(h("div", { class: "note" }, m.note), card.more);
    }
  }
  patchConns(card, o.conns, m.conns, o.cut === true, m.cut === true);
  if (card.more && card.el.classList.contains("open") !== m.open) {
    card.el.classList.toggle("open", m.open);
    card.more.setAttribute("aria-expanded", String(m.open));
  }
  patchAction(card.button, o.action, m.action);
}

// Where a path or a host name may break: a <wbr> after each backslash or slash of a path and
// after each dot of a host name or address. Between two such points the text stays whole: each
// run of spaces or hyphens stands together with the character after it in an element whose
// white-space allows no break (class keep), so that a line breaks neither at a space nor after
// a hyphen. A part too wide for a line by itself still breaks where it must (overflow-wrap).
// The text itself stays exactly the one the server sent, for whatever reads it: search,
// copying, dragging, screen readers.
// The parts of a text: plain runs (strings), kept runs ([text]) and break points (null).
function breakParts(t, pieces, breakAfter) {
  const parts = [];
  let run = "";
  let at = 0;
  for (const m of t.matchAll(pieces)) {
    run += t.slice(at, m.index);
    at = m.index + m[0].length;
    if (m[1]) {
      if (run) parts.push(run);
      parts.push([m[1]]);
      if (breakAfter.test(m[1])) parts.push(null);
    } else {
      parts.push(run + m[0], null);
    }
    run = "";
  }
  run += t.slice(at);
  if (run || !parts.length) parts.push(run);
  return parts;
}
function pathParts(t) {
  return breakParts(t, /([ -]+[^ -]?)|[\\/]/gu, /[\\/]$/u);
}
function hostParts(t) {
  return breakParts(t, /(-+[^-]?)|\./gu, /\.$/u);
}

function partNode(p) {
  if (p === null) return document.createElement("wbr");
  return typeof p === "string" ? document.createTextNode(p) : h("span", { class: "keep" }, p[0]);
}

// Makes el show parts, up to stop (the signature that follows a line's text) when stop stands
// in el. A node that already shows its part stays and has at most its text patched; only
// parts that differ in kind are put in anew.
function setParts(el, parts, stop) {
  const end = stop && stop.parentNode === el ? stop : null;
  let node = el.firstChild === end ? null : el.firstChild;
  const next = (n) => (n.nextSibling === end ? null : n.nextSibling);
  for (const p of parts) {
    const kind = p === null ? "WBR" : typeof p === "string" ? "#text" : "SPAN";
    if (node && node.nodeName === kind) {
      if (kind === "#text") setData(node, p);
      else if (kind === "SPAN") setData(node.firstChild, p[0]);
      node = next(node);
    } else {
      el.insertBefore(partNode(p), node || end);
    }
  }
  while (node) {
    const gone = node;
    node = next(gone);
    gone.remove();
  }
}

function samePair(x, y) {
  return x === y || (!x && !y) || (!!x && !!y && x[0] === y[0] && x[1] === y[1]);
}

// A text node's text, set only when it differs.
function setData(node, t) {
  if (node.data !== t) node.data = t;
}

function patchSign(card, now) {
  if (!now) {
    card.sign?.remove();
    card.sign = null;
    return;
  }
  if (!card.sign) card.sign = card.metas[0].appendChild(h("span", null, ""));
  setAttr(card.sign, "class", "sign " + now[1]);
  setText(card.sign, now[0]);
}

function patchBadges(card, now) {
  const spans = [...card.line.children].slice(1);
  now.forEach(([t, c], i) => {
    if (i >= spans.length) {
      card.line.append(badge(t, c));
      return;
    }
    setAttr(spans[i], "class", c ? "badge " + c : "badge");
    setText(spans[i], t);
  });
  for (const b of spans.slice(now.length)) b.remove();
}

// Lists of n endpoints with empty texts, one made per length and copied.
const connLists = new Map();
function connList(n) {
  if (!connLists.has(n)) connLists.set(n, h("ul", { class: "conns" }, Array.from({ length: n }, () => h("li", null, ""))));
  return connLists.get(n).cloneNode(true);
}

function patchConns(card, was, now, wasCut, cut) {
  if (!now) {
    if (card.more) {
      card.more.nextSibling.remove();
      card.more.remove();
      card.more = card.conns = null;
    }
    return;
  }
  if (!card.more) {
    const [more, det] = moreParts();
    card.main.append(more, det);
    card.more = more;
    card.conns = det.firstChild.firstChild;
    was = null;
  }
  if (!was || was.length !== now.length || wasCut !== cut) {
    card.more.firstChild.data = now.length + " " + (now.length === 1 ? "Verbindung" : "Verbindungen") +
      (cut ? " gekappt" : "") + " ";
  }
  if (samePairs(was, now)) return;
  let ul = card.conns;
  if (!ul.firstChild) {
    const full = connList(now.length);
    ul.replaceWith(full);
    card.conns = ul = full;
  }
  while (ul.children.length > now.length) ul.lastChild.remove();
  while (ul.children.length < now.length) ul.append(h("li", null, ""));
  let li = ul.firstChild;
  for (const [endpoint, host] of now) {
    // The endpoint, then the host name's line when it has one.
    const line = li.lastChild?.className === "h" ? li.lastChild : null;
    setParts(li, hostParts(endpoint), line);
    if (!host) line?.remove();
    else if (line) setParts(line, hostParts(host));
    else li.append(h("span", { class: "h" }, hostParts(host).map(partNode)));
    li = li.nextSibling;
  }
}

function patchAction(button, was, now) {
  if (was.kind !== now.kind) button.className = "btn " + now.kind;
  if (was.text !== now.text) button.textContent = now.text;
  if (was.disabled !== now.disabled) button.disabled = now.disabled;
  if (was.title !== now.title) {
    if (now.title === undefined) button.removeAttribute("title");
    else button.setAttribute("title", now.title);
  }
}

// Makes list hold exactly nodes, in this order, with the fewest moves: the longest run of
// nodes that already stand in the wanted order stays, every other node is put in place. Nodes
// in order are not touched at all; a node that moves keeps its focus and its running motion.
// Only this function changes the children of a list, so the nodes it put in last are what the
// list holds.
const listShows = new WeakMap();
function showNodes(list, nodes) {
  const was = listShows.get(list);
  listShows.set(list, nodes);
  if (was && was.length === nodes.length && list.childNodes.length === nodes.length &&
      was.every((n, i) => n === nodes[i])) return;
  const want = new Map(nodes.map((n, i) => [n, i]));
  for (const n of [...list.childNodes]) if (!want.has(n)) n.remove();
  const stay = longestRising([...list.childNodes].map((n) => want.get(n)));
  let next = null;
  for (let i = nodes.length - 1; i >= 0; i--) {
    const n = nodes[i];
    if (!stay.has(i)) {
      if (n.parentNode === list && list.moveBefore) list.moveBefore(n, next);
      else list.insertBefore(n, next);
    }
    next = n;
  }
}

// The members of one longest strictly rising subsequence of xs.
function longestRising(xs) {
  const tails = []; // tails[k]: index in xs of the last member of the best run of length k + 1
  const prev = new Array(xs.length);
  for (let i = 0; i < xs.length; i++) {
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (xs[tails[mid]] < xs[i]) lo = mid + 1;
      else hi = mid;
    }
    prev[i] = lo ? tails[lo - 1] : -1;
    tails[lo] = i;
  }
  const run = new Set();
  for (let i = tails.length ? tails[tails.length - 1] : -1; i >= 0; i = prev[i]) run.add(xs[i]);
  return run;
}

// One handler for every card of every view: the expand link folds, the action button acts.
function onCardClick(ev) {
  const el = ev.target.closest(".card");
  const card = el && cardOf.get(el);
  if (!card) return;
  if (card.more && card.more.contains(ev.target)) {
    const opened = el.classList.toggle("open");
    card.more.setAttribute("aria-expanded", String(opened));
    card.view.onToggle(card.key, opened);
  } else if (card.button.contains(ev.target)) {
    card.model.action.run();
  }
}

// The unfold arrow, parsed once and copied for every card.
let chevronTemplate = null;
function chevron() {
  if (!chevronTemplate) chevronTemplate = h("span", { html: CHEV });
  return chevronTemplate.cloneNode(true);
}

function badge(t, c) {
  return h("span", { class: c ? "badge " + c : "badge" }, t);
}

// Paints the avatar tile el for a name. Equal names always give equal tiles: the hue is a hash
// of the name's characters.
function avatar(el, name) {
  const s = String(name || "");
  let x = 0;
  for (const ch of s) x = (x * 31 + ch.charCodeAt(0)) % 360;
  const stem = s.replace(/\.exe$/i, "");
  el.textContent = stem ? stem[0] : "?";
  el.style.backgroundImage =
    "linear-gradient(135deg, hsl(" + x + ", 72%, 56%), hsl(" + ((x + 38) % 360) + ", 70%, 44%))";
  return el;
}
