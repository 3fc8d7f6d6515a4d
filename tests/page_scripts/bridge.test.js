// The bridge script's logic, in a stand-in page: argument naming, page calls, polling,
// shortcuts, the local double Ctrl and the capture channels.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadBridge, flush } = require('./fake_page');

const ENTRY = 'mdx://localhost';
// The origin of a frame's entry page: the scheme and host of its address.
const origin = (frame) => frame.src.slice(0, frame.src.indexOf('/', 'mdx://'.length));

test('commands name their arguments in both key forms', async () => {
  const cases = [
    ['search', ['中文', true], { keyword: '中文', use_variants: true, useVariants: true }],
    ['move_dict', ['/d/a.mdx', 'up'], { dict_id: '/d/a.mdx', dictId: '/d/a.mdx', action: 'up' }],
    ['show_entry', [3, 'extra'], { index: 3 }],
    ['advanced_search', ['^a', 'entry', false, ['x']],
      { pattern: '^a', scope: 'entry', use_variants: false, useVariants: false,
        dict_ids: ['x'], dictIds: ['x'] }],
    ['get_dict_info', [], {}],
    ['open_file', ['ignored'], {}],
    ['no_such_command', [1, 2], {}]
  ];
  const page = loadBridge();
  for (const [command, values] of cases) await page.window.deskhost.api[command](...values);
  assert.deepEqual(page.calls.filter((c) => c[0] !== 'get_protocol_base'),
    cases.map(([command, , args]) => [command, args]));
});

test('every text name is a command; other property names are nothing', () => {
  const api = loadBridge().window.deskhost.api;
  assert.equal(typeof api.anything_at_all, 'function');
  assert.equal('whatever' in api, true);
  assert.equal(api[Symbol.iterator], undefined);
});

test('without the shell every command fails and the listener is tried again later', async () => {
  const page = loadBridge({ shell: false });
  await assert.rejects(page.window.deskhost.api.search('a', false), /后端运行时尚未就绪/);
  assert.equal(page.document.listeners.DOMContentLoaded.length, 1);
  assert.equal(page.window.listeners.load.length, 1);
});

test('a backend rejection reaches the caller', async () => {
  const page = loadBridge({ answers: { add_group: new Error('bad name') } });
  await assert.rejects(page.window.deskhost.api.add_group('x'), /bad name/);
});

test('switching the group searches again after the backend answered, not after a failure', async () => {
  let searches = 0;
  const page = loadBridge({ globals: { triggerSearch: () => { searches++; } } });
  await page.window.deskhost.api.switch_group('B');
  assert.equal(searches, 1);

  const failing = loadBridge({
    answers: { switch_group: new Error('refused') },
    globals: { triggerSearch: () => { searches++; } }
  });
  await assert.rejects(failing.window.deskhost.api.switch_group('C'), /refused/);
  assert.equal(searches, 1);
});

test('a failing search after a group switch is only logged', async () => {
  const page = loadBridge({ globals: { triggerSearch: () => { throw new Error('boom'); } } });
  assert.equal(await page.window.deskhost.api.switch_group('B'), null);
  assert.equal(page.consoleLines[0][0], '切换分组后自动搜索失败');
});

test('js_call applies the named page function; the page hears deskhostready', async () => {
  const received = [];
  const page = loadBridge({
    globals: {
      updateResults: (...args) => received.push(args),
      broken: () => { throw new Error('inside'); }
    }
  });
  let ready = 0;
  page.window.addEventListener('deskhostready', () => ready++);
  await flush();
  assert.equal(ready, 1);

  page.jsCall({ fn: 'updateResults', args: [[{ key: 'a' }], 2] });
  page.jsCall({ fn: 'updateResults' });
  page.jsCall({ fn: 'notAFunction', args: [] });
  page.jsCall({ args: [1] });
  page.jsCall(null);
  page.jsCall({ fn: 'broken', args: [] });
  assert.deepEqual(received, [[[{ key: 'a' }], 2], []]);
  assert.equal(page.consoleLines.at(-1)[0], 'js_call broken 执行失败');
  assert.equal(page.window.jsCallHandlers.length, 1);
});

test('the protocol base becomes the entry origin and links the user style sheet last', async () => {
  const page = loadBridge({ answers: { get_protocol_base: ENTRY } });
  await flush();
  assert.equal(page.window.ENTRY_ORIGIN, ENTRY);
  assert.equal(page.window.QUILLORY_ORIGIN, ENTRY);
  const link = page.document.head.children.at(-1);
  assert.equal(link.rel, 'stylesheet');
  assert.equal(link.href, ENTRY + '/static/custom.css');

  const empty = loadBridge({ answers: { get_protocol_base: '' } });
  const guessed = empty.window.ENTRY_ORIGIN;
  await flush();
  assert.equal(empty.window.ENTRY_ORIGIN, guessed);
  assert.equal(empty.document.head.children.length, 0);
});

test('queued errors are polled every 1500 ms and shown', async () => {
  const shown = [];
  let round = 0;
  const page = loadBridge({
    answers: { get_pending_errors: () => (++round === 2 ? [['词条加载失败', 'x', 'warning']] : []) },
    globals: { showError: (...args) => shown.push(args) }
  });
  page.clock.advance(1499);
  assert.equal(page.commands().filter((c) => c === 'get_pending_errors').length, 0);
  page.clock.advance(1);
  page.clock.advance(1500);
  await flush();
  assert.deepEqual(shown, [['词条加载失败', 'x', 'warning']]);

  const quiet = loadBridge({ answers: { get_pending_errors: [['T', 'M', 'warning']] } });
  quiet.clock.advance(1500);
  await flush();
  assert.deepEqual(quiet.consoleLines, [['[Quillory] T: M']]);
});

test('shortcuts act by the table, the first matching rule wins', async () => {
  const cases = [
    // key, modifiers, what it does
    ['F12', { alt: true, shift: true }, 'open_devtools'],
    ['I', { ctrl: true, shift: true }, 'open_devtools'],
    ['/', { ctrl: true }, 'toast'],
    ['?', { ctrl: true, shift: true }, 'toast'],
    ['f', { ctrl: true }, 'focus'],
    ['F', { ctrl: true, shift: true }, 'openAdvancedSearch'],
    ['o', { meta: true }, 'open_file'],
    ['O', { ctrl: true, shift: true }, 'open_folder'],
    ['g', { ctrl: true }, 'showGroupView'],
    ['F5', { shift: true, ctrl: true }, 'reload'],
    ['r', { ctrl: true }, 'reload'],
    ['G', { ctrl: true, shift: true }, null],
    ['R', { ctrl: true, shift: true }, null],
    ['f', { ctrl: true, alt: true }, null],
    ['Escape', {}, null],
    ['f', {}, null]
  ];
  for (const [key, mods, expected] of cases) {
    const opened = [];
    const page = loadBridge({
      globals: {
        openAdvancedSearch: () => opened.push('openAdvancedSearch'),
        showGroupView: () => opened.push('showGroupView')
      }
    });
    page.searchInput.value = 'word';
    const event = page.key('keydown', key, mods);
    await flush();
    const did = [
      ...page.commands().filter((c) => c !== 'get_protocol_base'),
      ...opened,
      ...(page.window.location.reloads ? ['reload'] : []),
      ...(page.document.body.children.length ? ['toast'] : []),
      ...(page.document.activeElement === page.searchInput ? ['focus'] : [])
    ];
    const label = key + ' ' + JSON.stringify(mods);
    assert.deepEqual(did, expected ? [expected] : [], label);
    assert.equal(event.prevented, expected !== null, label);
    assert.equal(event.stopped, expected === 'open_devtools', label);
  }
});

test('the help toast lines up its descriptions', () => {
  const page = loadBridge();
  page.key('keydown', '/', { ctrl: true });
  const lines = page.document.body.children[0].textContent.split('\n');
  assert.equal(lines.length, 12);
  assert.equal(lines[0], 'Quillory 快捷键');
  assert.equal(lines[1], 'F12 / Ctrl+Shift+I   打开开发者工具（启动时不自动打开）');
  assert.equal(lines[2], '双击 Ctrl（系统级）   在任意窗口选中文字后取词并搜索');
  assert.equal(lines[11], 'Ctrl+/               显示本帮助');
  page.clock.advance(2800);
  assert.equal(page.document.body.children.length, 0);
});

test('Ctrl+Shift+H turns the look-up switch over and says so', async () => {
  for (const [before, text] of [[true, '双击 Ctrl 取词：已关闭'], [false, '双击 Ctrl 取词：已开启']]) {
    const page = loadBridge({
      answers: {
        get_global_hotkey_enabled: before,
        set_global_hotkey_enabled: (args) => args.enabled
      }
    });
    page.key('keydown', 'H', { ctrl: true, shift: true });
    await flush();
    assert.deepEqual(page.calls.at(-1), ['set_global_hotkey_enabled', { enabled: !before }]);
    assert.equal(page.document.body.children[0].textContent, text);
  }
});

// A page whose entry-page origin is known, recording what it looks up.
async function pageWithEntryPages() {
  const searched = [];
  const page = loadBridge({
    answers: { get_protocol_base: ENTRY },
    globals: { externalSearch: (t) => searched.push(t) }
  });
  await flush();
  return { page, searched };
}

// Presses Control (down and up) at the given times, with other keys in between.
function pressControls(page, steps) {
  for (const step of steps) {
    if (typeof step === 'number') {
      page.clock.advance(step);
    } else if (step === 'Control') {
      page.key('keydown', 'Control', { ctrl: true });
      page.key('keyup', 'Control');
    } else {
      page.key('keydown', step.key, step.mods || {});
      if (!step.held) page.key('keyup', step.key);
    }
  }
}

test('a local double Ctrl within 400 ms looks up the selection', () => {
  const cases = [
    ['two presses 400 ms apart', ['Control', 400, 'Control'], 1],
    ['two presses 401 ms apart', ['Control', 401, 'Control'], 0],
    ['Shift between', ['Control', 100, { key: 'Shift', mods: { shift: true } }, 100, 'Control'], 0],
    ['C between', ['Control', 100, { key: 'c', mods: { ctrl: true } }, 100, 'Control'], 0],
    ['held with auto-repeat', [{ key: 'Control', held: true }, 50,
      { key: 'Control', mods: { repeat: true }, held: true }, 50, { key: 'Control', held: true }], 0],
    ['401 ms, then a third press', ['Control', 401, 'Control', 300, 'Control'], 1]
  ];
  for (const [label, steps, lookups] of cases) {
    const searched = [];
    const page = loadBridge({ globals: { externalSearch: (t) => searched.push(t) } });
    page.window.selection = '  word  ';
    pressControls(page, steps);
    assert.deepEqual(searched, Array(lookups).fill('word'), label);
  }
});

test('a capture takes the first line, trimmed, cut to 200 code points', () => {
  const long = '𠀀'.repeat(10) + 'a'.repeat(240);
  const cases = [
    [' first line \r\nsecond\nthird', 'first line'],
    [long, '𠀀'.repeat(10) + 'a'.repeat(190)],
    ['one\n\nthree', 'one']
  ];
  for (const [selected, expected] of cases) {
    const searched = [];
    const page = loadBridge({ globals: { externalSearch: (t) => searched.push(t) } });
    page.window.selection = selected;
    page.window.captureInAppSelection();
    assert.deepEqual(searched, [expected], JSON.stringify(selected));
    assert.equal(page.window.__lastLocalCapture, page.clock.now);
  }
});

test('without a local selection the double Ctrl asks the entry pages, and takes one answer', async () => {
  const { page, searched } = await pageWithEntryPages();
  const [first, second, third] = [page.addFrame(), page.addFrame(), page.addFrame()];
  pressControls(page, ['Control', 100, 'Control']);
  const request = { type: 'quillory-hotkey-selection-request', nonce: 1 };
  for (const frame of [first, second, third]) assert.deepEqual(frame.posted, [[request, '*']]);

  const answer = (text, nonce = 1) => ({ type: 'quillory-hotkey-selection', text, nonce });
  const forged = [
    [answer('evil'), 'quillory://localhost', first],      // not from the entry pages' origin
    [answer('evil', 2), origin(first), first],             // another request's number
    [answer('evil', '1'), origin(first), first],
    [answer('evil'), origin(first), null],                 // from a window that was not asked
    [answer('evil'), origin(first), { contentWindow: {} }],
    [answer('evil'), origin(second), first],               // one frame's page speaking as another's
    [answer('evil'), ENTRY, first],                        // the protocol base is no entry page's
    [answer(''), origin(first), first],                    // an empty answer ends first's turn
    [answer('again'), origin(first), first]
  ];
  for (const [data, sentFrom, from] of forged) page.message(data, sentFrom, from);
  assert.deepEqual(searched, []);
  page.message(answer('词'), origin(second), second);
  page.message(answer('too'), origin(third), third);       // once per request
  assert.deepEqual(searched, ['词']);

  page.clock.advance(800);
  page.message(answer('late'), origin(third), third);      // the request has ended
  pressControls(page, ['Control', 100, 'Control']);
  assert.deepEqual(third.posted[1], [{ type: 'quillory-hotkey-selection-request', nonce: 2 }, '*']);
  page.message(answer('old'), origin(third), third);       // an answer to the first request
  page.message(answer('next', 2), origin(third), third);
  assert.deepEqual(searched, ['词', 'next']);
});

test('an entry page speaking unasked is looked up only from the frame the user is in', async () => {
  const { page, searched } = await pageWithEntryPages();
  const [frame, other] = [page.addFrame(), page.addFrame()];
  const unasked = (text) => ({ type: 'quillory-hotkey-selection', text });
  page.message(unasked('forged'), origin(frame), frame);   // the focus is in the main page
  page.focus(other);
  page.message(unasked('forged'), origin(frame), frame);
  page.focus(frame);
  page.message(unasked('forged'), 'https://elsewhere', frame);
  page.message(unasked(''), origin(frame), frame);
  page.message(unasked('词'), origin(frame), frame);
  page.message(unasked('again'), origin(frame), frame);    // within 800 ms of the last capture
  assert.deepEqual(searched, ['词']);
  page.clock.advance(800);
  page.message(unasked('later'), origin(frame), frame);
  assert.deepEqual(searched, ['词', 'later']);

  // Asking in a loop ignores the frame for good; the other frame is not concerned.
  for (let i = 0; i < 25; i++) page.message(unasked('flood ' + i), origin(frame), frame);
  page.clock.advance(5000);
  page.message(unasked('after the flood'), origin(frame), frame);
  page.focus(other);
  page.message(unasked('other'), origin(other), other);
  assert.deepEqual(searched, ['词', 'later', 'other']);
  assert.equal(page.consoleLines.filter((line) => String(line[0]).includes('请求过多')).length, 1);
});

test('the backend look-up is quiet for 800 ms after a local capture', () => {
  const searched = [];
  const page = loadBridge({ globals: { externalSearch: (t) => searched.push(t) } });
  page.window.selection = 'local';
  pressControls(page, ['Control', 10, 'Control']);
  page.clock.advance(799);
  page.window.externalSearchFromHotkey('clipboard');
  page.clock.advance(1);
  page.window.externalSearchFromHotkey('clipboard');
  assert.deepEqual(searched, ['local', 'clipboard']);
});

test('the in-app capture takes the first non-empty answer of the entry pages', async () => {
  const { page, searched } = await pageWithEntryPages();
  const frames = [page.addFrame(), page.addFrame()];
  page.window.captureInAppSelection();
  page.window.captureInAppSelection();  // one request at a time
  for (const frame of frames) assert.deepEqual(frame.posted, [[{ type: 'quillory-get-selection', nonce: 1 }, '*']]);

  const answer = (text, nonce = 1) => ({ type: 'quillory-selection', text, nonce });
  page.message(answer(''), origin(frames[0]), frames[0]);
  page.message(answer('stolen'), 'https://elsewhere', frames[1]);
  page.message({ type: 'quillory-selection', text: 'unasked' }, origin(frames[1]), frames[1]);
  page.message(answer('no frame'), origin(frames[1]), null);
  page.message(answer('as the other'), origin(frames[0]), frames[1]);
  page.message(answer(' 词语 '), origin(frames[1]), frames[1]);
  page.message(answer('late'), origin(frames[1]), frames[1]);
  assert.deepEqual(searched, ['词语']);
  assert.equal(page.window.listeners.message.length, 1);
});

test('the in-app capture gives up after 500 ms without an answer', async () => {
  const { page, searched } = await pageWithEntryPages();
  const frame = page.addFrame();
  page.window.captureInAppSelection();
  page.clock.advance(500);
  page.message({ type: 'quillory-selection', text: 'too late', nonce: 1 }, origin(frame), frame);
  assert.deepEqual(searched, []);
  page.window.captureInAppSelection();
  assert.equal(frame.posted.length, 2);
});
