// A small stand-in for the main page's window, enough to run the bridge script in Node:
// elements with the few members the script touches, event listeners, a hand-driven clock
// for Date.now and the timers, and a scriptable ShellIpc that records every command.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const PAGES = path.join(__dirname, '..', '..', 'pages');

// Objects made inside the page's realm, as plain objects of this one (for deepEqual).
function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

class FakeEvents {
  constructor() { this.listeners = {}; }
  addEventListener(type, fn) { (this.listeners[type] = this.listeners[type] || []).push(fn); }
  removeEventListener(type, fn) {
    this.listeners[type] = (this.listeners[type] || []).filter((f) => f !== fn);
  }
  dispatchEvent(event) {
    for (const fn of (this.listeners[event.type] || []).slice()) fn(event);
    return true;
  }
}

class FakeElement extends FakeEvents {
  constructor(tag) {
    super();
    this.tagName = tag.toUpperCase();
    this.children = [];
    this.style = {};
    this.textContent = '';
    this.value = '';
    this.selectionStart = 0;
    this.selectionEnd = 0;
    this.parent = null;
  }
  appendChild(child) { child.parent = this; this.children.push(child); return child; }
  remove() {
    if (this.parent) this.parent.children = this.parent.children.filter((c) => c !== this);
    this.parent = null;
  }
  focus() { this.ownerDocument.activeElement = this; }
  select() { this.selectionStart = 0; this.selectionEnd = this.value.length; }
}

// A frame of another origin, showing the page at `src`: reading its document throws, posted
// messages are recorded.
function crossOriginFrame(src) {
  const frame = new FakeElement('iframe');
  frame.src = src;
  frame.posted = [];
  frame.contentWindow = { postMessage: (data, target) => frame.posted.push([plain(data), target]) };
  Object.defineProperty(frame, 'contentDocument', {
    get() { throw new Error('SecurityError: another origin'); }
  });
  return frame;
}

class Clock {
  constructor(start) { this.now = start; this.timers = []; this.nextId = 1; }
  set(fn, ms, every) {
    const id = this.nextId++;
    this.timers.push({ id, fn, at: this.now + ms, every });
    return id;
  }
  clear(id) { this.timers = this.timers.filter((t) => t.id !== id); }
  // Moves time on, running every timer that falls due, in order.
  advance(ms) {
    const end = this.now + ms;
    for (;;) {
      const due = this.timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      this.now = due.at;
      if (due.every) due.at += due.every; else this.clear(due.id);
      due.fn();
    }
    this.now = end;
  }
}

// Settles every promise callback queued so far (and those they queue in turn).
function flush() {
  return new Promise((resolve) => setImmediate(resolve));
}

// Loads deskhost-bridge.js, after the shared helpers and the selection script it uses, into a
// fresh page. `answers` maps command names to results (a
// function of the arguments, or a value); a command without an answer resolves to null.
// `shell: false` loads the page without ShellIpc.
function loadBridge({ answers = {}, shell = true, globals = {} } = {}) {
  const clock = new Clock(1_000_000);
  const calls = [];
  const consoleLines = [];
  const document = new FakeEvents();
  const elements = {};
  document.head = new FakeElement('head');
  document.body = new FakeElement('body');
  document.activeElement = document.body;
  document.frames = [];
  document.createElement = (tag) => {
    const el = new FakeElement(tag);
    el.ownerDocument = document;
    return el;
  };
  document.getElementById = (id) => elements[id] || null;
  document.getElementsByTagName = (tag) => (tag === 'iframe' ? document.frames : []);

  const window = new FakeEvents();
  window.selection = '';
  window.getSelection = () => ({ toString: () => window.selection });
  window.location = { reloads: 0, reload() { this.reloads++; } };
  window.jsCallHandlers = [];
  if (shell) {
    window.ShellIpc = {
      core: {
        invoke(command, args) {
          calls.push([command, plain(args)]);
          const answer = answers[command];
          if (answer instanceof Error) return Promise.reject(answer);
          return Promise.resolve(typeof answer === 'function' ? answer(args) : (answer ?? null));
        }
      },
      event: {
        listen(name, handler) {
          window.jsCallHandlers.push([name, handler]);
          return Promise.resolve(1);
        }
      }
    };
  }
  Object.assign(window, globals);

  const searchInput = document.createElement('input');
  elements.searchInput = searchInput;

  // The window is the scripts' global object, as in the page.
  const context = Object.assign(window, {
    window,
    document,
    Event: class { constructor(type) { this.type = type; } },
    Date: { now: () => clock.now },
    setTimeout: (fn, ms) => clock.set(fn, ms, 0),
    clearTimeout: (id) => clock.clear(id),
    setInterval: (fn, ms) => clock.set(fn, ms, ms),
    console: {
      log: (...a) => consoleLines.push(a),
      warn: (...a) => consoleLines.push(a),
      error: (...a) => consoleLines.push(a)
    }
  });
  vm.createContext(context);
  // As index.html loads them: the shared helpers, the selection script, then the bridge.
  for (const name of ['base.js', 'selection.js', 'deskhost-bridge.js']) {
    vm.runInContext(fs.readFileSync(path.join(PAGES, name), 'utf8'), context, { filename: name });
  }

  return {
    window,
    document,
    clock,
    calls,
    consoleLines,
    searchInput,
    commands: () => calls.map((c) => c[0]),
    // Sends a key event to the document's listeners; returns what the listeners did to it.
    key(type, key, mods = {}) {
      const event = {
        type,
        key,
        ctrlKey: !!mods.ctrl,
        metaKey: !!mods.meta,
        shiftKey: !!mods.shift,
        altKey: !!mods.alt,
        repeat: !!mods.repeat,
        prevented: false,
        stopped: false,
        preventDefault() { this.prevented = true; },
        stopPropagation() { this.stopped = true; }
      };
      document.dispatchEvent(event);
      return event;
    },
    // A message event; `from` is the sending frame (its window becomes the event's source).
    message(data, origin, from) {
      window.dispatchEvent({ type: 'message', data, origin, source: from ? from.contentWindow : null });
    },
    // The keyboard focus moves into the frame (null: back to the page's body).
    focus(frame) {
      document.activeElement = frame || document.body;
    },
    jsCall(payload) {
      for (const [name, handler] of window.jsCallHandlers) {
        if (name === 'js_call') handler({ event: 'js_call', id: 1, payload });
      }
    },
    // An entry frame; each has a dictionary (a host) of its own unless `src` says otherwise.
    addFrame(src = 'mdx://dict' + (document.frames.length + 1) + '/entry/x?idx=0') {
      const frame = crossOriginFrame(src);
      document.frames.push(frame);
      return frame;
    }
  };
}

module.exports = { loadBridge, flush, plain, FakeEvents, Clock };
