// The script of every entry page (one dictionary entry inside an iframe of the main page).
//
// It reports the page's height to the main page (entry pages never scroll), turns entry://
// and sound:// links and audio buttons into searches and sounds, has the main page show the
// places that links within the entry lead to, sends double-clicked pictures to the main
// page's viewer, forwards Escape, and highlights the matches of a full-text search. The main
// page is another origin: everything goes through postMessage.
(function () {
  'use strict';

  var MAX_MARKS = 300;
  var ESCAPE_KEY_CODE = 27;
  var SKIPPED_TEXT_PARENTS = { SCRIPT: 1, STYLE: 1, NOSCRIPT: 1, TEXTAREA: 1, MARK: 1, SELECT: 1, OPTION: 1 };
  var AUDIO_CALL = /new\s+Audio\(\s*(["'`])([\s\S]*?)\1\s*\)/;
  var PLAYABLE_PROTOCOLS = { 'http:': 1, 'https:': 1, 'data:': 1, 'blob:': 1, 'file:': 1 };

  var body = document.body;
  var iframeId = body && body.hasAttribute('data-iframe-id')
    ? body.getAttribute('data-iframe-id') : 'dict-iframe-0';
  var lastHeight = -1;
  var frameRequest = 0;
  var currentAudio = null;
  var soundRequests = 0;    // the latest click's sound is the one that plays

  function tellMainPage(message) {
    try {
      window.parent.postMessage(message, '*');
    } catch (e) {
      // no parent to tell
    }
  }

  function content() {
    return document.getElementById('mdx-content');
  }

  // --- height -------------------------------------------------------------------------------

  // The content, or what holds the page when the record's markup took the content away.
  function measuredElement() {
    return content() || document.body || document.documentElement;
  }

  // Whether the page's style sheets are in. Until they are, a measurement would lay the whole
  // page out without them (WebKit runs deferred scripts before them and does not wait for
  // them to measure), once for nothing, and report a height the sheets then change.
  function sheetsIn() {
    var links = document.querySelectorAll('link[rel~="stylesheet"]');
    for (var i = 0; i < links.length; i++) {
      if (links[i].sheet === null) return false;
    }
    return true;
  }

  function measure() {
    frameRequest = 0;
    if (!sheetsIn() && document.readyState !== 'complete') return;  // the load event measures
    var el = measuredElement();
    var height = Math.ceil(el.getBoundingClientRect().height);
    if (height === lastHeight) return;
    lastHeight = height;
    tellMainPage({ type: 'resize', id: iframeId, height: height });
  }

  // Any number of triggers within one frame give one measurement.
  function schedule() {
    if (frameRequest) return;
    frameRequest = window.requestAnimationFrame(measure);
  }

  function watchSize() {
    if (typeof window.ResizeObserver === 'function') new ResizeObserver(schedule).observe(measuredElement());
    window.addEventListener('load', schedule);
  }

  // --- sounds -------------------------------------------------------------------------------

  function stopSound() {
    if (!currentAudio) return;
    currentAudio.pause();
    currentAudio.remove();
    if (currentAudio.src.startsWith('blob:')) URL.revokeObjectURL(currentAudio.src);
    currentAudio = null;
  }

  // WebKitGTK's media player reads no custom URI scheme, so a sound among the dictionary's
  // resources is fetched through the page (the scheme answers fetches) and played from memory.
  function playableAddress(url) {
    var address = new URL(url, document.baseURI);
    if (PLAYABLE_PROTOCOLS[address.protocol]) return Promise.resolve(address.href);
    return fetch(address.href).then(function (response) {
      if (!response.ok) throw new Error(response.status + ' ' + response.statusText);
      return response.blob();
    }).then(function (bytes) {
      return URL.createObjectURL(bytes);
    });
  }

  function startSound(address, url) {
    var audio = new Audio(address);
    // Kept in the document (an audio element without controls is not drawn), so the page
    // holds its one sound where it can be seen.
    document.body.appendChild(audio);
    currentAudio = audio;
    var started = audio.play();
    if (started && typeof started.catch === 'function') {
      started.catch(function (err) { console.error('音频播放失败:', err, 'URL:', url); });
    }
  }

  function playAudio(url) {
    if (!url) return;
    stopSound();
    var request = ++soundRequests;
    try {
      playableAddress(url).then(function (address) {
        if (request === soundRequests) startSound(address, url);
        else if (address.startsWith('blob:')) URL.revokeObjectURL(address);  // a later click won
      }).catch(function (err) {
        console.error('音频播放失败:', err, 'URL:', url);
      });
    } catch (e) {
      console.error('音频播放异常:', e);
    }
  }

  function decodeOrRaw(text) {
    try {
      return decodeURIComponent(text);
    } catch (e) {
      return text;
    }
  }

  function audioCallIn(onclick) {
    var call = AUDIO_CALL.exec(onclick || '');
    if (!call) return '';
    return call[2].trim().replace(/^`|`$/g, '');
  }

  function startsWithNoCase(text, prefix) {
    return text.slice(0, prefix.length).toLowerCase() === prefix;
  }

  function stop(event) {
    event.preventDefault();
    event.stopPropagation();
  }

  function followLink(event) {
    var anchor = event.target && event.target.closest ? event.target.closest('a') : null;
    if (!anchor) return;
    var href = (anchor.getAttribute('href') || '').trim();

    var audioUrl = anchor.getAttribute('data-audio-url');
    if (audioUrl) {
      stop(event);
      playAudio(audioUrl);
      return;
    }
    var called = audioCallIn(anchor.getAttribute('onclick'));
    if (called) {
      stop(event);  // the dictionary's own handler would play it a second time
      playAudio(called);
      return;
    }
    if (startsWithNoCase(href, 'entry://')) {
      stop(event);
      var word = decodeOrRaw(href.slice(8)).split('#')[0];
      if (word) tellMainPage({ type: 'entry-link', word: word });
      return;
    }
    if (startsWithNoCase(href, 'sound://')) {
      stop(event);
      var path = decodeOrRaw(href.slice(8)).replace(/^\//, '');
      playAudio(document.baseURI + path);
      return;
    }
    if (href.charAt(0) === '#') {
      // The base address is the dictionary's resources: followed, the link would leave the entry.
      stop(event);
      showPlace(href.slice(1));
      return;
    }
    if (href === '') event.preventDefault();
  }

  // --- places in the entry ------------------------------------------------------------------

  // The element a fragment names, as a browser finds it: by id, then an anchor by name, each
  // as written and percent-decoded; the page's top for an empty fragment or "top"; else null.
  function placeNamed(fragment) {
    if (fragment === '') return document.documentElement;
    var decoded = decodeOrRaw(fragment);
    var found = elementNamed(fragment) || elementNamed(decoded);
    if (found) return found;
    return decoded.toLowerCase() === 'top' ? document.documentElement : null;
  }

  function elementNamed(name) {
    var byId = document.getElementById(name);
    if (byId) return byId;
    var named = document.getElementsByName(name);
    for (var i = 0; i < named.length; i++) {
      if (named[i].tagName === 'A') return named[i];
    }
    return null;
  }

  // The page never scrolls (its frame is as high as the page): the main page scrolls its
  // entries to the place.
  function showPlace(fragment) {
    var place = placeNamed(fragment);
    if (!place) return;
    var top = place === document.documentElement ? 0 : place.getBoundingClientRect().top + window.scrollY;
    tellMainPage({ type: 'show-place', top: Math.max(0, Math.round(top)) });
  }

  // --- pictures and Escape ------------------------------------------------------------------

  function openPicture(event) {
    var img = event.target && event.target.closest ? event.target.closest('img') : null;
    if (!img) return;
    var url;
    try {
      url = img.currentSrc || img.src;
    } catch (e) {
      url = img.getAttribute('src');
    }
    if (url) tellMainPage({ type: 'open-image', url: url });
  }

  function forwardEscape(event) {
    if (event.key === 'Escape' || event.key === 'Esc' || event.keyCode === ESCAPE_KEY_CODE) {
      tellMainPage({ type: 'esc' });
    }
  }

  function measureOnRequest(event) {
    if (event.data === 'calcHeight') schedule();
  }

  // --- full-text highlighting ---------------------------------------------------------------

  function highlightPattern() {
    try {
      return new URL(location.href).searchParams.get('hl');
    } catch (e) {
      return null;
    }
  }

  function buildHighlightRegex(pattern) {
    try {
      return new RegExp(pattern, 'gis');
    } catch (e) {
      // The backend's dialect has constructs this one lacks: search the text literally.
      try {
        return new RegExp(pattern.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'gi');
      } catch (e2) {
        return null;
      }
    }
  }

  function isSkippedElement(node) {
    return SKIPPED_TEXT_PARENTS[node.nodeName.toUpperCase()] === 1;
  }

  function textNodesOf(root) {
    var walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
      acceptNode: function (node) {
        if (node.nodeType === Node.ELEMENT_NODE) {
          return isSkippedElement(node) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_SKIP;
        }
        return node.data ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP;
      }
    });
    var nodes = [];
    for (var node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node);
    return nodes;
  }

  // The visible text with every white-space run as one blank; each character remembers
  // its text node and offset, a blank the first white-space character of its run.
  function flattenText(nodes) {
    var chars = [], nodeOf = [], offsetOf = [];
    var run = null;
    nodes.forEach(function (node, n) {
      var data = node.data;
      for (var i = 0; i < data.length; i++) {
        if (/\s/.test(data[i])) {
          if (run === null && chars.length > 0) run = { node: n, offset: i };
          continue;
        }
        if (run !== null) {
          chars.push(' ');
          nodeOf.push(run.node);
          offsetOf.push(run.offset);
          run = null;
        }
        chars.push(data[i]);
        nodeOf.push(n);
        offsetOf.push(i);
      }
    });
    return { text: chars.join(''), nodeOf: nodeOf, offsetOf: offsetOf };
  }

  function matchRanges(regex, text) {
    var ranges = [];
    regex.lastIndex = 0;
    while (ranges.length < MAX_MARKS) {
      var match = regex.exec(text);
      if (!match) break;
      if (match[0].length === 0) {
        regex.lastIndex = match.index + 1;
        continue;
      }
      ranges.push([match.index, match.index + match[0].length]);
    }
    return ranges;
  }

  // One piece per text node a match touches, from its first to one past its last character.
  function piecesOf(ranges, flat) {
    var pieces = [];
    ranges.forEach(function (range) {
      var piece = null;
      for (var i = range[0]; i < range[1]; i++) {
        var n = flat.nodeOf[i], offset = flat.offsetOf[i];
        if (piece && piece.node === n) {
          piece.end = offset + 1;
        } else {
          piece = { node: n, start: offset, end: offset + 1 };
          pieces.push(piece);
        }
      }
    });
    return pieces;
  }

  function wrapPiece(textNode, piece) {
    var range = document.createRange();
    range.setStart(textNode, piece.start);
    range.setEnd(textNode, piece.end);
    var mark = document.createElement('mark');
    mark.className = 'adv-hl';
    range.surroundContents(mark);
  }

  function highlightInEntry() {
    try {
      var pattern = highlightPattern();
      if (!pattern) return;
      var regex = buildHighlightRegex(pattern);
      var root = content();
      if (!regex || !root) return;
      var nodes = textNodesOf(root);
      var flat = flattenText(nodes);
      if (!flat.text) return;
      var pieces = piecesOf(matchRanges(regex, flat.text), flat);
      // Last to first, so splitting a text node keeps the earlier pieces' offsets valid.
      pieces.sort(function (a, b) { return b.node - a.node || b.start - a.start; });
      pieces.forEach(function (piece) {
        try {
          wrapPiece(nodes[piece.node], piece);
        } catch (e) {
          // a piece that cannot be wrapped stays as it is
        }
      });
      schedule();
    } catch (e) {
      // the entry shows unhighlighted
    }
  }

  // --- start --------------------------------------------------------------------------------

  document.addEventListener('click', followLink, true);
  document.addEventListener('dblclick', openPicture, true);
  document.addEventListener('keydown', forwardEscape, true);
  window.addEventListener('message', measureOnRequest);
  watchSize();
  highlightInEntry();
  // The script is deferred: the whole record is parsed by now, so once its style sheets are
  // in the first height goes out at once instead of a frame or two later.
  measure();
})();
