// The entry area's frames in the stand-in main page: what an entry page's messages may make the
// main page do (a search, the picture viewer). The real window proves the same with hostile
// dictionaries (tests/e2e/test_hostile_pages.py); these cover the rule's edges and its clock.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadMainPage } = require('./fake_main_page');

const ENTRY = 'mdx://localhost';  // the protocol base
// Each dictionary's entry pages under an origin of their own.
const FIRST = 'mdx://5e1c59aa6a65be51dfee163f138632e5';
const SECOND = 'mdx://141d852966684a423e858dc2dfaa9f9b';
const ORIGINS = { 'dict-iframe-0': FIRST, 'dict-iframe-1': SECOND };

// The main page showing two entries, each frame with a window of its own.
function pageWithEntries() {
  const page = loadMainPage();
  page.window.ENTRY_ORIGIN = ENTRY;  // what the bridge sets from the backend
  page.jsCall('setContent', [{ dict_name: '甲', url: FIRST + '/entry/a?idx=0' },
                             { dict_name: '乙', url: SECOND + '/entry/b?idx=0' }]);
  const frames = page.byId('contentArea').querySelectorAll('iframe');
  for (const frame of frames) frame.contentWindow = { frame: frame.id };
  // A message from a frame carries the origin of its page, unless said otherwise.
  page.send = (data, frame, origin = frame && ORIGINS[frame.id]) => {
    for (const fn of page.window.listeners.message) fn({ type: 'message', origin, data, source: frame && frame.contentWindow });
  };
  page.searches = () => page.calls.filter((c) => c[0] === 'search').map((c) => c[1][0]);
  page.viewerShown = () => page.byId('imageOverlay').classList.contains('show');
  page.flooded = () => page.consoleLines.filter((line) => String(line[0]).includes('请求过多'));
  return { page, frames };
}

const link = (word) => ({ type: 'entry-link', word });
const picture = (url) => ({ type: 'open-image', url });

test('entry frames are sandboxed before their page loads: no top navigation, new windows only asked for', () => {
  const { frames } = pageWithEntries();
  for (const frame of frames) {
    const flags = frame.getAttribute('sandbox').split(' ');
    assert.deepEqual(flags.sort(),
      ['allow-downloads', 'allow-forms', 'allow-modals', 'allow-popups', 'allow-same-origin', 'allow-scripts']);
  }
});

test('a link or a picture is followed only from the frame the user is in', () => {
  const { page, frames } = pageWithEntries();
  const [first, second] = frames;
  const cases = [
    ['the focus in the search box', () => page.byId('searchInput').focus(), first],
    ['the focus in the other frame', () => page.document.activeElement = second, first],
    ['no frame of the page', () => page.document.activeElement = first, { contentWindow: {} }],
    ['no sender', () => page.document.activeElement = first, null],
  ];
  for (const [label, setUp, from] of cases) {
    setUp();
    page.send(link('偷'), from);
    page.send(picture(FIRST + '/mdd/x/a.png'), from);
    assert.deepEqual(page.searches(), [], label);
    assert.equal(page.viewerShown(), false, label);
  }
  page.document.activeElement = first;
  page.send(link('词'), first, 'https://elsewhere');
  page.send(link('词'), first);
  assert.deepEqual(page.searches(), ['词']);
  // Following it moved the focus to the search box: the frame's next link needs the user again.
  assert.equal(page.document.activeElement, page.byId('searchInput'));
  page.send(link('再'), first);
  assert.deepEqual(page.searches(), ['词']);

  page.document.activeElement = second;
  page.send(picture(FIRST + '/mdd/x/a.png'), second);
  assert.equal(page.viewerShown(), true);
  assert.equal(page.document.activeElement, page.byId('imageOverlay'));
  page.keyDownOnDocument('Escape');
  page.send(picture(FIRST + '/mdd/x/a.png'), second);       // the viewer stays closed
  assert.equal(page.viewerShown(), false);
});

test('a frame acts at most three times a second, and one that floods is ignored for good', () => {
  const { page, frames } = pageWithEntries();
  const [first, second] = frames;
  // The frame keeps the focus (as if the user clicked into it before each message).
  const fromFirst = (data) => { page.document.activeElement = first; page.send(data, first); };
  for (let i = 0; i < 5; i++) fromFirst(link('w' + i));
  assert.deepEqual(page.searches(), ['w0', 'w1', 'w2']);
  page.clock.advance(1000);
  fromFirst(link('w5'));
  assert.deepEqual(page.searches(), ['w0', 'w1', 'w2', 'w5']);
  assert.deepEqual(page.flooded(), []);

  page.clock.advance(1000);
  for (let i = 0; i < 21; i++) page.send(link('flood'), first);   // unfocused requests count too
  assert.equal(page.flooded().length, 1);
  page.clock.advance(60000);
  fromFirst(link('after'));
  fromFirst(picture(FIRST + '/mdd/x/a.png'));
  assert.deepEqual(page.searches(), ['w0', 'w1', 'w2', 'w5']);
  assert.equal(page.viewerShown(), false);
  for (let i = 0; i < 30; i++) page.send(link('flood'), first);
  assert.equal(page.flooded().length, 1);                           // said once

  // The other frame is not concerned, and new entries start afresh.
  page.document.activeElement = second;
  page.send(link('乙'), second);
  page.jsCall('setContent', [{ dict_name: '甲', url: FIRST + '/entry/a?idx=0' }]);
  const [fresh] = page.byId('contentArea').querySelectorAll('iframe');
  fresh.contentWindow = {};
  page.document.activeElement = fresh;
  page.send(link('新'), fresh);
  assert.deepEqual(page.searches(), ['w0', 'w1', 'w2', 'w5', '乙', '新']);
});

test('Escape from an entry page closes the viewer whatever the focus', () => {
  const { page, frames } = pageWithEntries();
  page.document.activeElement = frames[0];
  page.send(picture(FIRST + '/mdd/x/a.png'), frames[0]);
  assert.equal(page.viewerShown(), true);
  page.send({ type: 'esc' }, frames[1]);
  assert.equal(page.viewerShown(), false);
});

test('a link to a place in the entry scrolls the entries there, asked by the frame the user is in', () => {
  const { page, frames } = pageWithEntries();
  const [first, second] = frames;
  const area = page.byId('contentArea');
  // The second entry begins 700 px below the entries' top, scrolled 100 px; its page is 900 px high.
  area.rectTop = 50;
  second.rectTop = 650;
  second.clientHeight = 900;
  const place = (top) => ({ type: 'show-place', top });
  // [what the user is in, the sender, the message, its origin, where the entries are scrolled to]
  const cases = [
    ['the frame asking', second, second, place(300), SECOND, 100 + 600 + 300],
    ['its page top', second, second, place(0), SECOND, 100 + 600],
    ['beyond its page: its end', second, second, place(5000), SECOND, 100 + 600 + 900],
    ['the other frame', first, second, place(300), SECOND, 100],
    ['the search box', page.byId('searchInput'), second, place(300), SECOND, 100],
    ['another origin', second, second, place(300), 'https://elsewhere', 100],
    ['no frame of the page', second, { contentWindow: {} }, place(300), SECOND, 100],
    ['no number', second, second, place('300'), SECOND, 100],
    ['above the page', second, second, place(-10), SECOND, 100],
  ];
  for (const [label, focus, from, data, origin, expected] of cases) {
    page.clock.advance(1000);  // a fresh second for the frame's pace
    area.scrollTop = 100;
    page.document.activeElement = focus;
    page.send(data, from, origin);
    assert.equal(area.scrollTop, expected, label);
    assert.equal(page.document.activeElement, focus, label);  // the focus stays where it was
  }
});

test('a message counts only from the page its frame was given: that window with that origin', () => {
  const { page, frames } = pageWithEntries();
  const [first, second] = frames;
  page.document.activeElement = first;
  const refused = [
    ['the protocol base', ENTRY],
    ['the other dictionary\'s origin', SECOND],
    ['the main page\'s', 'quillory://localhost'],
    ['the web (the user clicked a link in the frame)', 'https://example.org'],
    ['an opaque one', 'null'],
    ['a port more', FIRST + ':1'],
  ];
  for (const [label, origin] of refused) {
    page.send(link('偷 ' + label), first, origin);
    page.send({ type: 'resize', id: 'dict-iframe-0', height: 99 }, first, origin);
    assert.deepEqual(page.searches(), [], label);
    assert.notEqual(first.style.height, '99px', label);
  }
  // Only a frame of the entry pages' scheme is one.
  first.src = 'https://example.org/x';
  page.send(link('网页'), first, 'https://example.org');
  assert.deepEqual(page.searches(), []);
  first.src = FIRST.toUpperCase() + '/entry/a';       // origins are in small letters
  page.send({ type: 'resize', id: 'dict-iframe-0', height: 40 }, first);
  page.send(link('词'), first);
  assert.equal(first.style.height, '40px');
  assert.deepEqual(page.searches(), ['词']);
  page.send({ type: 'resize', id: 'dict-iframe-1', height: 50 }, second);
  assert.equal(second.style.height, '50px');
});
