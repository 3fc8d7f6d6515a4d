// What several views of the main page use: the element helpers, the origin of the entry pages
// with the test that a message comes from one, and the Escape test. index.html loads it first,
// before the bridge and the views.
//
// The main page's functions are page globals, one classic script per view: index.html's inline
// handlers, the bridge and the backend's js_call events call them by name. The backend is
// reached only through deskhost.api.
'use strict';

// The origin the entry pages' messages must carry; the bridge replaces the guess with the
// backend's protocol base once it answers.
var ENTRY_ORIGIN = window.QUILLORY_ORIGIN || '';

var ESCAPE_KEY_CODE = 27;

// Whether a message comes from an entry page.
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
