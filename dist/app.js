// The main page: search box, result list, the entry area with one block per dictionary, the
// group view with its dialogs, the dictionary information, the error dialog and the image
// viewer.
//
// Its functions are page globals: index.html's inline handlers, the bridge and the backend's
// js_call events call them by name. The backend is reached only through deskhost.api.
'use strict';

// The origin the entry pages' messages must carry; the bridge replaces the guess with the
// backend's protocol base once it answers.
var ENTRY_ORIGIN = window.QUILLORY_ORIGIN || '';

var ESCAPE_KEY_CODE = 27;
var REMEASURE_DELAY_MS = 100;      // after a block opens, before its entry page measures again
var PENDING_RETRY_MS = 200;
var PENDING_MAX_RETRIES = 25;
var ZOOM_STEP = 1.2;
var WHEEL_ZOOM_STEP = 1.1;
var MIN_SCALE = 0.1;
var MAX_SCALE = 10;

var _pendingRetries = 0;
var _imageView = { scale: 1, x: 0, y: 0, dragging: false, startX: 0, startY: 0 };

function isTrustedMessage(event) {
  return typeof ENTRY_ORIGIN === 'string' && ENTRY_ORIGIN !== '' && event.origin === ENTRY_ORIGIN;
}

function isEscape(event) {
  return event.key === 'Escape' || event.key === 'Esc' || event.keyCode === ESCAPE_KEY_CODE;
}

function byId(id) {
  return document.getElementById(id);
}

// A new element with its class and, when given, its text (always as plain text).
function element(tag, className, text) {
  var node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// --- search and results ---------------------------------------------------------------------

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

// --- entries --------------------------------------------------------------------------------

function resizeEntryFrame(event) {
  if (!isTrustedMessage(event)) return;
  var data = event.data;
  if (!data || data.type !== 'resize' || !data.id || typeof data.height !== 'number') return;
  var frame = byId(data.id);
  // Only an entry frame, and only by its own page: the id comes from dictionary HTML, which
  // must not size the page's own elements or another dictionary's entry.
  if (!frame || frame.tagName !== 'IFRAME' || event.source !== frame.contentWindow) return;
  if (parseInt(frame.style.height, 10) === data.height) return;
  frame.style.height = data.height + 'px';
}

function askFrameToMeasure(frame) {
  setTimeout(function () {
    try {
      frame.contentWindow.postMessage('calcHeight', '*');
    } catch (e) {
      // the block was replaced meanwhile
    }
  }, REMEASURE_DELAY_MS);
}

function entryBlock(item, index) {
  var block = element('details', 'dict-block');
  block.open = index === 0;
  var summary = element('summary', 'dict-summary', '📖 ' + item.dict_name);
  var wrap = element('div', 'dict-frame');
  var frame = document.createElement('iframe');
  frame.id = 'dict-iframe-' + index;
  frame.setAttribute('scrolling', 'no');
  frame.style.cssText = 'width:100%;border:0;height:0px;overflow:hidden';
  frame.src = item.url;
  wrap.appendChild(frame);
  block.appendChild(summary);
  block.appendChild(wrap);
  block.addEventListener('toggle', function () {
    if (block.open) askFrameToMeasure(frame);
  });
  return block;
}

function setContent(items) {
  var area = byId('contentArea');
  area.textContent = '';
  if (!window._iframeMsgHandler) {
    window._iframeMsgHandler = resizeEntryFrame;
    window.addEventListener('message', resizeEntryFrame);
  }
  (items || []).forEach(function (item, i) {
    area.appendChild(entryBlock(item, i));
  });
}

function searchLinkedWord(word) {
  var input = byId('searchInput');
  input.value = word;
  input.focus();
  return deskhost.api.search(word, byId('variantCheck').checked);
}

function receiveEntryMessage(event) {
  if (!isTrustedMessage(event)) return;
  var data = event.data;
  if (!data) return;
  if (data.type === 'entry-link' && data.word) searchLinkedWord(data.word);
  else if (data.type === 'open-image' && data.url) showImageOverlay(data.url);
  else if (data.type === 'esc') closeImageOverlayFromEntry();
}

// --- groups ---------------------------------------------------------------------------------
//
// The group view: every imported dictionary not in the current group at the left, the current
// group's dictionaries in their order at the right. The backend answers every change with a
// new renderGroupView, so the marks only send their commands.

function buildOptions(groups, current) {
  return (groups || []).map(function (group) {
    var option = document.createElement('option');
    option.value = group.name;
    option.textContent = group.name;
    option.selected = group.name === current;
    return option;
  });
}

// Each fill puts a new select in place of the old one: WebKit's select remembers the option of
// the user's last change and fires no change when the user picks that option again, also after
// the page has shown another one meanwhile, so the group could not be chosen again.
function fillGroupSelects(groups, current) {
  var hasCurrent = (groups || []).some(function (group) { return group.name === current; });
  ['groupSelect', 'groupSelectGroupView'].forEach(function (id) {
    var old = byId(id);
    if (!old) return;
    var focused = document.activeElement === old;
    var select = old.cloneNode(false);
    buildOptions(groups, current).forEach(function (option) { select.appendChild(option); });
    old.parentNode.replaceChild(select, old);
    // Without a current group a closed select would show its first group as chosen, and
    // choosing that group would then send nothing.
    if (!hasCurrent) select.selectedIndex = -1;
    if (focused) select.focus();
  });
}

function updateUI(data) {
  fillGroupSelects(data && data.groups, data && data.current);
}

function showGroupView() {
  byId('groupView').style.display = 'flex';
  return deskhost.api.init_group_view();
}

function showMainView() {
  byId('groupView').style.display = 'none';
}

function groupMark(text, className, tooltip, send) {
  var mark = document.createElement('button');
  mark.type = 'button';
  mark.className = 'action-btn ' + className;
  mark.textContent = text;
  mark.title = tooltip;
  mark.addEventListener('click', function (event) {
    event.stopPropagation();
    send();
  });
  return mark;
}

function dictItem(dict, marks) {
  var item = element('div', 'dict-item');
  var name = element('span', 'dict-name', dict.name);
  name.addEventListener('dblclick', function () { return deskhost.api.get_dict_info(dict.id); });
  var buttons = element('span', 'btn-group');
  marks.forEach(function (mark) { buttons.appendChild(mark); });
  item.appendChild(name);
  item.appendChild(buttons);
  return item;
}

function allDictItem(dict) {
  var api = deskhost.api;
  if (dict.status === 'excluded') {
    var item = dictItem(dict, [groupMark('↻', 'sort-btn', '恢复并重新加载',
      function () { return api.reload_excluded_dict(dict.id); })]);
    item.classList.add('dict-excluded');
    return item;
  }
  return dictItem(dict, [
    groupMark('✕', 'remove-btn', '排除并卸载', function () { return api.exclude_dict(dict.id); }),
    groupMark('+', 'add-btn', '添加至分组', function () { return api.add_dict_to_group(dict.id); })
  ]);
}

var MOVE_MARKS = [['⤒', '置顶', 'top'], ['↑', '上移', 'up'], ['↓', '下移', 'down'], ['⤓', '置底', 'bottom']];

function groupDictItem(dict) {
  var api = deskhost.api;
  var marks = MOVE_MARKS.map(function (move) {
    return groupMark(move[0], 'sort-btn', move[1], function () { return api.move_dict(dict.id, move[2]); });
  });
  marks.push(groupMark('✕', 'remove-btn', '从分组移除', function () { return api.remove_dict_from_group(dict.id); }));
  return dictItem(dict, marks);
}

function renderGroupView(allDicts, groups, currentGroup) {
  fillGroupSelects(groups, currentGroup);

  var all = byId('allDictsList');
  all.textContent = '';
  (allDicts || []).forEach(function (dict) {
    if (dict.status !== 'active') all.appendChild(allDictItem(dict));
  });
  filterAllDicts(byId('allDictFilter').value);

  var list = byId('groupDictsList');
  list.textContent = '';
  var current = (groups || []).filter(function (group) { return group.name === currentGroup; })[0];
  if (!current) return;
  (current.dicts || []).forEach(function (dict) { list.appendChild(groupDictItem(dict)); });
}

function filterAllDicts(text) {
  var needle = String(text == null ? '' : text).trim().toLowerCase();
  var items = byId('allDictsList').children;
  for (var i = 0; i < items.length; i++) {
    var name = items[i].querySelector('span');
    var shown = !needle || (name && name.textContent.toLowerCase().indexOf(needle) >= 0);
    items[i].style.display = shown ? '' : 'none';
  }
}

// --- dictionary information and group dialogs -----------------------------------------------

// The backend has escaped every value of html; a description runs in its own sandboxed frame.
function showDictInfoModal(title, html) {
  byId('dictInfoTitle').textContent = title == null ? '' : String(title);
  byId('dictInfoBody').innerHTML = html == null ? '' : String(html);
  byId('dictInfoModal').style.display = 'flex';
}

function closeDictInfo() {
  byId('dictInfoModal').style.display = 'none';
}

function showAddGroupModal() {
  byId('addGroupModal').style.display = 'flex';
  byId('newGroupName').focus();
}

// Only an Enter pressed in the field confirms on its release: the native message box closes
// on the press of Enter, and the window then gets the release, which would open the box again.
var _groupNameEnterPressed = false;

function pressAddGroupKey(event) {
  if (event.key === 'Enter') _groupNameEnterPressed = true;
}

function handleAddGroupKey(event) {
  if (event.key !== 'Enter' || !_groupNameEnterPressed) return;
  _groupNameEnterPressed = false;
  return confirmAddGroup();
}

function confirmAddGroup() {
  var field = byId('newGroupName');
  var name = field.value.trim();
  if (!name) {
    window.alert('请输入分组名称');  // the native box; nothing waits for it
    field.focus();
    return;
  }
  return deskhost.api.add_group(name).then(function (answer) {
    if (answer && answer.ok === true) {
      closeModals();
      field.value = '';
    } else if (answer && answer.error) {
      showError('新建分组失败', answer.error, 'warning');
      field.focus();
      field.select();
    }
  });
}

// The native confirm answers later, with a promise (a plain browser's answers at once).
function deleteCurrentGroup() {
  return Promise.resolve(window.confirm('确定删除当前分组？')).then(function (ok) {
    if (ok === true) return deskhost.api.delete_group();
  });
}

// --- file menu ------------------------------------------------------------------------------

function toggleMenu(id) {
  var menus = document.getElementsByClassName('dropdown');
  for (var i = 0; i < menus.length; i++) {
    if (menus[i].id === id) menus[i].classList.toggle('show');
    else menus[i].classList.remove('show');
  }
}

function closeMenusOnOutsideClick(event) {
  if (event.target.closest && event.target.closest('.menu-container')) return;
  var menus = document.getElementsByClassName('dropdown');
  for (var i = 0; i < menus.length; i++) menus[i].classList.remove('show');
}

// --- dialogs and errors ---------------------------------------------------------------------

function isShown(modal) {
  return modal.style.display === 'flex';
}

function closeModals() {
  var modals = document.getElementsByClassName('modal');
  for (var i = 0; i < modals.length; i++) {
    if (modals[i].id !== 'errorModal') modals[i].style.display = 'none';
  }
}

function closeTopModalOnEscape(event) {
  if (!isEscape(event)) return;
  var modals = document.getElementsByClassName('modal');
  for (var i = 0; i < modals.length; i++) {
    if (!isShown(modals[i])) continue;
    if (modals[i].id === 'errorModal') closeErrorModal();
    else closeModals();
    return;
  }
}

function showError(title, message, level) {
  byId('errorModalTitle').textContent = title || '提示';
  var body = byId('errorModalBody');
  var line = element('div', 'error-entry',
      (level === 'warning' ? '⚠ ' : '✖ ') + (message == null ? '' : String(message)));
  body.appendChild(line);
  body.scrollTop = body.scrollHeight;
  byId('errorModal').style.display = 'flex';
}

function closeErrorModal() {
  byId('errorModal').style.display = 'none';
  byId('errorModalBody').textContent = '';
}

function showScriptError(event) {
  showError('前端错误',
    String(event.message) + ' @ ' + String(event.filename || '') + ':' + (event.lineno || 0), 'error');
}

function showUnhandledRejection(event) {
  var reason = event.reason;
  showError('前端错误', reason && reason.message ? reason.message : String(reason), 'error');
}

function retryPullPendingErrors() {
  if (_pendingRetries >= PENDING_MAX_RETRIES) return;
  _pendingRetries++;
  setTimeout(pullPendingErrors, PENDING_RETRY_MS);
}

function pullPendingErrors() {
  if (!window.deskhost || !window.deskhost.api) {
    retryPullPendingErrors();
    return;
  }
  var answer;
  try {
    answer = deskhost.api.get_pending_errors();
  } catch (e) {
    retryPullPendingErrors();
    return;
  }
  answer.then(function (errors) {
    (errors || []).forEach(function (error) { showError(error[0], error[1], error[2]); });
  });
}

// --- image viewer ---------------------------------------------------------------------------

function applyTransform() {
  var view = _imageView;
  byId('imageOverlayImg').style.transform =
    'translate(' + view.x + 'px, ' + view.y + 'px) scale(' + view.scale + ')';
  byId('imgZoomLabel').textContent = Math.round(view.scale * 100) + '%';
}

function resetImageView() {
  _imageView.scale = 1;
  _imageView.x = 0;
  _imageView.y = 0;
  applyTransform();
}

function isImageOverlayShown() {
  return byId('imageOverlay').classList.contains('show');
}

function showImageOverlay(url) {
  if (!url) return;
  var overlay = byId('imageOverlay');
  byId('imageOverlayImg').src = url;
  overlay.classList.add('show');
  overlay.focus();
  resetImageView();
}

function closeOverlay() {
  byId('imageOverlay').classList.remove('show');
  // An empty src would make the webview load the page's own address as the picture.
  byId('imageOverlayImg').removeAttribute('src');
  resetImageView();
}

function zoomBy(factor) {
  _imageView.scale = Math.min(MAX_SCALE, Math.max(MIN_SCALE, _imageView.scale * factor));
  applyTransform();
}

function useImageToolbar(event) {
  var button = event.target.closest('[data-act]');
  var act = button ? button.getAttribute('data-act') : '';
  if (act === 'zoom-in') zoomBy(ZOOM_STEP);
  else if (act === 'zoom-out') zoomBy(1 / ZOOM_STEP);
  else if (act === 'reset') resetImageView();
  else if (act === 'close') closeOverlay();
}

function zoomImageByWheel(event) {
  event.preventDefault();
  zoomBy(event.deltaY < 0 ? WHEEL_ZOOM_STEP : 1 / WHEEL_ZOOM_STEP);
}

function startImageDrag(event) {
  _imageView.dragging = true;
  _imageView.startX = event.clientX - _imageView.x;
  _imageView.startY = event.clientY - _imageView.y;
  byId('imageOverlayImg').classList.add('grabbing');
}

function dragImage(event) {
  if (!_imageView.dragging) return;
  _imageView.x = event.clientX - _imageView.startX;
  _imageView.y = event.clientY - _imageView.startY;
  applyTransform();
}

function endImageDrag() {
  if (!_imageView.dragging) return;
  _imageView.dragging = false;
  byId('imageOverlayImg').classList.remove('grabbing');
}

function resetImageOnDoubleClick(event) {
  event.preventDefault();
  event.stopPropagation();
  resetImageView();
}

function closeOverlayOnBlankClick(event) {
  if (event.target === byId('imageOverlay')) closeOverlay();
}

// Runs before the dialogs' own Escape handling, so dialogs behind the viewer stay open.
function closeOverlayOnEscape(event) {
  if (!isImageOverlayShown() || !isEscape(event)) return;
  event.preventDefault();
  event.stopPropagation();
  closeOverlay();
}

function closeImageOverlayFromEntry() {
  if (isImageOverlayShown()) closeOverlay();
}

function wireImageViewer() {
  var overlay = byId('imageOverlay');
  var img = byId('imageOverlayImg');
  overlay.querySelector('.img-overlay-toolbar').addEventListener('click', useImageToolbar);
  overlay.addEventListener('wheel', zoomImageByWheel, { passive: false });
  overlay.addEventListener('click', closeOverlayOnBlankClick);
  img.addEventListener('mousedown', startImageDrag);
  img.addEventListener('dblclick', resetImageOnDoubleClick);
  window.addEventListener('mousemove', dragImage);
  window.addEventListener('mouseup', endImageDrag);
}

// --- advanced search ------------------------------------------------------------------------
//
// The dialog where the user writes a regular expression, picks the scope and ticks the
// dictionaries of the current group; the backend then streams its hits into resultList below a
// status block (clearAdvancedResults, appendAdvancedResults, updateAdvancedStatus,
// finishAdvancedStatus). Row numbers count from the last clearAdvancedResults, so they are the
// hits' positions in the backend's result list and showEntry opens the right one.

var ADV_FOCUS_DELAY_MS = 50;
var ADV_PLACEHOLDERS = {
  entry: '条目正则，例如 ^黄.* 或 説|說',
  fulltext: '全文正则，例如 黄钟.{0,10}大吕'
};

// selected: dictionary id -> ticked, for the page's whole life (also for ids no longer listed).
var _advState = { dicts: [], selected: {}, scope: 'entry' };
var _advResultCount = 0;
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
  return deskhost.api.cancel_advanced_search();
}

function clearAdvancedResults(expanded) {
  var list = byId('resultList');
  list.textContent = '';
  _advResultCount = 0;
  _advProgress = { done: 0, hits: 0, stopped: false };
  var status = element('div', 'adv-status');
  status.id = 'advStatus';
  status.appendChild(element('div', 'adv-status-text', '高级搜索中… 正在扫描词典'));
  status.appendChild(element('div', 'adv-status-expr', '实际表达式：' + (expanded == null ? '' : expanded)));
  var stop = element('a', 'adv-stop', '停止');
  stop.addEventListener('click', stopAdvancedSearch);
  status.appendChild(stop);
  list.appendChild(status);
}

function advResultRow(item, index) {
  var row = element('div', 'result-item adv-result');
  var key = element('span', 'adv-result-key', item && item.key != null ? item.key : '');
  row.appendChild(key);
  row.addEventListener('click', function () { showEntry(index); });
  return row;
}

function appendAdvancedResults(items) {
  var list = byId('resultList');
  if (!list || !Array.isArray(items) || items.length === 0) return;
  var rows = document.createDocumentFragment();
  items.forEach(function (item) { rows.appendChild(advResultRow(item, _advResultCount++)); });
  list.appendChild(rows);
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

// --- start ----------------------------------------------------------------------------------

window.addEventListener('error', showScriptError);
window.addEventListener('unhandledrejection', showUnhandledRejection);
window.addEventListener('message', receiveEntryMessage);
window.addEventListener('deskhostready', pullPendingErrors);
document.addEventListener('keydown', closeOverlayOnEscape, true);
document.addEventListener('keydown', closeTopModalOnEscape);
document.addEventListener('click', closeMenusOnOutsideClick);

document.addEventListener('DOMContentLoaded', pullPendingErrors);
byId('newGroupName').addEventListener('keydown', pressAddGroupKey);
wireImageViewer();
