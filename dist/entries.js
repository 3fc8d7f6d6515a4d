// The main page's entry area: one block per dictionary, each with the dictionary's entry page in
// an iframe of another origin, and the messages those pages send (their height, links to
// other words, pictures for the viewer, Escape).
'use strict';

var REMEASURE_DELAY_MS = 100;      // after a block opens, before its entry page measures again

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

function receiveEntryMessage(event) {
  if (!isTrustedMessage(event)) return;
  var data = event.data;
  if (!data) return;
  if (data.type === 'entry-link' && data.word) searchLinkedWord(data.word);
  else if (data.type === 'open-image' && data.url) showImageOverlay(data.url);
  else if (data.type === 'esc') closeImageOverlayFromEntry();
}

window.addEventListener('message', receiveEntryMessage);
