// The advanced search of the main page in a stand-in page: the dialog's check list and its
// selection, the page's refusals and the backend's, the streamed rows and their numbers, and the
// status block, also when the workers' status calls come out of order or after a stop.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadMainPage, flush } = require('./fake_main_page');

const GROUP = [
  { id: '/d/汉语.mdx', name: '汉语' },
  { id: '/d/Classic.mdx', name: 'Classic 古文' },
  { id: '/d/长文.mdx', name: '长文' }
];

async function openDialog(page) {
  page.jsCall('openAdvancedSearch');
  await flush();
}

function items(page) {
  return page.byId('advDictList').querySelectorAll('label.adv-dict-item').map((item) => [
    item.querySelector('span.adv-dict-name').textContent,
    item.querySelector('input').checked,
    item.isShownInTree
  ]);
}

function tick(page, name) {
  const item = page.byId('advDictList').querySelectorAll('label.adv-dict-item')
    .find((i) => i.querySelector('span.adv-dict-name').textContent === name);
  item.querySelector('input').click();
}

function button(page, text) {
  return page.byText(text).find((e) => e.tagName === 'BUTTON');
}

function errors(page) {
  return [page.byId('errorModalTitle').textContent,
    page.byId('errorModalBody').children.map((line) => line.textContent)];
}

function shown(page, id) {
  return page.byId(id).style.display === 'flex';
}

function status(page) {
  const block = page.byId('advStatus');
  if (!block) return null;
  return [block.children[0].textContent, block.classList.contains('done'),
    block.querySelector('.adv-stop').style.display !== 'none'];
}

function rows(page) {
  return page.byId('resultList').getElementsByClassName('result-item').map((r) => r.textContent);
}

function keys(from, to) {
  const out = [];
  for (let i = from; i < to; i++) out.push({ key: 'k' + i });
  return out;
}

test('every dictionary starts unticked and a tick stays with its id across openings', async () => {
  let group = GROUP;
  const page = loadMainPage({ answers: { get_advanced_search_dicts: () => group } });
  await openDialog(page);
  assert.ok(shown(page, 'advancedSearchModal'));
  assert.deepEqual(items(page), GROUP.map((d) => [d.name, false, true]));
  assert.equal(page.byId('advSelectedCount').textContent, '已选 0 / 3 本');
  assert.equal(page.byId('advDictList').querySelectorAll('span.adv-dict-name')[1].title, '/d/Classic.mdx');
  page.clock.advance(49);
  assert.notEqual(page.document.activeElement.id, 'advPattern');
  page.clock.advance(1);
  assert.equal(page.document.activeElement.id, 'advPattern');

  tick(page, '汉语');
  tick(page, 'Classic 古文');
  assert.equal(page.byId('advSelectedCount').textContent, '已选 2 / 3 本');

  group = [GROUP[1], { id: '/d/新.mdx', name: '新' }];          // another group
  await openDialog(page);
  assert.deepEqual(items(page), [['Classic 古文', true, true], ['新', false, true]]);
  assert.equal(page.byId('advSelectedCount').textContent, '已选 1 / 2 本');

  group = GROUP;                                                 // and back
  await openDialog(page);
  assert.deepEqual(items(page).map((i) => i[1]), [true, true, false]);
});

test('a group without dictionaries shows the notice', async () => {
  const page = loadMainPage({ answers: { get_advanced_search_dicts: [] } });
  await openDialog(page);
  assert.equal(page.byId('advDictList').querySelector('div.adv-empty').textContent,
    '当前分组没有词典，请先在「词典分组」中添加。');
  assert.equal(page.byId('advSelectedCount').textContent, '已选 0 / 0 本');
});

test('the filter hides names only; select all reaches the hidden ones', async () => {
  const page = loadMainPage({ answers: { get_advanced_search_dicts: GROUP } });
  await openDialog(page);
  page.type('advDictFilter', '  CLASSIC ');
  assert.deepEqual(items(page).map((i) => i[2]), [false, true, false]);
  page.type('advDictFilter', '没有这本');
  button(page, '全选').click();
  assert.equal(page.byId('advSelectedCount').textContent, '已选 3 / 3 本');
  page.type('advDictFilter', '');
  assert.deepEqual(items(page), GROUP.map((d) => [d.name, true, true]));
  button(page, '全不选').click();
  assert.deepEqual(items(page).map((i) => i[1]), [false, false, false]);
});

test('the scope radios mark their label and set the placeholder', async () => {
  const page = loadMainPage({ answers: { get_advanced_search_dicts: GROUP } });
  assert.equal(page.byId('advPattern').placeholder, '输入正则表达式…');
  await openDialog(page);
  assert.equal(page.byId('advPattern').placeholder, '条目正则，例如 ^黄.* 或 説|說');
  page.document.querySelector('input[value="fulltext"]').click();
  const labels = page.document.querySelectorAll('label.adv-scope');
  assert.deepEqual(labels.map((l) => l.classList.contains('active')), [false, true]);
  assert.equal(page.byId('advPattern').placeholder, '全文正则，例如 黄钟.{0,10}大吕');
});

test('the page refuses an empty pattern, no tick and a missing backend, and sends nothing', async () => {
  const cases = [
    ['   ', ['汉语'], true, '⚠ 请输入搜索表达式'],
    ['^黄', [], true, '⚠ 请至少勾选一本词典'],
    ['^黄', ['汉语'], false, '✖ 后端接口不可用']
  ];
  for (const [pattern, ticked, backend, message] of cases) {
    const page = loadMainPage({ answers: { get_advanced_search_dicts: GROUP } });
    await openDialog(page);
    ticked.forEach((name) => tick(page, name));
    if (!backend) delete page.window.deskhost;
    page.type('advPattern', pattern);
    page.pressKey('advPattern', 'Enter');
    await flush();
    assert.deepEqual(errors(page), ['高级搜索', [message]], pattern + ' ' + ticked);
    assert.deepEqual(page.commands().filter((c) => c === 'advanced_search'), []);
    assert.ok(shown(page, 'advancedSearchModal'));
  }
});

test('the search is sent with the ticked ids in list order; a refusal keeps the dialog open', async () => {
  const cases = [
    [{ ok: false, error: '正则表达式无效：missing closing parenthesis' }, '⚠ 正则表达式无效：missing closing parenthesis'],
    [{ ok: false }, '⚠ 启动失败'],
    [null, '⚠ 启动失败'],
    [new Error('shell gone'), '⚠ shell gone']
  ];
  for (const [answer, message] of cases) {
    const page = loadMainPage({ answers: { get_advanced_search_dicts: GROUP, advanced_search: answer } });
    await openDialog(page);
    tick(page, '长文');
    tick(page, '汉语');
    page.document.querySelector('input[value="fulltext"]').click();
    page.byId('advVariantCheck').click();
    page.type('advPattern', ' 黄钟.{0,10}大吕 ');
    button(page, '搜索').click();
    await flush();
    assert.deepEqual(page.calls.filter((c) => c[0] === 'advanced_search'),
      [['advanced_search', ['黄钟.{0,10}大吕', 'fulltext', false, ['/d/汉语.mdx', '/d/长文.mdx']]]]);
    assert.deepEqual(errors(page), ['高级搜索', [message]]);
    assert.ok(shown(page, 'advancedSearchModal'));
  }

  const page = loadMainPage({ answers: { get_advanced_search_dicts: GROUP, advanced_search: { ok: true } } });
  await openDialog(page);
  tick(page, '汉语');
  page.type('advPattern', '^黄');
  page.pressKey('advPattern', 'Enter');
  await flush();
  assert.ok(!shown(page, 'advancedSearchModal'));
  assert.ok(!shown(page, 'errorModal'));
});

test('rows are numbered from the status block on; a click opens the hit at that position', () => {
  const page = loadMainPage();
  page.jsCall('updateResults', [{ key: 'old', sources: [] }]);
  page.jsCall('clearAdvancedResults', '[说說]话');
  assert.deepEqual(rows(page), []);
  assert.equal(page.byId('advStatus').children[1].textContent, '实际表达式：[说說]话');
  assert.deepEqual(status(page), ['高级搜索中… 正在扫描词典', false, true]);

  page.jsCall('appendAdvancedResults', keys(0, 30));
  page.jsCall('appendAdvancedResults', []);
  page.jsCall('appendAdvancedResults', [{ key: '<b>k30</b>' }].concat(keys(31, 42)));
  // Rows 0 to 41, each the key as plain text.
  assert.deepEqual(rows(page), [...keys(0, 30), { key: '<b>k30</b>' }, ...keys(31, 42)].map((k) => k.key));
  page.byId('resultList').getElementsByClassName('result-item')[35].dispatch('click');
  assert.deepEqual(page.calls, [['show_entry', [35]]]);
  assert.ok(page.byId('resultList').getElementsByClassName('result-item')[35].classList.contains('active'));

  page.jsCall('clearAdvancedResults');                  // a new search counts from 0 again
  assert.equal(page.byId('advStatus').children[1].textContent, '实际表达式：');
  page.jsCall('appendAdvancedResults', keys(0, 2));
  page.byId('resultList').getElementsByClassName('result-item')[1].dispatch('click');
  assert.deepEqual(page.calls.at(-1), ['show_entry', [1]]);
});

test('the status shows progress until every dictionary is done', () => {
  const cases = [
    [[2, 3, 17], ['高级搜索中… 已完成 2 / 3 本词典，命中 17 条', false, true]],
    [[3, 3, 20], ['高级搜索完成：3 本词典，命中 20 条', true, false]],
    [[4, 3, 20], ['高级搜索完成：4 本词典，命中 20 条', true, false]]
  ];
  for (const [args, expected] of cases) {
    const page = loadMainPage();
    page.jsCall('clearAdvancedResults', 'x');
    page.jsCall('updateAdvancedStatus', ...args);
    assert.deepEqual(status(page), expected, String(args));
  }
});

test('status calls of different workers in any order leave the latest counts', () => {
  const page = loadMainPage();
  page.jsCall('clearAdvancedResults', 'x');
  page.jsCall('updateAdvancedStatus', 0, 2, 30);
  page.jsCall('updateAdvancedStatus', 2, 2, 65);        // the last worker's end, arrived first
  page.jsCall('updateAdvancedStatus', 1, 2, 60);
  page.jsCall('updateAdvancedStatus', 0, 2, 35);
  assert.deepEqual(status(page), ['高级搜索完成：2 本词典，命中 65 条', true, false]);

  page.jsCall('clearAdvancedResults', 'y');             // the next search starts from nothing
  page.jsCall('updateAdvancedStatus', 0, 1, 30);
  assert.deepEqual(status(page), ['高级搜索中… 已完成 0 / 1 本词典，命中 30 条', false, true]);
});

test('the stop link cancels; the stopped state stays and the rows stay usable', async () => {
  const page = loadMainPage();
  page.jsCall('clearAdvancedResults', 'x');
  page.jsCall('appendAdvancedResults', keys(0, 30));
  page.jsCall('updateAdvancedStatus', 0, 1, 30);
  page.byId('advStatus').querySelector('.adv-stop').dispatch('click');
  assert.deepEqual(page.commands(), ['cancel_advanced_search']);

  page.jsCall('finishAdvancedStatus');
  assert.deepEqual(status(page), ['高级搜索已停止', true, false]);
  page.jsCall('updateAdvancedStatus', 0, 1, 60);        // sent before the stop, arrived after it
  assert.deepEqual(status(page), ['高级搜索已停止', true, false]);
  page.byId('resultList').getElementsByClassName('result-item')[29].dispatch('click');
  assert.deepEqual(page.calls.at(-1), ['show_entry', [29]]);
});

test('rows and counts on their way when the user stops the search are not shown', () => {
  const page = loadMainPage();
  page.jsCall('clearAdvancedResults', 'x');
  page.jsCall('appendAdvancedResults', keys(0, 30));
  page.jsCall('updateAdvancedStatus', 0, 1, 30);
  page.byId('advStatus').querySelector('.adv-stop').dispatch('click');
  page.jsCall('appendAdvancedResults', keys(30, 4126));    // sent before the backend stopped
  page.jsCall('updateAdvancedStatus', 0, 1, 4126);
  assert.equal(page.window.resultRowCount(), 30);
  assert.deepEqual(rows(page), keys(0, 30).map((k) => k.key));
  assert.deepEqual(status(page), ['高级搜索中… 已完成 0 / 1 本词典，命中 30 条', false, true]);
  page.jsCall('finishAdvancedStatus');
  assert.deepEqual(status(page), ['高级搜索已停止', true, false]);

  page.jsCall('clearAdvancedResults', 'y');                // the next search lists its rows
  page.jsCall('appendAdvancedResults', keys(0, 2));
  assert.deepEqual(rows(page), ['k0', 'k1']);
});

test('a headword search replaces the status block and the rows; late calls then do nothing', () => {
  const page = loadMainPage();
  page.jsCall('clearAdvancedResults', 'x');
  page.jsCall('appendAdvancedResults', keys(0, 3));
  page.jsCall('updateResults', [{ key: '黄钟', sources: [{}, {}] }]);
  assert.equal(page.byId('advStatus'), null);
  page.jsCall('updateAdvancedStatus', 1, 1, 3);
  page.jsCall('finishAdvancedStatus');
  assert.equal(page.byId('advStatus'), null);
  assert.deepEqual(rows(page), ['黄钟2']);
});
