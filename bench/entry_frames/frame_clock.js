// The heavy-entries benchmark's clock, the same script in the program's main page (run there
// by the benchmark) and in the floor's: it notes the Enter key-down and every change of an entry
// frame's height after it, and gives the time from the key to the animation frame after the
// frames' last change once every frame has a height and none has changed for QUIET_MS; and the
// longest time meanwhile without an animation frame (how long the page did not answer).
(function () {
  'use strict';
  var QUIET_MS = 1500;
  var clock = window.__frameClock = { enter: null, last: null, drawn: null, changes: 0, gap: 0, round: 0 };

  function watchAnimationFrames(round) {
    var last = performance.now();
    requestAnimationFrame(function step() {
      var now = performance.now();
      clock.gap = Math.max(clock.gap, now - last);
      last = now;
      if (clock.round === round) requestAnimationFrame(step);
    });
  }

  document.addEventListener('keydown', function (event) {
    if (event.key !== 'Enter') return;
    clock.enter = performance.now();
    clock.last = clock.drawn = null;
    clock.changes = 0;
    clock.gap = 0;
    watchAnimationFrames(++clock.round);
  }, true);

  // The second animation frame after a change begins once the frame that drew it is done.
  function noteChange() {
    var change = ++clock.changes;
    clock.last = performance.now();
    requestAnimationFrame(function () {
      requestAnimationFrame(function () {
        if (change === clock.changes) clock.drawn = performance.now();
      });
    });
  }

  new MutationObserver(function (records) {
    if (clock.enter === null) return;
    if (records.some(function (r) { return r.target.tagName === 'IFRAME'; })) noteChange();
  }).observe(document.body, { attributes: true, attributeFilter: ['style'], subtree: true });

  // {ms, heights, changes, gap} once `count` frames have their heights and the page is quiet; else null.
  window.frameClockResult = function (count) {
    var frames = document.querySelectorAll('iframe');
    if (clock.drawn === null || frames.length !== count) return null;
    if (performance.now() - clock.last < QUIET_MS) return null;
    var heights = [].map.call(frames, function (f) { return parseInt(f.style.height, 10) || 0; });
    if (heights.some(function (h) { return h === 0; })) return null;
    clock.round++;  // the round is over
    return { ms: clock.drawn - clock.enter, heights: heights, changes: clock.changes, gap: clock.gap };
  };
})();
