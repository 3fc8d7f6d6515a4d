// The main page's search: the search box and the result list. A click on a result asks the
// backend for the entries of its sources (setContent, entries.js).
'use strict';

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

function resultRow(result, index) {
  var row = element('div', 'result-item');
  var key = element('span', 'result-key', result.key);
  var meta = element('span', 'result-meta', String((result.sources || []).length));
  row.appendChild(key);
  row.appendChild(meta);
  row.addEventListener('click', function () { showEntry(index); });
  return row;
}

function updateResults(results) {
  var list = byId('resultList');
  list.textContent = '';
  (results || []).forEach(function (result, i) {
    list.appendChild(resultRow(result, i));
  });
}

function showEntry(index) {
  var rows = document.getElementsByClassName('result-item');
  if (index < 0 || index >= rows.length) return;
  for (var i = 0; i < rows.length; i++) rows[i].classList.remove('active');
  rows[index].classList.add('active');
  return deskhost.api.show_entry(index);
}
