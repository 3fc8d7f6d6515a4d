// pages/selection.js in an entry page (a frame: its window has a parent of its own) and in the
// main page, against a small fake document and window with a hand-set clock.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const SCRIPT = fs.readFileSync(path.join(__dirname, '..', '..', 'pages', 'selection.js'), 'utf8');

function page({ framed = true } = {}) {
  const env = { now: 10000, posted: [], doc: {}, win: {}, selection: '', active: null };
  const document = {
    get activeElement() { return env.active; },
    addEventListener(type, fn, capture) { (env.doc[type] ||= []).push({ fn, capture }); },
  };
  const window = {
    getSelection() {
      if (env.selection === null) throw new Error('no selection');
      return { toString() { return env.selection; } };
    },
    addEventListener(type, fn) { (env.win[type] ||= []).push(fn); },
  };
  window.parent = framed ? {
    postMessage(data, origin) {
      if (env.postThrows) throw new Error('gone');
      env.posted.push({ data, origin });
    },
  } : window;
  new Function('window', 'document', 'Date', SCRIPT)(window, document, { now: () => env.now });
  env.window = window;
  env.down = (key, mods = {}) => (env.doc.keydown || []).forEach((l) => l.fn({
    key, altKey: !!mods.alt, shiftKey: !!mods.shift, repeat: !!mods.repeat }));
  env.up = (key) => (env.doc.keyup || []).forEach((l) => l.fn({ key }));
  env.press = (key, mods) => { env.down(key, mods); env.up(key); };
  env.ctrlAt = (t) => { env.now = t; env.press('Control'); };
  // A message from the main page (the frame's parent) unless another sender is given.
  env.message = (data, source = window.parent) => (env.win.message || []).forEach((fn) => fn({ data, source }));
  return env;
}

const hotkey = (text, nonce) =>
  ({ data: nonce === undefined ? { type: 'quillory-hotkey-selection', text } : { type: 'quillory-hotkey-selection', text, nonce },
     origin: '*' });

test('an entry page listens to keys in the capture phase', () => {
  const p = page();
  assert.deepEqual(p.doc.keydown.map((l) => l.capture), [true]);
  assert.deepEqual(p.doc.keyup.map((l) => l.capture), [true]);
});

test('two Control presses within 400 ms send the trimmed selection once', () => {
  const p = page();
  p.selection = '  word \n';
  p.ctrlAt(10000);
  p.ctrlAt(10400);
  assert.deepEqual(p.posted, [hotkey('word')]);
});

test('too slow, or nothing selected, sends nothing', () => {
  const slow = page();
  slow.selection = 'word';
  slow.ctrlAt(10000);
  slow.ctrlAt(10401);
  assert.deepEqual(slow.posted, []);
  const blank = page();
  blank.selection = ' \t ';
  blank.ctrlAt(10000);
  blank.ctrlAt(10100);
  assert.deepEqual(blank.posted, []);
});

test('Control, C, Control does not count', () => {
  const p = page();
  p.selection = 'word';
  p.ctrlAt(10000);
  p.press('c');
  p.ctrlAt(10100);
  assert.deepEqual(p.posted, []);
});

test('an auto-repeat resets the pair, and a held Control counts once', () => {
  const repeated = page();
  repeated.selection = 'word';
  repeated.now = 10000;
  repeated.down('Control');
  repeated.down('Control', { repeat: true });
  repeated.up('Control');
  repeated.ctrlAt(10100);
  assert.deepEqual(repeated.posted, []);

  const held = page();
  held.selection = 'word';
  held.now = 10000;
  held.down('Control');
  held.now = 10100;
  held.down('Control');
  held.up('Control');
  assert.deepEqual(held.posted, []);
  held.ctrlAt(10200);
  assert.deepEqual(held.posted, [hotkey('word')]);
});

test('Shift+Control and Alt+Control reset the count', () => {
  for (const mods of [{ shift: true }, { alt: true }]) {
    const p = page();
    p.selection = 'word';
    p.ctrlAt(10000);
    p.now = 10050;
    p.press('Control', mods);
    p.ctrlAt(10100);
    assert.deepEqual(p.posted, [], JSON.stringify(mods));
  }
});

test('a third press after a fired pair starts a new pair', () => {
  const p = page();
  p.selection = 'word';
  p.ctrlAt(10000);
  p.ctrlAt(10100);
  p.ctrlAt(10200);
  assert.deepEqual(p.posted, [hotkey('word')]);
  p.ctrlAt(10300);
  assert.deepEqual(p.posted, [hotkey('word'), hotkey('word')]);
});

test('a focused text field gives its selected part; an empty part falls back to the page', () => {
  const p = page();
  p.selection = 'page';
  p.active = { tagName: 'INPUT', value: 'hello world', selectionStart: 6, selectionEnd: 11 };
  p.message({ type: 'quillory-get-selection' });
  p.active = { tagName: 'TEXTAREA', value: 'abc', selectionStart: null, selectionEnd: 2 };
  p.message({ type: 'quillory-get-selection' });
  p.active = { tagName: 'INPUT', selectionStart: 1, selectionEnd: 1 };
  p.message({ type: 'quillory-get-selection' });
  p.active = { tagName: 'DIV', value: 'abc', selectionStart: 0, selectionEnd: 2 };
  p.message({ type: 'quillory-get-selection' });
  assert.deepEqual(p.posted.map((m) => m.data.text), ['world', 'ab', 'page', 'page']);
});

test('the plain selection request is answered untrimmed, possibly empty, with its number', () => {
  const p = page();
  p.selection = ' a ';
  p.message({ type: 'quillory-get-selection', nonce: 1 });
  p.selection = '';
  p.message({ type: 'quillory-get-selection', nonce: 2 });
  p.selection = null;  // reading the selection throws
  p.message({ type: 'quillory-get-selection', nonce: 3 });
  assert.deepEqual(p.posted, [
    { data: { type: 'quillory-selection', text: ' a ', nonce: 1 }, origin: '*' },
    { data: { type: 'quillory-selection', text: '', nonce: 2 }, origin: '*' },
    { data: { type: 'quillory-selection', text: '', nonce: 3 }, origin: '*' },
  ]);
});

test('the hot-key request is answered only with a non-empty trimmed selection, with its number', () => {
  const p = page();
  p.selection = ' a ';
  p.message({ type: 'quillory-hotkey-selection-request', nonce: 7 });
  p.selection = '  ';
  p.message({ type: 'quillory-hotkey-selection-request', nonce: 8 });
  assert.deepEqual(p.posted, [hotkey('a', 7)]);
});

test('requests of another frame than the main page are not answered', () => {
  const p = page();
  p.selection = 'secret';
  const sibling = { postMessage() {} };
  for (const type of ['quillory-get-selection', 'quillory-hotkey-selection-request']) {
    p.message({ type, nonce: 1 }, sibling);
    p.message({ type, nonce: 1 }, null);
  }
  assert.deepEqual(p.posted, []);
});

test('other data is ignored, and a failing post is swallowed', () => {
  const p = page();
  p.selection = 'a';
  for (const data of ['calcHeight', null, undefined, 7, {}, { type: 'other' }, { text: 'x' }]) p.message(data);
  assert.deepEqual(p.posted, []);
  p.postThrows = true;
  p.message({ type: 'quillory-get-selection' });
  p.ctrlAt(10000);
  p.ctrlAt(10100);
});

test('the main page gets SelectionLookup and no listener of the entry pages', () => {
  const p = page({ framed: false });
  assert.equal(p.doc.keydown, undefined);
  assert.equal(p.win.message, undefined);
  const lookup = p.window.SelectionLookup;
  assert.ok(Object.isFrozen(lookup));

  const doubles = [];
  const doc = { listeners: {}, addEventListener(type, fn, capture) { this.listeners[type] = { fn, capture }; } };
  lookup.watchDoubleControl(doc, () => doubles.push(p.now));
  assert.equal(doc.listeners.keydown.capture, true);
  const ctrl = (t) => {
    p.now = t;
    doc.listeners.keydown.fn({ key: 'Control' });
    doc.listeners.keyup.fn({ key: 'Control' });
  };
  ctrl(10000);
  ctrl(10300);
  ctrl(10800);
  assert.deepEqual(doubles, [10300]);

  assert.equal(lookup.fieldSelection({ activeElement: null }), '');
  assert.equal(lookup.fieldSelection({ activeElement: { tagName: 'INPUT', value: ' ab ', selectionStart: 0, selectionEnd: 3 } }), ' ab');
  p.selection = ' page ';
  assert.equal(lookup.windowSelection(p.window), ' page ');
});
