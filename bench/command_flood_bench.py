"""The main page's commands and searches while an entry floods the shell's message handler.

    xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 bench/command_flood_bench.py [--rounds N] [--busy-core CORE] [BUILD]

The program runs under WebDriver with three dictionaries: 20,000 generated headwords
("ab0000000" ...), one quiet entry and one whose script posts forged command calls to the
shell's message handler as fast as the page's timers let it (tests/e2e/test_greedy_pages.py's
CHANNEL_FLOOD: 2,000 a burst). Each round first shows one of the two entries (its frame stays
while the searches below list rows without an exact hit) and then measures, in the page
(performance.now(), the page only watched):
  round trip   deskhost.api.get_protocol_base() from its call to its answer, 20 times, 20 ms apart;
  search       the Enter key (a real key press) in the search box with "ab00" to the first result
               rows going in, 5 times.
Quiet and flooding rounds take turns; "one busy core" pins the program with all its processes
to one core (taskset) while a busy loop runs pinned there too. Targets: with the flood, the
round trip's median <= 50 ms and the search's median <= 1.2x the quiet one.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
parser = argparse.ArgumentParser()
parser.add_argument("build", nargs="?", default=os.environ.get("QUILLORY_BUILD_DIR", str(REPO / "build")))
parser.add_argument("--rounds", type=int, default=6)
parser.add_argument("--busy-core", type=int, default=None)
options = parser.parse_args()
os.environ["QUILLORY_BUILD_DIR"] = str(Path(options.build).resolve())
sys.path.insert(0, str(REPO / "tests" / "e2e"))
sys.path.insert(0, str(REPO / "bench"))

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

from heavy_entries_bench import PinnedProgram, pinned  # noqa: E402
from page_helpers import press, search, wait_for  # noqa: E402
from quillory_e2e import FixtureDict  # noqa: E402
from test_greedy_pages import CHANNEL_FLOOD  # noqa: E402

WORDS = FixtureDict("词表.mdx", generate={"count": 20000, "prefix": "ab", "record": "<p>{}</p>"})
QUIET = FixtureDict("安静词典.mdx", [("安静", "<p class='entry'>安静的词条，什么也不做。</p>")])
FLOODING = FixtureDict("洪流词典.mdx", [("洪流", "<p class='entry'>洪流词条：不停地给外壳发消息。</p>" + CHANNEL_FLOOD)])
WORD = "ab00"
ROUND_TRIPS = 20
SEARCHES = 5
FLOOD_UNDER_WAY_S = 1.0

ROUND_TRIP = """
var done = arguments[arguments.length - 1], times = [];
(async function () {
  for (var i = 0; i < arguments[0]; i++) {
    var start = performance.now();
    await deskhost.api.get_protocol_base();
    times.push(performance.now() - start);
    await new Promise(function (resolve) { setTimeout(resolve, 20); });
  }
  done(times);
})(arguments[0]);
"""

START_CLOCK = """
var clock = window.__clock = {};
document.addEventListener('keydown', function (e) {
  if (e.key === 'Enter' && clock.enter === undefined) clock.enter = performance.now();
}, true);
new MutationObserver(function (changes, observer) {
  if (clock.enter === undefined || !document.querySelector('#resultList .result-item')) return;
  clock.rows = performance.now() - clock.enter;
  observer.disconnect();
}).observe(document.getElementById('resultList'), {childList: true, subtree: true});
"""


def show_entry(driver, word):
    search(driver, word)
    wait_for(driver, lambda d: d.execute_script(
        "var f = document.getElementById('dict-iframe-0'); return f && parseInt(f.style.height, 10) > 0"),
        f"the entry of {word}")
    time.sleep(FLOOD_UNDER_WAY_S)


def one_search(driver):
    box = driver.find_element(By.ID, "searchInput")
    box.click()
    press(driver, "a", held=[Keys.CONTROL])
    box.send_keys(Keys.BACK_SPACE, WORD)
    driver.execute_script(START_CLOCK)
    press(driver, Keys.ENTER)
    took = wait_for(driver, lambda d: d.execute_script("return window.__clock.rows"), "the first rows", timeout=120)
    frames = driver.execute_script("return document.querySelectorAll('#contentArea iframe').length")
    assert frames == 1, "the entry's frame went away"
    return took


def measure(program, rounds):
    driver = program.driver
    driver.set_script_timeout(300)
    figures = {"quiet": {"trip": [], "search": []}, "flood": {"trip": [], "search": []}}
    show_entry(driver, "安静")
    one_search(driver)  # warm-up: the readers open
    for i in range(rounds * 2):
        kind = "quiet" if i % 2 == 0 else "flood"
        show_entry(driver, "安静" if kind == "quiet" else "洪流")
        figures[kind]["trip"] += driver.execute_async_script(ROUND_TRIP, ROUND_TRIPS)
        figures[kind]["search"] += [one_search(driver) for _ in range(SEARCHES)]
        print(f"round {i // 2 + 1} {kind}: round trips {statistics.median(figures[kind]['trip'][-ROUND_TRIPS:]):.1f} ms,"
              f" searches {figures[kind]['search'][-SEARCHES:]}", flush=True)
    return figures


def main():
    busy = None
    if options.busy_core is not None:
        busy = subprocess.Popen(pinned(options.busy_core) + ["sh", "-c", "while :; do :; done"])
    program = PinnedProgram("command-flood-bench", dicts=[WORDS, QUIET, FLOODING], core=options.busy_core).start()
    try:
        figures = measure(program, options.rounds)
        refusals = program.stderr_text().count("refused a message without the page's token")
    finally:
        program.quit()
        if busy is not None:
            busy.kill()
            busy.wait()
    where = f"one busy core ({options.busy_core})" if options.busy_core is not None else f"{os.cpu_count()} cores"
    print(f"\n{options.build}, {where}, {options.rounds} rounds of each, taking turns; "
          f"refusals reported by the shell: {refusals}\n")
    print("| measure | quiet entry, median (max) | flooding entry, median (max) | ratio of medians | target |")
    print("|---|---|---|---|---|")
    for key, name, target in [("trip", "round trip of a command", "flood <= 50 ms"),
                              ("search", f"Enter to the first rows (\"{WORD}\")", "<= 1.2x")]:
        quiet, flood = figures["quiet"][key], figures["flood"][key]
        q, f = statistics.median(quiet), statistics.median(flood)
        print(f"| {name} | {q:.1f} ms ({max(quiet):.0f}) | {f:.1f} ms ({max(flood):.0f}) | {f / q:.2f}x | {target} |")


if __name__ == "__main__":
    main()
