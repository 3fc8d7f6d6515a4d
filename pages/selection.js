// The double-Ctrl look-up inside the program's own pages. Key presses made while the focus is
// inside an entry page never reach the main page, so the main page and every entry page each
// count two Control presses themselves and read their own selection.
//
// The main page loads it before the bridge (deskhost-bridge.js), which takes SelectionLookup.
// An entry page (a frame of the main page) loads it last: there it also answers the main
// page's selection requests and reports a double Control press with the page's selection.
(function () {
  'use strict';

  var DOUBLE_CTRL_MS = 400;  // longest gap between the two Control presses

  // Calls onDouble when Control is pressed twice within DOUBLE_CTRL_MS in doc. Any other key,
  // Control with Alt or Shift, or an auto-repeat ends the count; a held Control counts once.
  function watchDoubleControl(doc, onDouble) {
    var last = 0;
    var down = false;
    doc.addEventListener('keydown', function (e) {
      if (e.key !== 'Control' || e.altKey || e.shiftKey || e.repeat) {
        last = 0;
        down = false;
        return;
      }
      if (down) return;
      down = true;
      var now = Date.now();
      if (last !== 0 && now - last <= DOUBLE_CTRL_MS) {
        last = 0;
        onDouble();
      } else {
        last = now;
      }
    }, true);
    doc.addEventListener('keyup', function (e) {
      if (e.key === 'Control') down = false;
    }, true);
  }

  // The selected part of the focused text field of doc, untrimmed; empty when no INPUT or
  // TEXTAREA has the focus.
  function fieldSelection(doc) {
    var el = doc.activeElement;
    if (!el || (el.tagName !== 'INPUT' && el.tagName !== 'TEXTAREA')) return '';
    var value = el.value == null ? '' : String(el.value);
    return value.slice(el.selectionStart || 0, el.selectionEnd || 0);
  }

  // The window's selection as text, untrimmed.
  function windowSelection(win) {
    var selection = win.getSelection();
    return selection ? String(selection) : '';
  }

  window.SelectionLookup = Object.freeze({
    watchDoubleControl: watchDoubleControl,
    fieldSelection: fieldSelection,
    windowSelection: windowSelection
  });

  if (!window.parent || window.parent === window) return;

  // --- in an entry page ---------------------------------------------------------------------

  function selectionText() {
    try {
      return fieldSelection(document) || windowSelection(window);
    } catch (e) {
      return '';
    }
  }

  // An answer carries the number of the main page's request (none when the page speaks
  // unasked), which the main page checks.
  function reply(type, text, nonce) {
    var message = { type: type, text: text };
    if (nonce !== undefined) message.nonce = nonce;
    try {
      window.parent.postMessage(message, '*');
    } catch (e) {
      // the main page went away
    }
  }

  function replyWithTrimmedSelection(nonce) {
    var text = selectionText().trim();
    if (text) reply('quillory-hotkey-selection', text, nonce);
  }

  watchDoubleControl(document, function () { replyWithTrimmedSelection(); });

  // Only the main page asks; another frame's request is not answered.
  window.addEventListener('message', function (e) {
    var data = e.data;
    if (e.source !== window.parent || data == null || data.type === undefined) return;
    if (data.type === 'quillory-get-selection') reply('quillory-selection', selectionText(), data.nonce);
    else if (data.type === 'quillory-hotkey-selection-request') replyWithTrimmedSelection(data.nonce);
  });
})();
