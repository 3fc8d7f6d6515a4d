"""The window while a 5 MB picture is served from a dictionary's .mdd, in the real window.

    xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 bench/picture_serving_bench.py [BUILD]

A fixture dictionary (written by build/write_dicts) holds a 5 MB PNG of noise in its .mdd and
entries that each ask for it under an address of their own (big.png?v=N), so that every time
it is served anew: "图N" shows it 320 px wide, as an entry shows a picture, "藏图N" keeps it
undrawn (display: none), which leaves only its serving and its way into the web process. The
Enter key looks an entry up (a real key press); once the entry stands and has been drawn, it
asks for the picture, and the main page notes the time of every animation frame from that
request until the picture's load event: the longest stretch without a frame is the figure.
Each round takes one of each kind and then notes the frames for as long with nothing happening
(the idle floor: the gaps a page gets on this machine anyway). Prints medians and spreads as a
Markdown table. The page is only read, and told by the fixture's own record when the picture
is asked for and when it is in.
"""
import os
import statistics
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else os.environ.get("QUILLORY_BUILD_DIR", REPO / "build")).resolve()
os.environ["QUILLORY_BUILD_DIR"] = str(BUILD)
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

from page_helpers import noise_png, press  # noqa: E402
from quillory_e2e import FixtureDict, Program  # noqa: E402

ROUNDS = 12
PICTURE_BYTES = 5 * 1024 * 1024
ASK_AFTER_MS = 300  # after the entry's load event: its first drawing is not measured


def record(n, style):
    # Once the entry stands and has been drawn (a while after its load event), the fixture's own
    # script asks for the picture and tells the main page, and tells it again when the picture is
    # in; nothing else is measured.
    return (f'<p>第 {n} 张图</p><img id="big" style="{style}" '
            "onload=\"parent.postMessage({type: 'bench-picture-loaded'}, '*')\">"
            "<script>addEventListener('load', function () { setTimeout(function () {"
            " parent.postMessage({type: 'bench-picture-asked'}, '*');"
            f" document.getElementById('big').src = 'big.png?v={n}'; }}, {ASK_AFTER_MS}); }});</script>")


# Notes the time of the picture's request, of every animation frame after it and of its load
# event.
ARM = """
var watch = window.__frames = {times: [], on: false, done: false};
window.addEventListener('message', function heard(e) {
  if (!e.data) return;
  if (e.data.type === 'bench-picture-asked' && !watch.on) {
    watch.on = true;
    watch.times.push(performance.now());
    requestAnimationFrame(function tick(t) {
      if (!watch.on) return;
      watch.times.push(t);
      requestAnimationFrame(tick);
    });
  } else if (e.data.type === 'bench-picture-loaded' && watch.on) {
    window.removeEventListener('message', heard);
    watch.on = false;
    watch.times.push(performance.now());
    watch.done = true;
  }
});
"""

# Waits (without polling from outside) for the picture, then gives the frame times.
COLLECT = """
var done = arguments[arguments.length - 1];
(function wait() {
  if (window.__frames.done) done(window.__frames.times);
  else setTimeout(wait, 20);
})();
"""

# The idle floor: frame times over `ms` milliseconds with nothing happening.
IDLE = """
var done = arguments[arguments.length - 1], times = [performance.now()], until = times[0] + arguments[0];
requestAnimationFrame(function tick(t) {
  times.push(t);
  if (t < until) requestAnimationFrame(tick); else done(times);
});
"""


def longest_gap(times):
    """The longest stretch between two of the times (taken in order)."""
    return max((b - a for a, b in zip(times, times[1:])), default=0.0)


def spread(values):
    return f"{min(values):.1f}-{max(values):.1f}"


KINDS = [("图", "width:320px", "shown 320 px wide"), ("藏图", "display:none", "not drawn (its serving alone)")]


def main():
    picture = noise_png(PICTURE_BYTES)
    entries = [(f"{word}{n}", record(n * len(KINDS) + k, style))
               for n in range(ROUNDS + 1) for k, (word, style, _) in enumerate(KINDS)]
    dictionary = FixtureDict("图片词典.mdx", entries, resources=[{"path": "\\big.png", "hex": picture.hex()}])
    gaps = {word: [] for word, _, _ in KINDS}
    durations = {word: [] for word, _, _ in KINDS}
    idle = []
    with Program("picture-serving-bench", dicts=[dictionary]) as program:
        driver = program.driver
        driver.set_script_timeout(60)
        box = driver.find_element(By.ID, "searchInput")
        for n in range(ROUNDS + 1):
            for word, _, _ in KINDS:
                box.click()
                press(driver, "a", held=[Keys.CONTROL])
                driver.execute_script(ARM)
                press(driver, Keys.BACK_SPACE, f"{word}{n}", Keys.ENTER)
                times = driver.execute_async_script(COLLECT)
                if n == 0:
                    continue  # the first round opens the dictionary's reader
                gaps[word].append(longest_gap(times))
                durations[word].append(times[-1] - times[0])
            if n > 0:
                idle.append(longest_gap(driver.execute_async_script(IDLE, durations[KINDS[0][0]][-1])))
    print(f"a {len(picture) / 1e6:.1f} MB picture from the .mdd, {ROUNDS} rounds of each kind, taking turns\n")
    print("| measure | median | spread (min-max) | target |")
    print("|---|---|---|---|")
    for word, _, label in KINDS:
        print(f"| longest gap between animation frames while the picture is served, {label} | "
              f"{statistics.median(gaps[word]):.1f} ms | {spread(gaps[word])} ms | <= 20 ms |")
    print(f"| longest gap, idle for as long (floor) | {statistics.median(idle):.1f} ms | {spread(idle)} ms | - |")
    for word, _, label in KINDS:
        print(f"| from its request to its load event, {label} | {statistics.median(durations[word]):.0f} ms | "
              f"{spread(durations[word])} ms | - |")


if __name__ == "__main__":
    main()
