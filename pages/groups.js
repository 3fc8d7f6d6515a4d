// The main page's group view: every imported dictionary not in the current group at the left,
// the current group's dictionaries in their order at the right, the group selectors of the
// toolbar and the group view, and the new-group and delete-group dialogs. The backend answers
// every change with a new renderGroupView, so the marks only send their commands.
'use strict';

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

byId('newGroupName').addEventListener('keydown', pressAddGroupKey);
