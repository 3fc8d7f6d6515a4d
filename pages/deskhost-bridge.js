// The bridge between the main page and the backend.
//
// It is the one user of the shell's page API (window.ShellIpc): the views' scripts and
// index.html reach the backend only through deskhost.api, and the backend reaches the page only
// through the js_call events this script applies. It also owns the main window's keyboard
// shortcuts, the error polling and the in-app double-Ctrl look-up, whose counting and selection
// reading are selection.js's (SelectionLookup). base.js (isTrustedMessage, entryFrameMayAct) and
// selection.js are loaded before it.
(function () {
  'use strict';

  // Positional argument names of the commands that take arguments; any other name is sent
  // with an empty argument object.
  var ARG_NAMES = {
    open_file: [],
    open_folder: [],
    get_pending_errors: [],
    get_advanced_search_dicts: [],
    get_protocol_base: [],
    open_devtools: [],
    get_global_hotkey_enabled: [],
    set_global_hotkey_enabled: ['enabled'],
    init_group_view: [],
    delete_group: [],
    cancel_advanced_search: [],
    switch_group: ['name'],
    add_group: ['name'],
    add_dict_to_group: ['dict_id'],
    remove_dict_from_group: ['dict_id'],
    exclude_dict: ['dict_id'],
    reload_excluded_dict: ['dict_id'],
    get_dict_info: ['dict_id'],
    show_entry: ['index'],
    search: ['keyword', 'use_variants'],
    move_dict: ['dict_id', 'action'],
    advanced_search: ['pattern', 'scope', 'use_variants', 'dict_ids']
  };

  var DEDUP_MS = 800;            // after a finished capture, other channels stay quiet this long
  var MAX_CAPTURE_CHARS = 200;   // code points of a captured text
  var FRAME_ANSWER_MS = 500;     // wait for the entry pages' selection answers
  var ERROR_POLL_MS = 1500;
  var TOAST_MS = 2800;

  var SHORTCUT_HELP = [
    'Quillory 快捷键',
    helpLine('F12 / Ctrl+Shift+I', '打开开发者工具（启动时不自动打开）'),
    '双击 Ctrl（系统级）   在任意窗口选中文字后取词并搜索',
    helpLine('Ctrl+Shift+H', '开关「双击 Ctrl 取词」'),
    helpLine('Ctrl+F', '聚焦搜索框'),
    helpLine('Ctrl+Shift+F', '高级搜索'),
    helpLine('Ctrl+O', '导入词典文件'),
    helpLine('Ctrl+Shift+O', '导入词典文件夹'),
    helpLine('Ctrl+G', '词典分组管理'),
    helpLine('F5 / Ctrl+R', '重新载入界面（custom.css 改完可刷新）'),
    helpLine('Esc', '关闭弹窗 / 图片查看器'),
    helpLine('Ctrl+/', '显示本帮助')
  ].join('\n');

  var listening = false;
  // The entry pages' selection asked for and not answered yet: {number, answerType, asked
  // (the windows that may still answer), timer}; one at a time.
  var selectionRequest = null;
  var lastRequestNumber = 0;
  window.__lastLocalCapture = 0;

  function helpLine(keys, description) {
    var line = keys;
    while (line.length < 21) line += ' ';
    return line + description;
  }

  function pageFunction(name) {
    var value = window[name];
    return typeof value === 'function' ? value : null;
  }

  // --- commands -------------------------------------------------------------------------

  function invoke(command, args) {
    var ipc = window.ShellIpc;
    if (!ipc || !ipc.core || typeof ipc.core.invoke !== 'function') {
      return Promise.reject(new Error('后端运行时尚未就绪，无法调用 ' + command));
    }
    try {
      return Promise.resolve(ipc.core.invoke(command, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function toCamel(name) {
    return name.replace(/_([a-z])/g, function (_, letter) { return letter.toUpperCase(); });
  }

  // Each argument goes under its snake-case name and, when that differs, its camel-case one;
  // the backend reads the camel-case keys.
  function toArgs(command, values) {
    var names = ARG_NAMES[command] || [];
    var args = {};
    for (var i = 0; i < names.length && i < values.length; i++) {
      args[names[i]] = values[i];
      var camel = toCamel(names[i]);
      if (camel !== names[i]) args[camel] = values[i];
    }
    return args;
  }

  function searchAgainInNewGroup() {
    var triggerSearch = pageFunction('triggerSearch');
    if (!triggerSearch) return;
    try {
      var pending = triggerSearch();
      if (pending && typeof pending.catch === 'function') pending.catch(logResearchFailure);
    } catch (e) {
      logResearchFailure(e);
    }
  }

  function logResearchFailure(e) {
    console.error('切换分组后自动搜索失败', e);
  }

  function commandFunction(command) {
    return function () {
      var sent = invoke(command, toArgs(command, Array.prototype.slice.call(arguments)));
      if (command !== 'switch_group') return sent;
      // The word in the search box is looked up again once the new group is stored.
      return sent.then(function (result) {
        searchAgainInNewGroup();
        return result;
      });
    };
  }

  window.deskhost = {
    api: new Proxy({}, {
      get: function (target, name) {
        return typeof name === 'string' ? commandFunction(name) : undefined;
      },
      has: function () { return true; }
    })
  };

  function api() {
    return window.deskhost && window.deskhost.api ? window.deskhost.api : null;
  }

  // --- backend calls ----------------------------------------------------------------------

  function applyJsCall(event) {
    var call = event ? event.payload : null;
    if (!call || !call.fn) return;
    var fn = pageFunction(call.fn);
    if (!fn) return;
    try {
      fn.apply(window, Array.isArray(call.args) ? call.args : []);
    } catch (e) {
      console.error('js_call ' + call.fn + ' 执行失败', e);
    }
  }

  function announceReady() {
    try {
      window.dispatchEvent(new Event('deskhostready'));
    } catch (e) {
      var pull = pageFunction('pullPendingErrors');
      if (pull) pull();
    }
  }

  function listenJsCall() {
    if (listening) return true;
    var ipc = window.ShellIpc;
    if (!ipc || !ipc.event || typeof ipc.event.listen !== 'function') return false;
    listening = true;
    try {
      Promise.resolve(ipc.event.listen('js_call', applyJsCall)).then(announceReady, function () {});
    } catch (e) {
      // A failed registration is left as it is; a reload registers afresh.
    }
    return true;
  }

  // --- protocol base and the user's style sheet -------------------------------------------

  function linkCustomCss(base) {
    var link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = base + '/static/custom.css';
    document.head.appendChild(link);
  }

  function applyProtocolBase() {
    invoke('get_protocol_base').then(function (base) {
      if (typeof base !== 'string' || base === '') return;
      window.QUILLORY_ORIGIN = base;
      window.ENTRY_ORIGIN = base;
      linkCustomCss(base);
    }, function () {});
  }

  // --- queued errors ----------------------------------------------------------------------

  function showPendingErrors(errors) {
    if (!Array.isArray(errors)) return;
    var showError = pageFunction('showError');
    errors.forEach(function (error) {
      var title = error && error[0], message = error && error[1], level = error && error[2];
      if (showError) showError(title, message, level);
      else console.log('[Quillory] ' + title + ': ' + message);
    });
  }

  function pollPendingErrors() {
    var commands = api();
    if (!commands) return;
    commands.get_pending_errors().then(showPendingErrors, function () {});
  }

  // --- toasts -----------------------------------------------------------------------------

  function toast(message) {
    var el = document.createElement('div');
    el.className = 'quillory-toast';
    el.textContent = message;
    el.style.cssText = [
      'position:fixed', 'left:50%', 'bottom:36px', 'transform:translateX(-50%)',
      'max-width:80vw', 'white-space:pre-wrap', 'color:#fff',
      // monospace, so the help text's columns line up
      'font-family:"Noto Sans Mono CJK SC",monospace',
      'background:rgba(0,0,0,0.78)', 'padding:10px 18px', 'border-radius:8px',
      'font-size:13px', 'line-height:1.7', 'z-index:2147483647', 'pointer-events:none'
    ].join(';');
    document.body.appendChild(el);
    setTimeout(function () { el.remove(); }, TOAST_MS);
  }

  // --- keyboard shortcuts -----------------------------------------------------------------

  function logShortcutFailure(e) {
    console.error('快捷键调用失败', e);
  }

  function openDevtools() {
    api().open_devtools().catch(logShortcutFailure);
  }

  function toggleGlobalHotkey() {
    var commands = api();
    commands.get_global_hotkey_enabled()
      .then(function (enabled) { return commands.set_global_hotkey_enabled(!enabled); })
      .then(function (enabled) { toast('双击 Ctrl 取词：' + (enabled === true ? '已开启' : '已关闭')); })
      .catch(function (e) { console.error('切换取词开关失败', e); });
  }

  function showShortcutHelp() {
    toast(SHORTCUT_HELP);
  }

  function focusSearchBox() {
    var input = document.getElementById('searchInput');
    if (!input) return;
    input.focus();
    input.select();
  }

  function openAdvancedSearchDialog() {
    var open = pageFunction('openAdvancedSearch');
    if (open) open();
  }

  function importDictionaries(folder) {
    var commands = api();
    (folder ? commands.open_folder() : commands.open_file()).catch(logShortcutFailure);
  }

  function showGroups() {
    var show = pageFunction('showGroupView');
    if (show) show();
  }

  function reloadPage() {
    location.reload();
  }

  // Tried in order; the first match wins. k: {key, lower, ctrl, shift, alt}.
  var SHORTCUTS = [
    { when: function (k) { return k.key === 'F12' || (k.ctrl && k.shift && !k.alt && k.lower === 'i'); },
      run: openDevtools, stop: true },
    { when: function (k) { return k.ctrl && k.shift && !k.alt && k.lower === 'h'; },
      run: toggleGlobalHotkey },
    { when: function (k) { return k.ctrl && !k.alt && (k.key === '/' || k.key === '?'); },
      run: showShortcutHelp },
    { when: function (k) { return k.ctrl && !k.alt && !k.shift && k.lower === 'f'; },
      run: focusSearchBox },
    { when: function (k) { return k.ctrl && k.shift && !k.alt && k.lower === 'f'; },
      run: openAdvancedSearchDialog },
    { when: function (k) { return k.ctrl && !k.alt && k.lower === 'o'; },
      run: function (k) { importDictionaries(k.shift); } },
    { when: function (k) { return k.ctrl && !k.shift && !k.alt && k.lower === 'g'; },
      run: showGroups },
    { when: function (k) { return k.key === 'F5' || (k.ctrl && !k.shift && !k.alt && k.lower === 'r'); },
      run: reloadPage }
  ];

  function handleShortcut(e) {
    var key = e.key || '';
    var k = {
      key: key,
      lower: key.toLowerCase(),
      ctrl: e.ctrlKey || e.metaKey,
      shift: e.shiftKey,
      alt: e.altKey
    };
    for (var i = 0; i < SHORTCUTS.length; i++) {
      if (!SHORTCUTS[i].when(k)) continue;
      e.preventDefault();
      if (SHORTCUTS[i].stop) e.stopPropagation();
      SHORTCUTS[i].run(k);
      return;
    }
  }

  // --- selection capture ------------------------------------------------------------------

  function recentlyCaptured() {
    return Date.now() - window.__lastLocalCapture < DEDUP_MS;
  }

  function selectedIn(doc, win) {
    try {
      var part = window.SelectionLookup.fieldSelection(doc).trim();
      if (part) return part;
      return window.SelectionLookup.windowSelection(win).trim();
    } catch (e) {
      return '';  // a document of another origin
    }
  }

  function frames() {
    return Array.prototype.slice.call(document.getElementsByTagName('iframe'));
  }

  function readLocalSelection() {
    var text = selectedIn(document, window);
    if (text) return text;
    var list = frames();
    for (var i = 0; i < list.length; i++) {
      try {
        text = selectedIn(list[i].contentDocument, list[i].contentWindow);
      } catch (e) {
        text = '';
      }
      if (text) return text;
    }
    return '';
  }

  // Asks every entry page for its selection. An answer counts only when it carries this
  // request's number and comes from a window that was asked and has not answered yet; the
  // first non-empty one ends the request (so does FRAME_ANSWER_MS without one).
  function askFramesForSelection(requestType, answerType) {
    if (selectionRequest) return;
    var number = ++lastRequestNumber;
    var asked = [];
    frames().forEach(function (frame) {
      var win = frame.contentWindow;
      if (!win) return;
      try {
        win.postMessage({ type: requestType, nonce: number }, '*');
        asked.push(win);
      } catch (e) {
        // the frame went away meanwhile
      }
    });
    if (asked.length === 0) return;
    selectionRequest = { number: number, answerType: answerType, asked: asked,
                         timer: setTimeout(endSelectionRequest, FRAME_ANSWER_MS) };
  }

  function endSelectionRequest() {
    if (!selectionRequest) return;
    clearTimeout(selectionRequest.timer);
    selectionRequest = null;
  }

  // The text of an answer to the request, or '' (not an answer to it, or empty).
  function answerText(e) {
    var request = selectionRequest;
    var data = e.data;
    if (!request || data.type !== request.answerType || data.nonce !== request.number) return '';
    var turn = request.asked.indexOf(e.source);
    if (turn < 0) return '';
    request.asked.splice(turn, 1);
    if (!data.text) return '';
    endSelectionRequest();
    return data.text;
  }

  // A double Ctrl inside an entry page: its page says so itself, unasked. Only the frame the
  // user is in may (it holds the focus), at a user's pace.
  function unaskedSelection(e) {
    var data = e.data;
    if (data.type !== 'quillory-hotkey-selection' || data.nonce !== undefined || !data.text) return '';
    var frame = frameOfMessage(e, frames());
    return frame !== null && entryFrameMayAct(frame) ? data.text : '';
  }

  function finishCapture(raw) {
    if (!raw) return;
    var line = String(raw).split(/\r?\n/)[0].trim();
    line = Array.from(line).slice(0, MAX_CAPTURE_CHARS).join('');
    if (!line) return;
    window.__lastLocalCapture = Date.now();
    var externalSearch = pageFunction('externalSearch');
    if (externalSearch) {
      externalSearch(line);
      return;
    }
    var input = document.getElementById('searchInput');
    if (input) input.value = line;
    var triggerSearch = pageFunction('triggerSearch');
    if (triggerSearch) triggerSearch();
  }

  function captureLocally() {
    var text = readLocalSelection();
    if (text) finishCapture(text);
    else askFramesForSelection('quillory-hotkey-selection-request', 'quillory-hotkey-selection');
  }

  function receiveEntryPageSelection(e) {
    if (!e.data || !isTrustedMessage(e)) return;
    var text = answerText(e) || unaskedSelection(e);
    if (text && !recentlyCaptured()) finishCapture(text);
  }

  // The backend's system-wide look-up found text on the clipboard.
  window.externalSearchFromHotkey = function (text) {
    if (recentlyCaptured()) return;
    var externalSearch = pageFunction('externalSearch');
    if (externalSearch) externalSearch(text);
  };

  // The backend saw a double Ctrl in this window but the clipboard did not change.
  window.captureInAppSelection = function () {
    if (recentlyCaptured()) return;
    var text = readLocalSelection();
    if (text) {
      finishCapture(text);
      return;
    }
    askFramesForSelection('quillory-get-selection', 'quillory-selection');
  };

  // --- start ------------------------------------------------------------------------------

  document.addEventListener('keydown', handleShortcut, true);
  window.SelectionLookup.watchDoubleControl(document, captureLocally);
  window.addEventListener('message', receiveEntryPageSelection);

  if (!listenJsCall()) {
    document.addEventListener('DOMContentLoaded', listenJsCall);
    window.addEventListener('load', listenJsCall);
  }
  applyProtocolBase();
  setInterval(pollPendingErrors, ERROR_POLL_MS);
})();
