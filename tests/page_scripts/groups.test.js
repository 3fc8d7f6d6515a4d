// The group view, its dialogs, the dictionary information, the error dialog, Escape and the
// image viewer's limits of the main page in a stand-in page. The real window proves the same
// roads end to end (tests/e2e); these cover the cases that are cheap to set up here.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadMainPage, flush } = require('./fake_main_page');

const ALL = [
  { id: '/d/汉语.mdx', name: '汉语', status: 'active' },
  { id: '/d/Classic.mdx', name: 'Classic <古文> & "引"', status: 'none' },
  { id: '/d/旧.mdx', name: '旧', status: 'excluded' },
  { id: '/d/长文.mdx', name: '长文', status: 'active' }
];
const GROUPS = [
  { name: '默认分组', dicts: [{ id: '/d/长文.mdx', name: '长文' }, { id: '/d/汉语.mdx', name: '汉语' }] },
  { name: '空组', dicts: [] }
];

// [name, excluded, shown, [[mark, tooltip]...]] of each item of a list.
function items(page, id) {
  return page.byId(id).children.map((item) => [
    item.querySelector('span').textContent,
    item.classList.contains('dict-excluded'),
    item.isShownInTree,
    item.querySelectorAll('button').map((b) => [b.textContent, b.title])
  ]);
}

function mark(page, id, name, text) {
  const item = page.byId(id).children.find((i) => i.querySelector('span').textContent === name);
  return item.querySelectorAll('button').find((b) => b.textContent === text);
}

function options(page, id) {
  return page.byId(id).children.map((o) => [o.value, o.textContent, o.selected]);
}

function shown(page, id) {
  return page.byId(id).style.display === 'flex';
}

function button(page, text) {
  return page.byText(text).find((e) => e.tagName === 'BUTTON');
}

test('the two panels list the dictionaries with their marks, each sending its command', () => {
  const page = loadMainPage();
  page.jsCall('renderGroupView', ALL, GROUPS, '默认分组');
  assert.deepEqual(items(page, 'allDictsList'), [
    ['Classic <古文> & "引"', false, true, [['✕', '排除并卸载'], ['+', '添加至分组']]],
    ['旧', true, true, [['↻', '恢复并重新加载']]]
  ]);
  const moves = [['⤒', '置顶'], ['↑', '上移'], ['↓', '下移'], ['⤓', '置底'], ['✕', '从分组移除']];
  assert.deepEqual(items(page, 'groupDictsList'), [['长文', false, true, moves], ['汉语', false, true, moves]]);
  for (const id of ['groupSelect', 'groupSelectGroupView']) {
    assert.deepEqual(options(page, id), [['默认分组', '默认分组', true], ['空组', '空组', false]]);
  }

  const cases = [
    ['allDictsList', 'Classic <古文> & "引"', '✕', ['exclude_dict', ['/d/Classic.mdx']]],
    ['allDictsList', 'Classic <古文> & "引"', '+', ['add_dict_to_group', ['/d/Classic.mdx']]],
    ['allDictsList', '旧', '↻', ['reload_excluded_dict', ['/d/旧.mdx']]],
    ['groupDictsList', '汉语', '⤒', ['move_dict', ['/d/汉语.mdx', 'top']]],
    ['groupDictsList', '汉语', '↑', ['move_dict', ['/d/汉语.mdx', 'up']]],
    ['groupDictsList', '长文', '↓', ['move_dict', ['/d/长文.mdx', 'down']]],
    ['groupDictsList', '长文', '⤓', ['move_dict', ['/d/长文.mdx', 'bottom']]],
    ['groupDictsList', '长文', '✕', ['remove_dict_from_group', ['/d/长文.mdx']]]
  ];
  for (const [list, name, text, call] of cases) {
    page.calls.length = 0;
    let stopped = false;
    const target = mark(page, list, name, text);
    for (const fn of target.listeners.click) fn({ type: 'click', target, stopPropagation() { stopped = true; } });
    assert.deepEqual(page.calls, [call], text + ' ' + name);
    assert.ok(stopped, 'the click stays with the mark');
  }

  page.calls.length = 0;
  page.byId('groupDictsList').children[1].querySelector('span').dispatch('dblclick');
  page.byId('allDictsList').children[1].querySelector('span').dispatch('dblclick');
  assert.deepEqual(page.calls, [['get_dict_info', ['/d/汉语.mdx']], ['get_dict_info', ['/d/旧.mdx']]]);
});

test('every dictionary in the group leaves the left list empty; no current group leaves the right one empty', () => {
  const page = loadMainPage();
  page.jsCall('renderGroupView', ALL.map((d) => ({ ...d, status: 'active' })), GROUPS, '默认分组');
  assert.deepEqual(items(page, 'allDictsList'), []);

  page.jsCall('renderGroupView', ALL.map((d) => ({ ...d, status: 'none' })), GROUPS, '');
  assert.equal(items(page, 'allDictsList').length, 4);
  assert.deepEqual(items(page, 'groupDictsList'), []);
  for (const id of ['groupSelect', 'groupSelectGroupView']) {
    assert.deepEqual(options(page, id).map((o) => o[2]), [false, false]);
    assert.equal(page.byId(id).selectedIndex, -1, 'the select shows no group as chosen');
  }
  page.jsCall('updateUI', { groups: [{ name: '默认分组' }, { name: '空组' }], current: '空组' });
  assert.deepEqual(options(page, 'groupSelect').map((o) => o[2]), [false, true]);
});

test('the filter matches anywhere without case, trims, and survives a new rendering', () => {
  const page = loadMainPage();
  const all = [
    { id: '/d/a.mdx', name: 'oxford advanced', status: 'none' },
    { id: '/d/b.mdx', name: '现代汉语', status: 'none' },
    { id: '/d/c.mdx', name: 'Collins', status: 'excluded' }
  ];
  page.jsCall('renderGroupView', all, GROUPS, '默认分组');
  const visible = () => items(page, 'allDictsList').filter((i) => i[2]).map((i) => i[0]);
  page.type('allDictFilter', '  ADVANCED ');
  assert.deepEqual(visible(), ['oxford advanced']);
  page.type('allDictFilter', '汉');
  assert.deepEqual(visible(), ['现代汉语']);
  page.jsCall('renderGroupView', all.concat({ id: '/d/d.mdx', name: '汉英', status: 'none' }), GROUPS, '默认分组');
  assert.deepEqual(visible(), ['现代汉语', '汉英']);
  page.type('allDictFilter', ' ');
  assert.deepEqual(visible(), ['oxford advanced', '现代汉语', 'Collins', '汉英']);
});

test('a blank group name is refused in the page; the backend\'s refusal keeps the dialog open', async () => {
  const alerts = [];
  let answer = { ok: false, error: '分组已存在：汉语' };
  const page = loadMainPage({ answers: { add_group: () => answer } });
  page.window.alert = (text) => { alerts.push(text); };

  button(page, '新建分组').click();
  assert.ok(shown(page, 'addGroupModal'));
  assert.equal(page.document.activeElement.id, 'newGroupName');
  page.type('newGroupName', ' \u3000\t');
  page.pressKey('newGroupName', 'Enter');
  assert.deepEqual(alerts, ['请输入分组名称']);
  assert.deepEqual(page.commands(), []);
  assert.equal(page.document.activeElement.id, 'newGroupName');
  // The Enter that closed the message box is released over the field: no second box.
  page.byId('newGroupName').dispatch('keyup', { key: 'Enter' });
  assert.deepEqual(alerts, ['请输入分组名称']);

  page.type('newGroupName', '  汉语 ');
  page.pressKey('newGroupName', 'a');           // only Enter confirms
  assert.deepEqual(page.commands(), []);
  button(page, '确定').click();
  await flush();
  assert.deepEqual(page.calls, [['add_group', ['汉语']]]);
  assert.ok(shown(page, 'addGroupModal') && shown(page, 'errorModal'));
  assert.equal(page.byId('errorModalTitle').textContent, '新建分组失败');
  assert.equal(page.byId('errorModalBody').textContent, '⚠ 分组已存在：汉语');
  assert.deepEqual(page.byId('newGroupName').selection, [0, '  汉语 '.length]);

  answer = { name: '新组', ok: true };
  page.type('newGroupName', '新组');
  page.pressKey('newGroupName', 'Enter');
  await flush();
  assert.ok(!shown(page, 'addGroupModal'));
  assert.ok(shown(page, 'errorModal'), 'closing the dialogs leaves the error dialog');
  assert.equal(page.byId('newGroupName').value, '');
});

test('deleting asks first and sends only on OK, whether the answer comes now or later', async () => {
  const cases = [
    [() => Promise.resolve(true), ['delete_group']],
    [() => Promise.resolve(false), []],
    [() => true, ['delete_group']],
    [() => false, []]
  ];
  for (const [confirm, sent] of cases) {
    const page = loadMainPage();
    const asked = [];
    page.window.confirm = (text) => { asked.push(text); return confirm(); };
    button(page, '删除分组').click();
    await flush();
    assert.deepEqual(asked, ['确定删除当前分组？']);
    assert.deepEqual(page.commands(), sent, String(confirm));
  }
});

test('Escape closes the first shown modal in page order, then the error dialog; the group view stays', () => {
  const page = loadMainPage();
  page.byText('词典分组').find((e) => e.tagName === 'SPAN').click();
  assert.deepEqual(page.commands(), ['init_group_view']);
  page.jsCall('showDictInfoModal', '<汉语>', '<p>信息</p>');
  page.jsCall('showError', '甲', '第一条', 'warning');
  page.jsCall('showError', '', '第二条', 'error');
  assert.equal(page.byId('dictInfoTitle').textContent, '<汉语>');
  assert.equal(page.byId('dictInfoBody').innerHTML, '<p>信息</p>');
  assert.equal(page.byId('errorModalTitle').textContent, '提示');
  assert.deepEqual(page.byId('errorModalBody').children.map((c) => c.textContent), ['⚠ 第一条', '✖ 第二条']);

  page.keyDownOnDocument('Escape');
  assert.ok(!shown(page, 'dictInfoModal') && shown(page, 'errorModal'));
  page.keyDownOnDocument('Esc');
  assert.ok(!shown(page, 'errorModal'));
  assert.equal(page.byId('errorModalBody').children.length, 0);
  page.keyDownOnDocument('Escape');
  assert.ok(shown(page, 'groupView'));
  page.byText('← 返回主界面')[0].click();
  assert.equal(page.byId('groupView').style.display, 'none');
});

test('pending errors are fetched once the bridge is there, and the page gives up after 25 tries', async () => {
  const page = loadMainPage({ deskhost: false, answers: {} });
  page.jsCall('pullPendingErrors');
  page.clock.advance(200 * 24);
  const api = { get_pending_errors: () => Promise.resolve([['标题', '消息', 'warning']]) };
  page.window.deskhost = { api };
  page.clock.advance(200);                     // the 25th retry finds it
  await flush();
  assert.equal(page.byId('errorModalBody').textContent, '⚠ 消息');

  const late = loadMainPage({ deskhost: false });
  late.jsCall('pullPendingErrors');
  late.clock.advance(200 * 25);
  let asked = 0;
  late.window.deskhost = { api: { get_pending_errors: () => { asked++; return Promise.resolve([]); } } };
  late.clock.advance(10000);
  assert.equal(asked, 0, 'no retry after the 25th');

  const throwing = loadMainPage({ deskhost: false });
  let tries = 0;
  throwing.window.deskhost = { api: { get_pending_errors: () => { tries++; throw new Error('not ready'); } } };
  throwing.jsCall('pullPendingErrors');
  throwing.clock.advance(10000);
  assert.equal(tries, 26, 'a throwing send counts under the same limit');
});

test('the viewer zooms between 10 % and 1000 % and starts afresh at each opening', () => {
  const page = loadMainPage();
  const toolbar = page.byId('imageOverlay').querySelector('div');
  const act = (name) => {
    const target = toolbar.querySelector(`button[data-act="${name}"]`);
    for (const fn of toolbar.listeners.click) fn({ type: 'click', target });
  };
  const label = () => page.byId('imgZoomLabel').textContent;
  page.jsCall('showImageOverlay', 'mdx://localhost/mdd/x/a.png');
  for (let i = 0; i < 30; i++) act('zoom-in');
  assert.equal(label(), '1000%');
  for (let i = 0; i < 60; i++) act('zoom-out');
  assert.equal(label(), '10%');
  act('reset');
  assert.equal(label(), '100%');
  act('zoom-in');
  assert.equal(label(), '120%');
  act('close');
  assert.equal(page.byId('imageOverlayImg').getAttribute('src'), null);
  page.jsCall('showImageOverlay', 'mdx://localhost/mdd/x/b.png');
  assert.equal(label(), '100%');
  assert.equal(page.byId('imageOverlayImg').style.transform, 'translate(0px, 0px) scale(1)');
});

test('Escape over the advanced search closes only the viewer', () => {
  const page = loadMainPage({ answers: { get_advanced_search_dicts: [] } });
  page.jsCall('openAdvancedSearch');
  page.jsCall('showImageOverlay', 'mdx://localhost/mdd/x/a.png');
  page.keyDownOnDocument('Escape');
  assert.ok(!page.byId('imageOverlay').classList.contains('show'));
  assert.ok(shown(page, 'advancedSearchModal'));
  page.keyDownOnDocument('Escape');
  assert.ok(!shown(page, 'advancedSearchModal'));
});

test('an entry page\'s Escape closes the viewer; the same message from elsewhere does not', () => {
  const page = loadMainPage();
  page.window.ENTRY_ORIGIN = 'mdx://localhost';   // what the bridge sets from the backend
  const entry = 'mdx://5e1c59aa6a65be51dfee163f138632e5';
  page.jsCall('setContent', [{ dict_name: '甲', url: entry + '/entry/a?idx=0' }]);
  const [frame] = page.byId('contentArea').querySelectorAll('iframe');
  frame.contentWindow = {};
  const send = (origin, source = frame.contentWindow) => {
    for (const fn of page.window.listeners.message) fn({ type: 'message', origin, source, data: { type: 'esc' } });
  };
  page.jsCall('showImageOverlay', entry + '/mdd/x/a.png');
  send('quillory://localhost');
  send('mdx://localhost');
  send(entry, {});                              // not the entry frame's window
  assert.ok(page.byId('imageOverlay').classList.contains('show'));
  send(entry);
  assert.ok(!page.byId('imageOverlay').classList.contains('show'));
  send(entry);                                  // nothing shown: nothing happens
  assert.ok(!page.byId('imageOverlay').classList.contains('show'));
});

test('a new filling of the group selects keeps the keyboard focus where it was', () => {
  const page = loadMainPage();
  page.jsCall('renderGroupView', [], GROUPS, '默认分组');
  const before = page.byId('groupSelectGroupView');
  before.focus();
  page.jsCall('updateUI', { groups: GROUPS, current: '空组' });
  const after = page.byId('groupSelectGroupView');
  assert.notEqual(after, before, 'a new select each time');
  assert.equal(page.document.activeElement, after);
  assert.equal(after.getAttribute('onchange'), 'deskhost.api.switch_group(this.value)');
  assert.deepEqual(options(page, 'groupSelect').map((o) => o[2]), [false, true]);
});

test('the page\'s own script errors and unhandled rejections reach the error dialog', () => {
  const cases = [
    ['error', { message: 'x is not defined', filename: 'quillory://localhost/groups.js', lineno: 12 },
      '✖ x is not defined @ quillory://localhost/groups.js:12'],
    ['error', { message: 'boom' }, '✖ boom @ :0'],
    ['unhandledrejection', { reason: new Error('shell gone') }, '✖ shell gone'],
    ['unhandledrejection', { reason: 'plain text' }, '✖ plain text']
  ];
  for (const [type, init, line] of cases) {
    const page = loadMainPage();
    for (const fn of page.window.listeners[type]) fn(Object.assign({ type }, init));
    assert.equal(page.byId('errorModalTitle').textContent, '前端错误');
    assert.deepEqual(page.byId('errorModalBody').children.map((c) => c.textContent), [line]);
  }
});
