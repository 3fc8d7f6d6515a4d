"""The main road's latency in the real window, against the headword search alone.

    xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 bench/main_road_bench.py [BUILD]

In one run, on the benchmark group (1M + 200k + 50k entries, generated into the benchmark
cache when missing):
  search alone  headword_search_bench --main-road: the backend's headword search for one
                headword of the group, warm, median of its iterations;
  main road     the program under WebDriver: the Enter key in the search box (a real key
                press) to the first entry frame's height report reaching the main page, warm,
                median of ITERATIONS.
Prints both figures and their ratio as a Markdown table. Timestamps are taken in the page
(performance.now() at the Enter key-down and at the first "resize" message of dict-iframe-0):
the page is only read, the user's part is real keys.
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

# Notes the time of the next Enter key-down and of the first height report of the first entry
# frame after it.
START_CLOCK = """
window.__road = {};
document.addEventListener('keydown', function (e) {
  if (e.key === 'Enter' && window.__road.enter === undefined) window.__road.enter = performance.now();
}, true);
window.addEventListener('message', function heard(e) {
  var d = e.data;
  if (window.__road.enter === undefined || !d || d.type !== 'resize' || d.id !== 'dict-iframe-0') return;
  window.__road.height = performance.now();
  window.removeEventListener('message', heard);
});
"""


def search_alone(folder):
    """Writes folder/dict_groups.json and times the search alone; its JSON line as a dict."""
    out = subprocess.run([str(BUILD / "bench" / "headword_search_bench"), "--main-road", str(folder)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def one_road(driver):
    """Milliseconds from the Enter key to the first entry frame's height report."""
    driver.execute_script(START_CLOCK)
    box = driver.find_element(By.ID, "searchInput")
    box.click()
    press(driver, Keys.END, Keys.ENTER)
    return wait_for(driver, lambda d: d.execute_script(
        "var r = window.__road; return r.height === undefined ? null : r.height - r.enter"))


def main():
    with tempfile.TemporaryDirectory() as folder:
        alone = search_alone(folder)
        config = json.loads((Path(folder) / "dict_groups.json").read_text(encoding="utf-8"))
    with Program("main-road-bench", config=config) as program:
        driver = program.driver
        box = driver.find_element(By.ID, "searchInput")
        box.click()
        press(driver, alone["keyword"])
        one_road(driver)  # the first search opens the pool's readers
        roads = [one_road(driver) for _ in range(ITERATIONS)]
    road = statistics.median(roads)
    print(f"keyword {alone['keyword']!r}, {alone['results']} result(s), {ITERATIONS} runs\n")
    print("| measure | median | ratio |")
    print("|---|---|---|")
    print(f"| headword search alone | {alone['search_ms']:.1f} ms | 1.00 |")
    print(f"| Enter to the first entry frame's height | {road:.1f} ms | {road / alone['search_ms']:.2f} |")


if __name__ == "__main__":
    main()
