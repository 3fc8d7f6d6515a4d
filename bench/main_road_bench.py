"""The main road's latency in the real window, against the headword search alone.

    xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 bench/main_road_bench.py [BUILD]

On a group of the four benchmark dictionaries (1M + 200k + 50k entries of engine 2 and 200k of
engine 3, generated into the benchmark cache when missing) and one headword that all four hold:
  search alone  headword_search_bench --main-road: the backend's headword search for that
                headword, warm, one search each time the benchmark asks;
  main road     the program under WebDriver: the Enter key in the search box (a real key
                press) to the first height report of the first entry frame, and to the first
                height report of every one of the four frames, reaching the main page, warm.
The two take turns, ITERATIONS times each, which of them goes first alternating, so both meet
the same machine. Prints medians, spreads and the ratios of the medians as a Markdown table,
and where the road's time goes: to the result rows, to the entry blocks, to the frames' heights.
Timestamps of the road are taken in the page (performance.now() at the Enter key-down and at
the "resize" messages of the frames): the page is only read, the user's part is real keys.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else os.environ.get("QUILLORY_BUILD_DIR", REPO / "build")).resolve()
os.environ["QUILLORY_BUILD_DIR"] = str(BUILD)
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

from page_helpers import press, wait_for  # noqa: E402
from quillory_e2e import Program  # noqa: E402

ITERATIONS = 15

# Notes the time of the next Enter key-down and of the first height report of each entry frame
# after it.
START_CLOCK = """
var road = window.__road = {frames: {}};
document.addEventListener('keydown', function (e) {
  if (e.key === 'Enter' && road.enter === undefined) road.enter = performance.now();
}, true);
function since() { return performance.now() - road.enter; }
// When the result rows and the entry blocks go in (the page is watched, not changed).
new MutationObserver(function (changes, observer) {
  if (road.enter === undefined) return;
  road.rows = since();
  observer.disconnect();
}).observe(document.getElementById('resultList'), {childList: true});
new MutationObserver(function (changes, observer) {
  if (road.enter === undefined || !document.getElementById('dict-iframe-0')) return;
  road.blocks = since();
  observer.disconnect();
}).observe(document.getElementById('contentArea'), {childList: true});
window.addEventListener('message', function (e) {
  var d = e.data;
  if (road.enter === undefined || !d || d.type !== 'resize' || typeof d.id !== 'string') return;
  if (road.frames[d.id] === undefined) road.frames[d.id] = since();
});
"""

# [rows, blocks, each frame's first height] in milliseconds after the Enter key, once all are in.
READ_CLOCK = """
var r = window.__road, n = arguments[0], times = [r.rows, r.blocks];
for (var i = 0; i < n; i++) times.push(r.frames['dict-iframe-' + i]);
return times.indexOf(undefined) < 0 ? times : null;
"""


class SearchAlone:
    """headword_search_bench --main-road as a child: it writes the configuration, then times
    one search for every request."""

    def __init__(self, folder):
        self.child = subprocess.Popen([str(BUILD / "bench" / "headword_search_bench"), "--main-road", str(folder)],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.setup = json.loads(self.child.stdout.readline())

    def time_one(self):
        self.child.stdin.write("search\n")
        self.child.stdin.flush()
        return json.loads(self.child.stdout.readline())["search_ms"]

    def close(self):
        self.child.stdin.close()
        self.child.wait(timeout=60)


def one_road(driver, frames):
    """Milliseconds from the Enter key to the result rows, to the entry blocks and to each
    frame's first height report, in frame order."""
    driver.execute_script(START_CLOCK)
    box = driver.find_element(By.ID, "searchInput")
    box.click()
    press(driver, Keys.END, Keys.ENTER)
    return wait_for(driver, lambda d: d.execute_script(READ_CLOCK, frames))


def spread(values):
    return f"{min(values):.1f}-{max(values):.1f}"


def main():
    with tempfile.TemporaryDirectory() as folder:
        alone = SearchAlone(folder)
        setup = alone.setup
        config = json.loads((Path(folder) / "dict_groups.json").read_text(encoding="utf-8"))
        searches, rows, blocks, firsts, everys = [], [], [], [], []
        try:
            with Program("main-road-bench", config=config) as program:
                driver = program.driver
                box = driver.find_element(By.ID, "searchInput")
                box.click()
                press(driver, setup["keyword"])
                one_road(driver, setup["dicts"])  # the first search opens the pool's readers
                for i in range(ITERATIONS):
                    if i % 2 == 0:
                        searches.append(alone.time_one())
                    road = one_road(driver, setup["dicts"])
                    rows.append(road[0])
                    blocks.append(road[1] - road[0])
                    firsts.append(road[2])
                    everys.append(max(road[2:]))
                    if i % 2 == 1:
                        searches.append(alone.time_one())
        finally:
            alone.close()
    search = statistics.median(searches)
    first = statistics.median(firsts)
    every = statistics.median(everys)
    print(f"keyword {setup['keyword']!r}, {setup['results']} result(s) in {setup['dicts']} dictionaries, "
          f"{ITERATIONS} runs of each, taking turns\n")
    print("| measure | median | spread (min-max) | ratio of medians |")
    print("|---|---|---|---|")
    print(f"| headword search alone | {search:.1f} ms | {spread(searches)} ms | 1.00 |")
    print(f"| Enter to the first entry frame's height | {first:.1f} ms | {spread(firsts)} ms | {first / search:.2f} |")
    print(f"| Enter to every entry frame's height | {every:.1f} ms | {spread(everys)} ms | {every / search:.2f} |")
    frames = [e - r - b for e, r, b in zip(everys, rows, blocks)]
    print("\nWhere the road's time goes (medians):\n")
    print("| part | median | spread (min-max) |")
    print("|---|---|---|")
    print(f"| Enter to the result rows (the program's own search and the rows) | {statistics.median(rows):.1f} ms | {spread(rows)} ms |")
    print(f"| result rows to the entry blocks | {statistics.median(blocks):.1f} ms | {spread(blocks)} ms |")
    print(f"| entry blocks to every frame's height | {statistics.median(frames):.1f} ms | {spread(frames)} ms |")


if __name__ == "__main__":
    main()
