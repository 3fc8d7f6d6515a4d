// The main page's entry area: one block per dictionary, each with the dictionary's entry page in
// an iframe of another origin, and the messages those pages send (their height, links to
// other words and to places in the entry, pictures for the viewer, Escape). A link or a
// picture is followed only as entryFrameMayAct (base.js) allows: a page cannot search, scroll
// the entries or open the viewer in a loop.
'use strict';

var REMEASURE_DELAY_MS = 100;      // after a block opens, before its entry page measures again
// What an entry page may do in its frame: everything it does there, but it may not navigate
// the top frame (it would take the main page away; the shell refuses it too). It may ask for
// a new window (a link with target=_blank, window.open): the shell opens none, but hands the
// address of one a user's click asked for to the user's browser.
var ENTRY_SANDBOX = 'allow-scripts allow-same-origin allow-forms allow-modals allow-downloads allow-popups';

// The resize listener is added on the first setContent.
var _listeningToEntrySizes = false;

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
  frame.setAttribute('sandbox', ENTRY_SANDBOX);  // before the page loads, so it applies to it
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
  if (!_listeningToEntrySizes) {
    _listeningToEntrySizes = true;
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

function entryFrames() {
  return byId('contentArea').querySelectorAll('iframe');
}

// The entry frame that sent the message, when it may act now; else null.
function actingEntryFrame(event) {
  var frame = frameOfMessage(event, entryFrames());
  return frame !== null && entryFrameMayAct(frame) ? frame : null;
}

// Scrolls the entries so that the place `top` pixels down the frame's page is at their top
// (the frames never scroll: each is as high as its page).
function showPlaceInEntry(frame, top) {
  var area = byId('contentArea');
  var place = Math.min(top, frame.getBoundingClientRect().height);
  area.scrollTop += frame.getBoundingClientRect().top - area.getBoundingClientRect().top + place;
}

function receiveEntryMessage(event) {
  if (!isTrustedMessage(event)) return;
  var data = event.data;
  if (!data) return;
  if (data.type === 'entry-link' && data.word) {
    if (actingEntryFrame(event)) searchLinkedWord(data.word);
  } else if (data.type === 'open-image' && data.url) {
    if (actingEntryFrame(event)) showImageOverlay(data.url);
  } else if (data.type === 'show-place' && typeof data.top === 'number' && data.top >= 0) {
    var frame = actingEntryFrame(event);
    if (frame) showPlaceInEntry(frame, data.top);
  } else if (data.type === 'esc') {
    closeImageOverlayFromEntry();
  }
}

window.addEventListener('message', receiveEntryMessage);
