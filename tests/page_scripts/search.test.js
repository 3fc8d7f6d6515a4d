// The main page's result list in a stand-in page: a long list sent in parts builds only the
// rows in view, follows the scrolling, keeps every key and count, and opens the row clicked.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadMainPage } = require('./fake_main_page');

const ROW = 46;
const RESULT_AROUND = 10;

// Results with keys of several lengths and scripts, and 1 to 3 sources.
function results(from, to) {
  const out = [];
  for (let i = from; i < to; i++) {
    const key = ['k' + i, '中文' + i, 'a-' + 'x'.repeat(i % 7) + i, 'É' + i][i % 4];
    out.push({ key, sources: new Array(1 + i % 3).fill({ dict_id: '/d/a.mdx', dict_name: 'a', idx: i }) });
  }
  return out;
}

function view(page) {
  return page.byId('resultList').parentNode;
}

function box(page) {
  return page.byId('resultList').querySelector('div.result-rows');
}

// The rows built: [row number, key, count, active].
function built(page) {
  return page.byId('resultList').getElementsByClassName('result-item').map((row) => [
    row.resultIndex, row.children[0].textContent, row.children[1].textContent, row.classList.contains('active')]);
}

// Scrolls the view so that its top shows the row `first` (the fake has no layout: the box's
// place is set as the scrolling would leave it).
function scrollTo(page, first) {
  box(page).rectTop = -first * ROW;
  view(page).dispatch('scroll');
}

test('a long list in parts keeps every row but builds only those in view', () => {
  const page = loadMainPage();
  view(page).clientHeight = 10 * ROW;
  const all = results(0, 5000);
  page.jsCall('updateResults', all.slice(0, 2000));
  page.jsCall('appendResults', all.slice(2000, 2003));
  page.jsCall('appendResults', all.slice(2003));

  assert.equal(page.window.resultRowCount(), 5000);
  for (let i = 0; i < all.length; i++) assert.equal(page.window.resultRowKey(i), all[i].key, 'row ' + i);
  assert.equal(page.window.resultRowKey(5000), null);
  assert.equal(box(page).style.height, 5000 * ROW + 'px');
  // The ten rows in view and ten below them.
  assert.deepEqual(built(page), all.slice(0, 20).map((r, i) => [i, r.key, String(r.sources.length), false]));

  scrollTo(page, 2500);
  assert.deepEqual(built(page).map((r) => r[0]), Array.from({ length: 30 }, (_, i) => 2490 + i));
  assert.equal(box(page).style.paddingTop, 2490 * ROW + 'px');
  const row = page.byId('resultList').getElementsByClassName('result-item').find((r) => r.resultIndex === 2503);
  assert.equal(row.children[0].textContent, all[2503].key);
  row.dispatch('click');
  assert.deepEqual(page.calls, [['show_entry', [2503]]]);
  assert.deepEqual(built(page).filter((r) => r[3]).map((r) => r[0]), [2503]);

  scrollTo(page, 0);                       // away and back: the opened row stays marked
  assert.deepEqual(built(page).filter((r) => r[3]), []);
  scrollTo(page, 2495);
  assert.deepEqual(built(page).filter((r) => r[3]).map((r) => r[0]), [2503]);

  scrollTo(page, 4995);                    // the end: the last rows, none past them
  assert.deepEqual(built(page).map((r) => r[0]), Array.from({ length: 15 }, (_, i) => 4985 + i));
});

test('a list too tall for one box is spread over it: its end and middle can be scrolled to', () => {
  const page = loadMainPage();
  view(page).clientHeight = 10 * ROW;
  const count = 1000000;
  for (let from = 0; from < count; from += 50000) {
    const items = [];
    for (let i = from; i < from + 50000; i++) items.push({ key: 'w' + i });
    page.jsCall(from === 0 ? 'clearAdvancedResults' : 'appendAdvancedResults', from === 0 ? 'x' : items);
    if (from === 0) page.jsCall('appendAdvancedResults', items);
  }
  assert.equal(page.window.resultRowCount(), count);
  const height = 16000000;
  assert.equal(box(page).style.height, height + 'px');
  const advRows = () => page.byId('resultList').getElementsByClassName('adv-result')
    .map((row) => [row.resultIndex, row.children[0].textContent]);

  box(page).rectTop = -(height - 10 * ROW);  // scrolled to the end
  view(page).dispatch('scroll');
  const end = advRows();
  assert.deepEqual(end.slice(-10), Array.from({ length: 10 }, (_, i) => [count - 10 + i, 'w' + (count - 10 + i)]));
  // The rows end where the box ends: the last one is the box's last row.
  assert.equal(parseFloat(box(page).style.paddingTop) + end.length * ROW, height);

  box(page).rectTop = -(height - 10 * ROW) / 2;  // half way
  view(page).dispatch('scroll');
  const middle = advRows();
  assert.equal(middle[RESULT_AROUND][0], (count - 10) / 2);
  assert.ok(middle.every(([i, key]) => key === 'w' + i));
});

test('showEntry opens only listed rows; a new list starts from row 0', () => {
  const page = loadMainPage();
  page.jsCall('updateResults', results(0, 3));
  page.window.showEntry(3);
  page.window.showEntry(-1);
  assert.deepEqual(page.calls, []);
  page.window.showEntry(2);
  assert.deepEqual(page.calls, [['show_entry', [2]]]);

  page.jsCall('updateResults', []);
  assert.equal(page.window.resultRowCount(), 0);
  assert.deepEqual(built(page), []);
  page.jsCall('appendResults', results(7, 9));
  assert.deepEqual(built(page).map((r) => r.slice(0, 3)), [[0, 'É7', '2'], [1, 'k8', '3']]);
});

test('parts of a headword list do not join an advanced search', () => {
  const page = loadMainPage();
  page.jsCall('updateResults', results(0, 2));
  page.jsCall('clearAdvancedResults', 'x');
  page.jsCall('appendResults', results(2, 4));
  assert.equal(page.window.resultRowCount(), 0);
  page.jsCall('appendAdvancedResults', [{ key: 'hit' }]);
  assert.equal(page.window.resultRowKey(0), 'hit');
});

// The rows the page's selection takes in: [row number, key] of each built row its range meets.
function selectedRows(page) {
  const selection = page.window.getSelection();
  if (selection.isCollapsed) return [];
  const range = selection.getRangeAt(0);
  return page.byId('resultList').getElementsByClassName('result-item').filter((row) => range.intersectsNode(row))
    .map((row) => [row.resultIndex, row.children[0].textContent]);
}

function rowElement(page, number) {
  return page.byId('resultList').getElementsByClassName('result-item').find((r) => r.resultIndex === number);
}

test('a selection in the list stays on the rows selected while they are built, and is cleared when they go', () => {
  const all = results(0, 300);
  const keys = (from, to) => all.slice(from, to).map((r, i) => [from + i, r.key]);
  // [what the user drags over, with the view's top at this row; then the view's top at these
  // rows in turn, and what the selection takes in after each]. 10 rows are in view and 10
  // more built on each side.
  const cases = [
    ['rows 3..6 from the top', 0, (p) => [rowElement(p, 3), rowElement(p, 6)],
     [[5, keys(3, 7)], [13, keys(3, 7)], [14, []], [0, []]]],
    ['rows 52..54, scrolled up and down', 50, (p) => [rowElement(p, 52), rowElement(p, 54)],
     [[40, keys(52, 55)], [60, keys(52, 55)], [65, []], [50, []]]],
    // From the box's top: rows put in above the selected ones would fall inside it.
    ['the box top to row 32', 30, (p) => [[box(p), 0], rowElement(p, 32)],
     [[30, keys(20, 33)], [29, []]]],
    // On into the entry area: rows put in below the selected ones would fall inside it.
    ['row 35 on into the entries', 30, (p) => [rowElement(p, 35), [p.byId('contentArea'), 0]],
     [[30, keys(35, 50)], [31, []]]],
  ];
  for (const [label, top, drag, steps] of cases) {
    const page = loadMainPage();
    view(page).clientHeight = 10 * ROW;
    page.jsCall('updateResults', all);
    scrollTo(page, top);
    page.window.getSelection().select(...drag(page));
    for (const [at, expected] of steps) {
      scrollTo(page, at);
      assert.deepEqual(selectedRows(page), expected, `${label}, view at row ${at}`);
    }
  }
});
