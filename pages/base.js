// What several views of the main page use: the element helpers, the origins of the entry pages
// with the test that a message comes from one, the rule for what an entry page may make the
// main page do, and the Escape test. index.html loads it first, before the bridge and the
// views.
//
// The main page's functions are page globals, one classic script per view: index.html's inline
// handlers, the bridge and the backend's js_call events call them by name. The backend is
// reached only through deskhost.api.
'use strict';

// The protocol base, on whose scheme the entry pages are served; the bridge replaces the guess
// with the backend's answer. Each dictionary's entry pages have an origin of their own on that
// scheme (its host is the dictionary's), which is the one its frame's address names.
var ENTRY_ORIGIN = window.QUILLORY_ORIGIN || '';

var ESCAPE_KEY_CODE = 27;

// An entry page acts on the main page (a search, the picture viewer, a look-up) only while the
// user is with it, and at a user's pace. The keyboard focus is the user's: an entry frame holds
// it only after the user clicked or typed in it (WebKit lets no frame of another origin take it
// by script), and the main page moves it away when it acts (to the search box, to the viewer),
// so the next action needs the user's hand again and what the user types in the search box
// always wins. A frame acts at most ENTRY_ACTIONS_PER_SECOND times a second; one that asks more
// than ENTRY_FLOOD_PER_SECOND times within a second is ignored for the rest of its life.
var ENTRY_ACTIONS_PER_SECOND = 3;
var ENTRY_FLOOD_PER_SECOND = 20;
var ONE_SECOND_MS = 1000;

// Per entry frame element: the times of its recent requests and actions, and whether it is
// ignored.
var _entryFrameRecords = new WeakMap();

// The origin of the page a frame was given, read off its address (WebKit's URL API answers
// "null" for the origin of a scheme of its own): the scheme and the host, in small letters as a
// message's origin has them; empty for an address off the entry pages' scheme.
function entryFrameOrigin(frame) {
  var base = typeof ENTRY_ORIGIN === 'string' ? ENTRY_ORIGIN.toLowerCase() : '';
  var scheme = base.indexOf('://') > 0 ? base.slice(0, base.indexOf('://') + 3) : '';
  var address = String(frame.src || '');
  if (scheme === '' || address.slice(0, scheme.length).toLowerCase() !== scheme) return '';
  var host = /^[^\/?#]*/.exec(address.slice(scheme.length))[0];
  return host === '' ? '' : scheme + host.toLowerCase();
}

// The frame of this page whose page sent the message: the sender is the frame's window and the
// message carries the origin of the frame's address. Null for any other message (the main
// page's own, another frame's page speaking as this one, a frame that went elsewhere).
function entryFrameOfMessage(event) {
  var frame = frameOfMessage(event, document.getElementsByTagName('iframe'));
  if (frame === null) return null;
  var origin = entryFrameOrigin(frame);
  return origin !== '' && event.origin === origin ? frame : null;
}

// Whether a message comes from an entry page, the one of the frame that sent it.
function isTrustedMessage(event) {
  return entryFrameOfMessage(event) !== null;
}

// The element among frames whose window sent the message, or null.
function frameOfMessage(event, frames) {
  for (var i = 0; i < frames.length; i++) {
    if (event.source && frames[i].contentWindow === event.source) return frames[i];
  }
  return null;
}

function withinLastSecond(times, now) {
  return times.filter(function (t) { return now - t < ONE_SECOND_MS; });
}

// Whether the entry page in frame may have its request carried out now (see above). Every
// request counts towards the flood, carried out or not.
function entryFrameMayAct(frame) {
  var now = Date.now();
  var record = _entryFrameRecords.get(frame);
  if (!record) {
    record = { asked: [], acted: [], ignored: false };
    _entryFrameRecords.set(frame, record);
  }
  if (record.ignored) return false;
  record.asked = withinLastSecond(record.asked, now);
  record.asked.push(now);
  if (record.asked.length > ENTRY_FLOOD_PER_SECOND) {
    record.ignored = true;
    console.warn('[Quillory] 词条页面 ' + frame.id + ' 的请求过多，此后不再理会它的请求');
    return false;
  }
  if (document.activeElement !== frame) return false;
  record.acted = withinLastSecond(record.acted, now);
  if (record.acted.length >= ENTRY_ACTIONS_PER_SECOND) return false;
  record.acted.push(now);
  return true;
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
