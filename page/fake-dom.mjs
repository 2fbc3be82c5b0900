// A small stand-in for the browser's document, as much of it as cards.js uses, so that the card
// view runs under node. The browser suite (tests/browser) shows the page itself in Chromium; this
// only has to keep the tree and the attributes as the DOM does.
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";

export class Node {
  constructor() {
    this.parentNode = null;
    this.childNodes = [];
  }

  get firstChild() { return this.childNodes[0] ?? null; }
  get lastChild() { return this.childNodes.at(-1) ?? null; }
  get nextSibling() {
    const p = this.parentNode;
    return p ? p.childNodes[p.childNodes.indexOf(this) + 1] ?? null : null;
  }

  get textContent() { return this.childNodes.map((c) => c.textContent).join(""); }
  set textContent(t) {
    for (const c of this.childNodes) c.parentNode = null;
    this.childNodes = [];
    if (String(t) !== "") this.append(String(t));
  }

  append(...nodes) {
    for (const n of nodes) this.insertBefore(n instanceof Node ? n : new Text(String(n)), null);
  }
  appendChild(n) { return this.insertBefore(n, null); }

  // As in the DOM: a node that stands elsewhere is taken out there first.
  insertBefore(n, ref) {
    if (ref && ref.parentNode !== this) throw new Error("insertBefore: the reference is no child");
    if (n === ref) return n;
    for (let p = this; p; p = p.parentNode) if (p === n) throw new Error("insertBefore: a node into itself");
    n.remove();
    const at = ref ? this.childNodes.indexOf(ref) : this.childNodes.length;
    this.childNodes.splice(at, 0, n);
    n.parentNode = this;
    return n;
  }

  remove() {
    const p = this.parentNode;
    if (!p) return;
    p.childNodes.splice(p.childNodes.indexOf(this), 1);
    this.parentNode = null;
  }

  replaceWith(n) {
    const p = this.parentNode;
    if (!p) return;
    p.insertBefore(n, this);
    this.remove();
  }

  contains(n) {
    for (let x = n; x; x = x.parentNode) if (x === this) return true;
    return false;
  }
}

export class Text extends Node {
  constructor(data) {
    super();
    this.data = data;
  }
  get nodeName() { return "#text"; }
  get textContent() { return this.data; }
  set textContent(t) { this.data = String(t); }
  cloneNode() { return new Text(this.data); }
  describe() { return this.data === "" ? "" : JSON.stringify(this.data); }
}

// Markup given through innerHTML, kept as it was written (the page gives only its own).
class Markup extends Node {
  constructor(markup) {
    super();
    this.markup = markup;
  }
  get textContent() { return ""; }
  cloneNode() { return new Markup(this.markup); }
  describe() { return this.markup; }
}

export class Element extends Node {
  constructor(tag) {
    super();
    this.tagName = tag.toUpperCase();
    this.attributes = new Map();
    this.style = {};
    this.listeners = [];
    const el = this;
    this.classList = {
      contains: (c) => el.className.split(" ").includes(c),
      toggle(c, force) {
        const on = force === undefined ? !this.contains(c) : !!force;
        const rest = el.className.split(" ").filter((x) => x && x !== c);
        el.className = (on ? [...rest, c] : rest).join(" ");
        return on;
      },
    };
  }

  get nodeName() { return this.tagName; }
  get className() { return this.attributes.get("class") ?? ""; }
  set className(v) { this.attributes.set("class", String(v)); }
  get disabled() { return this.attributes.has("disabled"); }
  set disabled(v) {
    if (v) this.attributes.set("disabled", "");
    else this.attributes.delete("disabled");
  }
  set innerHTML(markup) {
    this.textContent = "";
    this.append(new Markup(markup));
  }

  getAttribute(name) { return this.attributes.get(name) ?? null; }
  setAttribute(name, v) { this.attributes.set(name, String(v)); }
  removeAttribute(name) { this.attributes.delete(name); }
  addEventListener(type, fn) { this.listeners.push([type, fn]); }

  get children() { return this.childNodes.filter((c) => c instanceof Element); }

  // Only the selector ".name", enough for the card view's own lookups.
  closest(selector) {
    const c = selector.slice(1);
    for (let x = this; x instanceof Element; x = x.parentNode) if (x.classList.contains(c)) return x;
    return null;
  }

  cloneNode(deep) {
    const copy = new Element(this.tagName);
    copy.attributes = new Map(this.attributes);
    copy.style = { ...this.style };
    if (deep) for (const c of this.childNodes) copy.appendChild(c.cloneNode(true));
    return copy;
  }

  // The element as text, attributes sorted and empty texts left out: two elements that show the
  // same give the same text.
  describe() {
    const attrs = [...this.attributes].filter(([k, v]) => k !== "class" || v !== "").sort();
    const style = Object.entries(this.style).sort().map(([k, v]) => `${k}:${v}`).join(";");
    if (style) attrs.push(["style", style]);
    const open = [this.tagName.toLowerCase(), ...attrs.map(([k, v]) => `${k}=${JSON.stringify(v)}`)];
    return `<${open.join(" ")}>${this.childNodes.map((c) => c.describe()).join("")}</>`;
  }
}

// Runs the page's scripts, in order, as the browser runs its classic scripts: one global scope,
// whose declarations the returned function reads by name.
export function loadScripts(names, { innerHeight = 800 } = {}) {
  const document = {
    createElement: (tag) => new Element(tag),
    createTextNode: (data) => new Text(data),
  };
  const context = vm.createContext({ document, window: { innerHeight }, Node });
  const dir = path.dirname(new URL(import.meta.url).pathname);
  for (const name of names) {
    vm.runInContext(fs.readFileSync(path.join(dir, name), "utf8"), context, { filename: name });
  }
  return (expression) => vm.runInContext(expression, context);
}
