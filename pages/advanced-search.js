// The main page's advanced search: the dialog where the user writes a regular expression,
// picks the scope and ticks the dictionaries of the current group; the backend then streams its
// hits into the result list (search.js) below a status block (clearAdvancedResults,
// appendAdvancedResults, updateAdvancedStatus, finishAdvancedStatus). Row numbers count from
// the last clearAdvancedResults, so they are the hits' positions in the backend's result list
// and showEntry opens the right one. Once the user stops the search, rows and counts still on
// their way are not shown.
'use strict';

var ADV_FOCUS_DELAY_MS = 50;
var ADV_PLACEHOLDERS = {
  entry: '条目正则，例如 ^黄.* 或 説|說',
  fulltext: '全文正则，例如 黄钟.{0,10}大吕'
};

// selected: dictionary id -> ticked, for the page's whole life (also for ids no longer listed).
var _advState = { dicts: [], selected: {}, scope: 'entry' };
// The status of the search shown: the workers' status calls arrive in no particular order, and
// their counters only grow, so the largest values seen are the latest. Once stopped, a status
// call still on its way does not bring the running text back.
var _advProgress = { done: 0, hits: 0, stopped: false };

function openAdvancedSearch() {
  byId('advancedSearchModal').style.display = 'flex';
  onAdvScopeChange();
  updateAdvSelectedCount();
  setTimeout(function () { byId('advPattern').focus(); }, ADV_FOCUS_DELAY_MS);
  return deskhost.api.get_advanced_search_dicts().then(function (dicts) {
    _advState.dicts = Array.isArray(dicts) ? dicts : [];
    _advState.dicts.forEach(function (dict) {
      if (!Object.prototype.hasOwnProperty.call(_advState.selected, dict.id)) {
        _advState.selected[dict.id] = false;
      }
    });
    renderAdvDicts();
    updateAdvSelectedCount();
  });
}

function onAdvScopeChange() {
  var radios = document.querySelectorAll('input[name="advScope"]');
  var scope = 'entry';
  for (var i = 0; i < radios.length; i++) {
    if (radios[i].checked) scope = radios[i].value;
    radios[i].closest('.adv-scope').classList.toggle('active', radios[i].checked);
  }
  _advState.scope = scope;
  byId('advPattern').placeholder = ADV_PLACEHOLDERS[scope] || ADV_PLACEHOLDERS.entry;
}

function advDictItem(dict, filter) {
  var item = element('label', 'adv-dict-item');
  var box = document.createElement('input');
  box.type = 'checkbox';
  box.checked = _advState.selected[dict.id] === true;
  box.addEventListener('change', function () {
    _advState.selected[dict.id] = box.checked;
    updateAdvSelectedCount();
  });
  var name = element('span', 'adv-dict-name', dict.name);
  name.title = dict.id;
  item.appendChild(box);
  item.appendChild(name);
  if (filter && String(dict.name).toLowerCase().indexOf(filter) < 0) item.style.display = 'none';
  return item;
}

function renderAdvDicts() {
  var filter = byId('advDictFilter').value.trim().toLowerCase();
  var list = byId('advDictList');
  list.textContent = '';
  if (_advState.dicts.length === 0) {
    list.appendChild(element('div', 'adv-empty', '当前分组没有词典，请先在「词典分组」中添加。'));
    return;
  }
  _advState.dicts.forEach(function (dict) { list.appendChild(advDictItem(dict, filter)); });
}

// Hidden by the filter or not, every listed dictionary gets the value.
function advSelectAll(value) {
  _advState.dicts.forEach(function (dict) { _advState.selected[dict.id] = value; });
  renderAdvDicts();
  updateAdvSelectedCount();
}

function selectedAdvDictIds() {
  return _advState.dicts
    .filter(function (dict) { return _advState.selected[dict.id] === true; })
    .map(function (dict) { return dict.id; });
}

function updateAdvSelectedCount() {
  byId('advSelectedCount').textContent =
    '已选 ' + selectedAdvDictIds().length + ' / ' + _advState.dicts.length + ' 本';
}

function handleAdvPatternKey(event) {
  if (event.key === 'Enter') return startAdvancedSearch();
}

function showAdvSearchError(message, level) {
  showError('高级搜索', message, level || 'warning');
}

function startAdvancedSearch() {
  var pattern = byId('advPattern').value.trim();
  var useVariants = byId('advVariantCheck').checked;
  var ids = selectedAdvDictIds();
  if (!pattern) return showAdvSearchError('请输入搜索表达式');
  if (ids.length === 0) return showAdvSearchError('请至少勾选一本词典');
  if (!window.deskhost || !window.deskhost.api) return showAdvSearchError('后端接口不可用', 'error');
  return deskhost.api.advanced_search(pattern, _advState.scope, useVariants, ids).then(
    function (answer) {
      if (!answer || answer.ok !== true) {
        showAdvSearchError((answer && answer.error) || '启动失败');
        return;
      }
      // The rows stream into the sidebar: let the user watch them.
      closeModals();
    },
    function (error) {
      showAdvSearchError((error && error.message) || '启动失败');
    });
}

function stopAdvancedSearch(event) {
  event.preventDefault();
  _advProgress.stopped = true;
  return deskhost.api.cancel_advanced_search();
}

function clearAdvancedResults(expanded) {
  _advProgress = { done: 0, hits: 0, stopped: false };
  var status = element('div', 'adv-status');
  status.id = 'advStatus';
  status.appendChild(element('div', 'adv-status-text', '高级搜索中… 正在扫描词典'));
  status.appendChild(element('div', 'adv-status-expr', '实际表达式：' + (expanded == null ? '' : expanded)));
  var stop = element('a', 'adv-stop', '停止');
  stop.addEventListener('click', stopAdvancedSearch);
  status.appendChild(stop);
  startResultList('advanced', status);
}

function appendAdvancedResults(items) {
  if (!byId('advStatus') || _advProgress.stopped || !Array.isArray(items) || items.length === 0) return;
  appendResultRows(items.map(function (item) { return item && item.key != null ? String(item.key) : ''; }));
}

function setAdvStatus(text, finished) {
  var status = byId('advStatus');
  status.classList.toggle('done', finished);
  status.querySelector('.adv-status-text').textContent = text;
  status.querySelector('.adv-stop').style.display = finished ? 'none' : '';
}

function updateAdvancedStatus(done, total, hits) {
  if (!byId('advStatus') || _advProgress.stopped) return;
  _advProgress.done = Math.max(_advProgress.done, Number(done) || 0);
  _advProgress.hits = Math.max(_advProgress.hits, Number(hits) || 0);
  done = _advProgress.done;
  hits = _advProgress.hits;
  if (done >= total) {
    setAdvStatus('高级搜索完成：' + done + ' 本词典，命中 ' + hits + ' 条', true);
  } else {
    setAdvStatus('高级搜索中… 已完成 ' + done + ' / ' + total + ' 本词典，命中 ' + hits + ' 条', false);
  }
}

function finishAdvancedStatus() {
  if (!byId('advStatus')) return;
  _advProgress.stopped = true;
  setAdvStatus('高级搜索已停止', true);
}
