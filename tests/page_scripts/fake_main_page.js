// The main page (pages/index.html with the views' scripts it loads) in Node: a small element
// tree parsed from index.html, with the members the scripts touch (classes, styles, simple
// selectors, events, the inline handlers run in the page), a hand-driven clock for the timers
// and a scriptable deskhost that records every command. The bridge itself is not loaded; its
// own tests are in bridge.test.js.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { plain, FakeEvents, Clock, flush } = require('./fake_page');

const PAGES = path.join(__dirname, '..', '..', 'pages');
const VOID_TAGS = new Set(['meta', 'link', 'input', 'img', 'br', 'hr']);

class ClassList {
  constructor(element) { this.element = element; }
  get names() { return this.element.className.split(/\s+/).filter(Boolean); }
  contains(name) { return this.names.includes(name); }
  add(name) { if (!this.contains(name)) this.element.className = this.names.concat(name).join(' '); }
  remove(name) { this.element.className = this.names.filter((n) => n !== name).join(' '); }
  toggle(name, force) {
    const on = force === undefined ? !this.contains(name) : !!force;
    if (on) this.add(name); else this.remove(name);
    return on;
  }
}

// One compound selector: tag, #id, .class, [attr] and [attr="value"] parts, e.g. input[name="x"].
function parseSelector(selector) {
  const parts = { classes: [], attrs: [] };
  const re = /^([a-zA-Z][\w-]*)|#([\w-]+)|\.([\w-]+)|\[([\w-]+)(?:="([^"]*)")?\]/g;
  let match;
  let consumed = 0;
  while ((match = re.exec(selector)) !== null && match.index === consumed) {
    consumed += match[0].length;
    if (match[1]) parts.tag = match[1].toUpperCase();
    if (match[2]) parts.id = match[2];
    if (match[3]) parts.classes.push(match[3]);
    if (match[4]) parts.attrs.push([match[4], match[5]]);
  }
  if (consumed !== selector.length) throw new Error('selector not supported here: ' + selector);
  return parts;
}

function matches(element, parts) {
  if (parts.tag && element.tagName !== parts.tag) return false;
  if (parts.id && element.id !== parts.id) return false;
  if (!parts.classes.every((c) => element.classList.contains(c))) return false;
  return parts.attrs.every(([name, value]) =>
    value === undefined ? element.getAttribute(name) !== null : element.getAttribute(name) === value);
}

class FakeElement extends FakeEvents {
  constructor(document, tag) {
    super();
    this.ownerDocument = document;
    this.tagName = tag.toUpperCase();
    this.children = [];
    this.parentNode = null;
    this.attributes = {};
    this.style = {};
    this.text = '';
    this.value = '';
    this.checked = false;
    this.classList = new ClassList(this);
    // Geometry, as a test sets it: there is no layout here.
    this.clientHeight = 0;
    this.rectTop = 0;
  }
  getBoundingClientRect() { return { top: this.rectTop, bottom: this.rectTop, height: this.clientHeight, left: 0, right: 0 }; }
  get id() { return this.attributes.id || ''; }
  set id(value) { this.attributes.id = String(value); }
  get className() { return this.attributes.class || ''; }
  set className(value) { this.attributes.class = String(value); }
  get type() { return this.attributes.type || ''; }
  set type(value) { this.attributes.type = String(value); }
  get name() { return this.attributes.name || ''; }
  get title() { return this.attributes.title || ''; }
  set title(value) { this.attributes.title = String(value); }
  get placeholder() { return this.attributes.placeholder || ''; }
  set placeholder(value) { this.attributes.placeholder = String(value); }
  get textContent() { return this.text + this.children.map((c) => c.textContent).join(''); }
  set textContent(value) {
    while (this.children.length) this.removeChild(this.children[this.children.length - 1]);
    this.text = String(value);
    this.markup = '';
  }
  // Markup is kept as it was given (the page only ever puts the backend's HTML there).
  get innerHTML() { return this.markup || ''; }
  set innerHTML(value) {
    this.textContent = '';
    this.markup = String(value);
  }
  select() { this.selection = [0, this.value.length]; }
  getAttribute(name) { return name in this.attributes ? this.attributes[name] : null; }
  setAttribute(name, value) { this.attributes[name] = String(value); }
  removeAttribute(name) { delete this.attributes[name]; }
  get firstChild() { return this.children[0] || null; }
  appendChild(child) { return this.insertBefore(child, null); }
  insertBefore(child, before) {
    if (child.isFragment) {
      for (const c of child.children.slice()) this.insertBefore(c, before);
      return child;
    }
    if (child.parentNode) child.parentNode.removeChild(child);
    const at = before ? this.children.indexOf(before) : this.children.length;
    this.children.splice(at, 0, child);
    child.parentNode = this;
    this.ownerDocument.ranges.forEach((range) => range.inserted(this, at));
    return child;
  }
  removeChild(child) {
    const at = this.children.indexOf(child);
    this.children.splice(at, 1);
    this.ownerDocument.ranges.forEach((range) => range.removed(this, at, child));
    child.parentNode = null;
    return child;
  }
  replaceChild(child, old) {
    this.insertBefore(child, old);
    return this.removeChild(old);
  }
  contains(node) {
    for (let e = node; e; e = e.parentNode) if (e === this) return true;
    return false;
  }
  // A shallow copy: the tag and its attributes, without children or listeners.
  cloneNode() {
    const copy = new FakeElement(this.ownerDocument, this.tagName);
    copy.attributes = Object.assign({}, this.attributes);
    return copy;
  }
  get isShownInTree() {
    for (let e = this; e; e = e.parentNode) if (e.style.display === 'none') return false;
    return true;
  }
  descendants() {
    return this.children.flatMap((c) => [c, ...c.descendants()]);
  }
  querySelectorAll(selector) {
    const parts = parseSelector(selector);
    return this.descendants().filter((e) => matches(e, parts));
  }
  querySelector(selector) { return this.querySelectorAll(selector)[0] || null; }
  getElementsByClassName(name) { return this.descendants().filter((e) => e.classList.contains(name)); }
  closest(selector) {
    const parts = parseSelector(selector);
    for (let e = this; e && e.tagName; e = e.parentNode) if (matches(e, parts)) return e;
    return null;
  }
  focus() { this.ownerDocument.activeElement = this; }
  // What a user's action does to the element: its listeners, then its inline handler.
  dispatch(type, init = {}) {
    const event = Object.assign({ type, target: this, preventDefault() {}, stopPropagation() {} }, init);
    for (const fn of (this.listeners[type] || []).slice()) fn(event);
    const inline = this.getAttribute('on' + type);
    if (inline) this.ownerDocument.runInline(inline, this, event);
    return event;
  }
  click() {
    if (this.tagName === 'INPUT' && this.type === 'checkbox') this.checked = !this.checked;
    if (this.tagName === 'INPUT' && this.type === 'radio') {
      for (const other of this.ownerDocument.querySelectorAll(`input[name="${this.name}"]`)) other.checked = false;
      this.checked = true;
    }
    this.dispatch('click');
    if (this.tagName === 'INPUT' && (this.type === 'checkbox' || this.type === 'radio')) this.dispatch('change');
  }
}

// Where a boundary point lies in the tree: the child indices down to its node, then its offset
// (so comparing two as arrays compares the points in document order); null when detached.
function treePosition(node, offset) {
  const path = [offset];
  for (let e = node; e.parentNode; e = e.parentNode) path.unshift(e.parentNode.children.indexOf(e));
  return node.ownerDocument.body.contains(node) ? path : null;
}

function compareBoundaries(a, b) {
  for (let i = 0; i < Math.min(a.length, b.length); i++) if (a[i] !== b[i]) return a[i] - b[i];
  return a.length - b.length;
}

// A live range over elements, as the DOM keeps one: its boundary points follow the tree's
// insertions and removals.
class FakeRange {
  constructor(document, start, end) {
    this.document = document;
    this.start = start;  // [node, offset]
    this.end = end;
  }
  get collapsed() { return this.start[0] === this.end[0] && this.start[1] === this.end[1]; }
  intersectsNode(node) {
    const parent = node.parentNode;
    if (!parent) return false;
    const at = parent.children.indexOf(node);
    const start = treePosition(...this.start);
    const end = treePosition(...this.end);
    return compareBoundaries(treePosition(parent, at), end) < 0 && compareBoundaries(treePosition(parent, at + 1), start) > 0;
  }
  inserted(parent, at) {
    for (const point of [this.start, this.end]) if (point[0] === parent && point[1] > at) point[1]++;
  }
  removed(parent, at, child) {
    for (const point of [this.start, this.end]) {
      if (child.contains(point[0])) { point[0] = parent; point[1] = at; } else if (point[0] === parent && point[1] > at) point[1]--;
    }
  }
}

// The page's selection: none, or one range.
class FakeSelection {
  constructor(document) { this.document = document; }
  get rangeCount() { return this.document.ranges.length; }
  get isCollapsed() { return this.rangeCount === 0 || this.document.ranges[0].collapsed; }
  getRangeAt(i) { return this.document.ranges[i]; }
  removeAllRanges() { this.document.ranges = []; }
  // What a user's drag selects: from before `from` (or the point [node, offset]) to after `to`.
  select(from, to) {
    const point = (node, after) => (Array.isArray(node) ? node.slice()
      : [node.parentNode, node.parentNode.children.indexOf(node) + (after ? 1 : 0)]);
    this.document.ranges = [new FakeRange(this.document, point(from, false), point(to, true))];
  }
}

function decodeEntities(text) {
  return text.replace(/&(amp|lt|gt|quot|#39);/g, (_, name) =>
    ({ amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'" })[name]);
}

// index.html's body as elements (the page files are plain, well-formed HTML).
function parseBody(document, html) {
  const body = html.slice(html.indexOf('<body>') + 6, html.indexOf('</body>'));
  const root = new FakeElement(document, 'body');
  const stack = [root];
  const token = /<!--[\s\S]*?-->|<script[\s\S]*?<\/script>|<\/([a-zA-Z0-9]+)\s*>|<([a-zA-Z0-9]+)((?:\s+[\w-]+(?:="[^"]*")?)*)\s*\/?>|([^<]+)/g;
  let match;
  while ((match = token.exec(body)) !== null) {
    const top = stack[stack.length - 1];
    if (match[1]) {
      stack.pop();
    } else if (match[2]) {
      const element = new FakeElement(document, match[2]);
      const attrs = /([\w-]+)(?:="([^"]*)")?/g;
      let attr;
      while ((attr = attrs.exec(match[3] || '')) !== null) {
        element.attributes[attr[1]] = attr[2] === undefined ? '' : decodeEntities(attr[2]);
      }
      if ('checked' in element.attributes) element.checked = true;
      if ('value' in element.attributes) element.value = element.attributes.value;
      top.appendChild(element);
      if (!VOID_TAGS.has(match[2].toLowerCase())) stack.push(element);
    } else if (match[4] && match[4].trim()) {
      const text = new FakeElement(document, '#text');
      text.text = decodeEntities(match[4].trim());
      top.appendChild(text);
    }
  }
  return root;
}

// The scripts index.html loads, in its order, but the bridge, which the page's own deskhost
// stands in for.
function pageScripts(html) {
  const names = [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
  return names.filter((name) => name !== 'deskhost-bridge.js');
}

// Loads the main page. `answers` maps command names to results (a function of the positional
// arguments, an Error to reject with, or a value); a command without an answer resolves to
// null. `deskhost: false` loads the page without the bridge's object.
function loadMainPage({ answers = {}, deskhost = true } = {}) {
  const clock = new Clock(0);
  const calls = [];
  const window = new FakeEvents();
  const document = new FakeEvents();
  document.ranges = [];
  const selection = new FakeSelection(document);
  window.getSelection = () => selection;
  document.createElement = (tag) => new FakeElement(document, tag);
  document.createDocumentFragment = () => {
    const fragment = new FakeElement(document, '#fragment');
    fragment.isFragment = true;
    return fragment;
  };
  const html = fs.readFileSync(path.join(PAGES, 'index.html'), 'utf8');
  document.body = parseBody(document, html);
  document.activeElement = document.body;
  document.getElementById = (id) => document.body.descendants().find((e) => e.id === id) || null;
  document.querySelectorAll = (s) => document.body.querySelectorAll(s);
  document.querySelector = (s) => document.body.querySelector(s);
  document.getElementsByClassName = (n) => document.body.getElementsByClassName(n);
  document.getElementsByTagName = (tag) => document.body.querySelectorAll(tag);

  if (deskhost) {
    window.deskhost = {
      api: new Proxy({}, {
        get(_, command) {
          return (...args) => {
            calls.push([command, plain(args)]);
            const answer = answers[command];
            if (answer instanceof Error) return Promise.reject(answer);
            return Promise.resolve(typeof answer === 'function' ? answer(...args) : (answer ?? null));
          };
        }
      })
    };
  }
  const consoleLines = [];
  const context = vm.createContext(Object.assign(window, {
    window,
    document,
    Date: { now: () => clock.now },
    setTimeout: (fn, ms) => clock.set(fn, ms, 0),
    clearTimeout: (id) => clock.clear(id),
    console: {
      log: (...a) => consoleLines.push(a),
      warn: (...a) => consoleLines.push(a),
      error: (...a) => consoleLines.push(a)
    }
  }));
  document.runInline = (code, element, event) =>
    vm.runInContext('(function (event) {\n' + code + '\n})', context).call(element, event);
  for (const name of pageScripts(html)) {
    vm.runInContext(fs.readFileSync(path.join(PAGES, name), 'utf8'), context, { filename: name });
  }

  const byId = (id) => document.getElementById(id);
  // The result list's view, tall enough for every row of a short list (54 rows of 46 px
  // built).
  byId('resultList').parentNode.clientHeight = 2000;
  return {
    window,
    document,
    clock,
    calls,
    consoleLines,
    byId,
    commands: () => calls.map((c) => c[0]),
    // A page function as the backend's js_call applies it.
    jsCall: (fn, ...args) => window[fn](...args),
    // Types into a text field (as the user does: value, then the input event).
    type(id, text) {
      const field = byId(id);
      field.value = text;
      field.dispatch('input');
      field.dispatch('keyup', { key: text.slice(-1) });
    },
    // A key pressed and released in an element.
    pressKey(id, key) {
      byId(id).dispatch('keydown', { key });
      byId(id).dispatch('keyup', { key });
    },
    // A key-down that reaches the document's listeners in the order they were added (the
    // capture listener first), until one stops it.
    keyDownOnDocument(key) {
      let stopped = false;
      const event = { type: 'keydown', key, preventDefault() {}, stopPropagation() { stopped = true; } };
      for (const fn of (document.listeners.keydown || []).slice()) {
        if (stopped) break;
        fn(event);
      }
      return event;
    },
    // The buttons and other elements whose own text is `text`.
    byText(text) { return document.body.descendants().filter((e) => e.textContent === text && e.tagName !== '#TEXT'); }
  };
}

module.exports = { loadMainPage, flush };
