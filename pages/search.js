// The main page's search: the search box and the result list. A click on a result asks the
// backend for the entries of its sources (setContent, entries.js).
//
// The result list (also the advanced search's, advanced-search.js) keeps its rows' keys and
// numbers of sources in _resultList, and only the rows in view, and a few around them, exist
// as elements, all RESULT_ROW_HEIGHT high, in a box as high as all rows together. So adding
// rows lays out only the rows in view however long the list grows, and a list of a million
// rows costs its texts and a few dozen elements. The keys are kept in pieces of up to
// RESULT_PIECE_ROWS rows, each piece one text with where each key begins: a few hundred large
// strings instead of one per row keep the garbage collector's pauses short. The backend sends
// a long list in parts (updateResults, then appendResults).
'use strict';

// The height of every result row, as search.css gives it.
var RESULT_ROW_HEIGHT = 46;
// Rows built beyond each edge of the view, so that a short scroll shows built rows.
var RESULT_ROWS_AROUND = 10;
var RESULT_PIECE_ROWS = 4096;
// The highest box the rows get: layout places nothing much further down (WebKit stops at
// 33,554,431 px), so a longer list is spread over a box of this height.
var RESULT_BOX_MAX_HEIGHT = 16000000;

// kind: 'headword' (a key and its number of sources) or 'advanced' (a key); pieces: {first,
// text, starts, counts} (the row number of the piece's first row, its keys joined, where each
// key begins and, past the last, ends, and the numbers of sources of headword rows); active:
// the row opened last (-1: none); first/last/padding: the rows built and the space above them;
// box: their box in resultList.
var _resultList = { kind: 'headword', pieces: [], count: 0, active: -1, first: 0, last: 0, padding: 0, box: null };

function handleSearch(event) {
  if (event.key === 'Enter') return triggerSearch();
}

function triggerSearch() {
  var keyword = byId('searchInput').value.trim();
  if (!keyword) return;
  return deskhost.api.search(keyword, byId('variantCheck').checked);
}

function externalSearch(text) {
  var word = String(text == null ? '' : text).trim();
  if (!word) return;
  byId('searchInput').value = word;
  return triggerSearch();
}

// --- the result list ---------------------------------------------------------------------

// Empties resultList and starts a list of that kind below `header` (an element, or none).
function startResultList(kind, header) {
  var list = byId('resultList');
  list.textContent = '';
  if (header) list.appendChild(header);
  var box = element('div', 'result-rows');
  list.appendChild(box);
  _resultList = { kind: kind, pieces: [], count: 0, active: -1, first: 0, last: 0, padding: 0, box: box };
  watchResultView();
}

// Adds rows at the end of the list; counts (numbers of sources) only for headword rows.
function appendResultRows(keys, counts) {
  if (!_resultList.box || keys.length === 0) return;
  var pieces = _resultList.pieces;
  var last = pieces[pieces.length - 1];
  var kept = last && last.starts.length - 1 + keys.length <= RESULT_PIECE_ROWS ? last.starts.length - 1 : 0;
  var starts = new Int32Array(kept + keys.length + 1);
  var rowCounts = counts ? new Int32Array(kept + keys.length) : null;
  if (kept > 0) {
    starts.set(last.starts);
    if (rowCounts) rowCounts.set(last.counts);
  }
  var at = starts[kept];
  for (var i = 0; i < keys.length; i++) {
    starts[kept + i] = at;
    at += keys[i].length;
    if (rowCounts) rowCounts[kept + i] = counts[i];
  }
  starts[kept + keys.length] = at;
  var piece = { first: kept > 0 ? last.first : _resultList.count, text: (kept > 0 ? last.text : '') + keys.join(''),
                starts: starts, counts: rowCounts };
  if (kept > 0) pieces[pieces.length - 1] = piece;
  else pieces.push(piece);
  _resultList.count += keys.length;
  renderResultRows();
}

function resultRowCount() {
  return _resultList.count;
}

// The piece holding a row.
function rowPiece(index) {
  var pieces = _resultList.pieces;
  var low = 0;
  var high = pieces.length - 1;
  while (low < high) {
    var middle = (low + high + 1) >> 1;
    if (pieces[middle].first <= index) low = middle;
    else high = middle - 1;
  }
  return pieces[low];
}

function resultRowKey(index) {
  if (!(index >= 0 && index < _resultList.count)) return null;
  var piece = rowPiece(index);
  var i = index - piece.first;
  return piece.text.substring(piece.starts[i], piece.starts[i + 1]);
}

function resultView() {
  return byId('resultList').parentNode;
}

// Builds the rows in view when they changed; the box always stands for all rows. A list taller
// than RESULT_BOX_MAX_HEIGHT is spread over a box of that height: the view's place in the box
// stands for the same fraction of the whole list, and the rows are laid from the row that
// fraction falls on.
function renderResultRows() {
  var list = _resultList;
  if (!list.box) return;
  var view = resultView();
  var whole = list.count * RESULT_ROW_HEIGHT;
  var height = Math.min(whole, RESULT_BOX_MAX_HEIGHT);
  list.box.style.height = height + 'px';
  var shown = view.clientHeight || 0;
  // How far the box reaches above the view's top, and where in the whole list that is.
  var scrolled = Math.max(0, view.getBoundingClientRect().top - list.box.getBoundingClientRect().top);
  var at = whole > height && height > shown ? scrolled * (whole - shown) / (height - shown) : scrolled;
  var first = Math.max(0, Math.floor(at / RESULT_ROW_HEIGHT) - RESULT_ROWS_AROUND);
  var last = Math.min(list.count, Math.ceil((at + shown) / RESULT_ROW_HEIGHT) + RESULT_ROWS_AROUND);
  var padding = scrolled - (at - first * RESULT_ROW_HEIGHT);
  if (padding < 0) {
    // Rows that would lie above the box's top (none of them in view) are left out.
    var above = Math.ceil(-padding / RESULT_ROW_HEIGHT);
    first += above;
    padding += above * RESULT_ROW_HEIGHT;
  }
  last = Math.max(first, Math.min(last, first + Math.floor((height - padding) / RESULT_ROW_HEIGHT)));
  if (first === list.first && last === list.last && padding === list.padding) return;
  list.box.style.paddingTop = padding + 'px';
  rebuildResultRows(first, last);
  list.first = first;
  list.last = last;
  list.padding = padding;
}

// Makes the box hold the rows first..last-1. A row that stays built keeps its element and its
// text, so a selection over it stays on its words; a selection that takes in a row that goes
// or comes (it scrolled out of the built rows, or a row was put inside the selection) is
// cleared rather than left on other words.
function rebuildResultRows(first, last) {
  var list = _resultList;
  var box = list.box;
  var keptFirst = Math.max(first, list.first);
  var keptLast = Math.min(last, list.last);
  if (keptFirst >= keptLast) keptFirst = keptLast = last;
  var selected = selectionReaching(box);
  var rows = Array.prototype.slice.call(box.children);
  rows.forEach(function (row) {
    if (row.resultIndex >= keptFirst && row.resultIndex < keptLast) return;
    if (selected && selected.intersectsNode(row)) selected = clearSelection();
    box.removeChild(row);
  });
  var before = builtRows(first, keptFirst);
  var after = builtRows(keptLast, last);
  box.insertBefore(before.fragment, box.firstChild);
  box.appendChild(after.fragment);
  if (selected && before.rows.concat(after.rows).some(function (row) { return selected.intersectsNode(row); })) {
    clearSelection();
  }
}

// New row elements for the rows from..to-1, in a fragment.
function builtRows(from, to) {
  var fragment = document.createDocumentFragment();
  var rows = [];
  for (var index = from; index < to; index++) {
    var row = newResultRow(index);
    rows.push(row);
    fragment.appendChild(row);
  }
  return { fragment: fragment, rows: rows };
}

// The range of the page's selection when it selects something in node, else null.
function selectionReaching(node) {
  var selection = window.getSelection();
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return null;
  var range = selection.getRangeAt(0);
  return range.intersectsNode(node) ? range : null;
}

function clearSelection() {
  window.getSelection().removeAllRanges();
  return null;
}

function newResultRow(index) {
  var row;
  if (_resultList.kind === 'advanced') {
    row = element('div', 'result-item adv-result');
    row.appendChild(element('span', 'adv-result-key', resultRowKey(index)));
  } else {
    var piece = rowPiece(index);
    row = element('div', 'result-item');
    row.appendChild(element('span', 'result-key', resultRowKey(index)));
    row.appendChild(element('span', 'result-meta', String(piece.counts[index - piece.first])));
  }
  row.resultIndex = index;
  row.classList.toggle('active', index === _resultList.active);
  row.addEventListener('click', function () { showEntry(index); });
  return row;
}

// The rows follow the view's scrolling and size (listened to once per page). A click in the
// view gives it the focus, so the keys that scroll (arrows, Page Up and Down, Home, End) go on
// scrolling the list after the row clicked has left the page.
function watchResultView() {
  if (watchResultView.done) return;
  watchResultView.done = true;
  var view = resultView();
  view.tabIndex = -1;
  view.addEventListener('scroll', renderResultRows);
  window.addEventListener('resize', renderResultRows);
}

// --- the backend's calls -----------------------------------------------------------------

function keysAndCounts(results) {
  var keys = [];
  var counts = [];
  (results || []).forEach(function (result) {
    keys.push(String(result.key));
    counts.push((result.sources || []).length);
  });
  return [keys, counts];
}

function updateResults(results) {
  startResultList('headword', null);
  appendResults(results);
}

// More results of the list updateResults began.
function appendResults(results) {
  if (_resultList.kind !== 'headword') return;
  var rows = keysAndCounts(results);
  appendResultRows(rows[0], rows[1]);
}

function showEntry(index) {
  var list = _resultList;
  if (!(index >= 0 && index < list.count)) return;
  list.active = index;
  var rows = list.box.children;
  for (var i = 0; i < rows.length; i++) rows[i].classList.toggle('active', rows[i].resultIndex === index);
  return deskhost.api.show_entry(index);
}
