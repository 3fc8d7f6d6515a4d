"""The broadest searches and a burst of searches in the real window.

    xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 bench/search_window_bench.py [PART...]

PART is any of headword, fulltext, burst, day (all four by default). It needs the normal build/
with quillory and bench/headword_search_bench (cmake --build build --target quillory
headword_search_bench), and the benchmark group (1M + 200k + 50k entries, engine 2), which
headword_search_bench --main-road generates into the benchmark cache when it is missing.

  headword  a one-letter headword search over the group, by the Enter key in the search box;
            then the same search overtaken by another one (Enter again) while its rows stream.
  fulltext  the advanced search, scope 全文, pattern "." over the 1,000,000-entry dictionary,
            started from its dialog by the Enter key; then the same search stopped by a click on
            "停止" while its rows stream.
  burst     1,000 search commands sent by a page script as fast as the page can (the prefixes
            of a headword of the 1M dictionary over and over, then the whole headword), then
            the last one's rows.
  day       1,500 searches one after another, each started as the Enter key starts it once the
            one before is listed, over 300 three-letter prefixes of the group's headwords (the
            most frequent ones, gathered in a run of their own), after 100 searches that open the
            pool's readers; the resident memory of the program and of its web process.

The page is only read (a probe script counts rows and frames); what a user does goes through
WebDriver's keys and clicks. Figures, per road:
  frames    the longest gap between two animation frames of the main page from the command to
            the last row;
  last row  the time from the command to the last row listed;
  stop      for a stopped or overtaken search, the time from the click (or key) to the last row
            of that search listed;
  memory    the web process's resident memory growth from before the command to after the last
            row, per row listed.
  burst     the program's threads at the peak, its resident memory before the burst (after one
            search of the same kind) and 3 s after it, the time from the last command to its
            rows.
  day       resident memory with the main page shown, after the warm-up (the start), after the
            500th and after the 1,500th search (each read after a second without searching).
A road the window does not finish within LIMIT_S seconds is reported as such and the program is
ended.
"""
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
BUILD = Path(os.environ.get("QUILLORY_BUILD_DIR", REPO / "build")).resolve()
os.environ["QUILLORY_BUILD_DIR"] = str(BUILD)
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

from page_helpers import press  # noqa: E402
from quillory_e2e import Program  # noqa: E402

LIMIT_S = 180
QUIET_S = 2.0          # a stream has ended when no row came for this long
LETTER = "s"
OVERTAKING_WORD = "zebra"
BURST = 1000
GROUP = ["en-1m-utf8-v2", "en-200k-utf16-v2", "en-50k-utf8-v2"]

# Counts the rows listed and keeps every animation frame's time. The rows are those of the
# result list, wherever the page keeps them.
PROBE = """
if (!window.__probe) {
  var p = window.__probe = {frames: [], count: 0, countAt: 0, recording: false, mark: 0};
  p.rows = function () {
    if (typeof resultRowCount === 'function') return resultRowCount();
    return document.getElementsByClassName('result-item').length;
  };
  var tick = function (now) {
    if (p.recording) p.frames.push(now);
    var n = p.rows();
    if (n !== p.count) {
      p.count = n; p.countAt = performance.now();
      if (p.recording) p.changes.push([p.countAt, n]);
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  document.addEventListener('keydown', function (e) {
    if (e.key === 'Enter' && p.armed) { p.armed = false; p.mark = performance.now(); }
  }, true);
  document.addEventListener('click', function (e) {
    if (p.armed && e.target.closest && e.target.closest(p.armed)) { p.armed = false; p.mark = performance.now(); }
  }, true);
}
"""
START = """
var p = window.__probe; p.frames = []; p.changes = []; p.recording = true; p.armed = arguments[0]; p.mark = 0;
p.count = p.rows(); p.countAt = performance.now();
"""
ARM = "var p = window.__probe; p.armed = arguments[0]; p.mark = 0;"
READ = "var p = window.__probe; return {count: p.count, countAt: p.countAt, mark: p.mark, now: performance.now()}"
FINISH = "var p = window.__probe; p.recording = false; return [p.frames, p.changes]"


class Frozen(Exception):
    pass


def run_with_limit(driver, source, *args, limit=LIMIT_S):
    """driver.execute_script, failing with Frozen when the page does not answer in time."""
    result = {}

    def call():
        try:
            result["value"] = driver.execute_script(source, *args)
        except Exception as error:  # noqa: BLE001 (reported below)
            result["error"] = error
    worker = threading.Thread(target=call, daemon=True)
    worker.start()
    worker.join(limit)
    if worker.is_alive():
        raise Frozen(f"the page did not answer for {limit} s")
    if "error" in result:
        raise result["error"]
    return result.get("value")


def program_pid(program):
    """The pid of the program, and of its web process (none while it has none)."""
    web = program.web_processes()
    return program.pid(), (web[-1] if web else None)


def status_field(pid, field):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def own_threads(pid, name):
    """The threads the program's own code starts (unnamed, so they carry the program's name;
    WebKit's, GLib's and JavaScriptCore's threads name themselves)."""
    count = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            count += (task / "comm").read_text().strip() == name[:15]
        except OSError:
            continue
    return count


def rss_mb(pid):
    return status_field(pid, "VmRSS") / 1024


def wait_stream_end(driver, started, limit=LIMIT_S):
    """Polls the probe until no row came for QUIET_S; the last reading."""
    while True:
        state = run_with_limit(driver, READ)
        if state["now"] - state["countAt"] > QUIET_S * 1000 and state["count"] > 0:
            return state
        if time.monotonic() - started > limit:
            raise Frozen(f"rows still coming after {limit} s ({state['count']} so far)")
        time.sleep(0.1)


def longest_gap(frames, start, end):
    """The longest gap between two animation frames from start to end (page times, ms); the
    first frame counts from start, so a page frozen from the command on shows it."""
    times = [start] + [f for f in frames if start < f <= end + 20]
    return max((b - a for a, b in zip(times, times[1:])), default=0.0)


def wait_mark(driver, started):
    """The page time of the armed key or click, once the page has seen it."""
    while True:
        state = run_with_limit(driver, READ)
        if state["mark"]:
            return state["mark"]
        if time.monotonic() - started > LIMIT_S:
            raise Frozen(f"the command was not seen in {LIMIT_S} s")
        time.sleep(0.01)


def measure_stream(program, prepare, armed, stop_after_rows=None, stop=None):
    """Runs one road on the main page loaded afresh: prepare() gets the command ready and
    returns the action that issues it (a real key or click, `armed` says which the probe
    times); with stop_after_rows, once that many rows are listed, stop (a pair of the selector
    or "enter", and the action) ends the search. Returns the figures."""
    driver = program.driver
    program.reload_page()
    run_with_limit(driver, PROBE)
    begin = prepare()
    time.sleep(1.0)
    _, web = program_pid(program)
    before = rss_mb(web)
    run_with_limit(driver, START, armed)
    started = time.monotonic()
    begin()
    command_at = wait_mark(driver, started)
    stop_at = None
    if stop_after_rows is not None:
        while run_with_limit(driver, READ)["count"] < stop_after_rows:
            if time.monotonic() - started > LIMIT_S:
                raise Frozen(f"fewer than {stop_after_rows} rows after {LIMIT_S} s")
            time.sleep(0.02)
        run_with_limit(driver, ARM, stop[0])
        stop[1]()
        stop_at = wait_mark(driver, started)
    end = wait_stream_end(driver, started)
    frames, changes = run_with_limit(driver, FINISH)
    time.sleep(1.0)
    after = rss_mb(web)
    figures = {
        "rows": end["count"],
        "gap": longest_gap(frames, command_at, end["countAt"]),
        "last_row": end["countAt"] - command_at,
        "stop_to_last_row": None,
        "web_before": before,
        "web_after": after,
    }
    if stop_at is not None:
        # The stopped search's rows: the list as it grew until it stopped growing, or until a
        # newer search's list replaced it.
        grown = [(at, n) for (at, n), (_, previous) in zip(changes, [(0, 0)] + changes) if n > previous]
        replaced = next((at for (at, n), (_, previous) in zip(changes, [(0, 0)] + changes) if at > stop_at and n < previous),
                        None)
        own = [(at, n) for at, n in grown if replaced is None or at < replaced]
        last_at, rows = own[-1] if own else (stop_at, 0)
        figures.update(rows=rows, stop_to_last_row=max(0.0, last_at - stop_at), last_row=last_at - command_at,
                       web_after=None, gap=longest_gap(frames, command_at, end["countAt"]))
    return figures


def report_stream(title, figures):
    stop = figures["stop_to_last_row"]
    memory = "-"
    if figures["web_after"] is not None:
        per_row = (figures["web_after"] - figures["web_before"]) * 1024 * 1024 / max(1, figures["rows"])
        memory = f"{figures['web_before']:.0f} -> {figures['web_after']:.0f} MB, {per_row:.0f} B/row"
    print(f"| {title} | {figures['rows']} | {figures['gap']:.0f} ms | {figures['last_row']:.0f} ms | "
          f"{'-' if stop is None else f'{stop:.0f} ms'} | {memory} |")


def enter_search(driver, word):
    box = driver.find_element(By.ID, "searchInput")
    box.click()
    press(driver, "a", held=[Keys.CONTROL])
    box.send_keys(Keys.BACK_SPACE, word)

    def go():
        press(driver, Keys.ENTER)
    return go


def command_time(driver):
    return run_with_limit(driver, READ)["mark"]


def headword_roads(program):
    driver = program.driver
    # Warm: the pool's readers open.
    enter_search(driver, LETTER + "t")()
    time.sleep(3)
    results = []
    results.append((f"headword \"{LETTER}\", group",
                    measure_stream(program, lambda: enter_search(driver, LETTER), "enter")))

    def overtake():
        box = driver.find_element(By.ID, "searchInput")
        box.send_keys(Keys.END)
        press(driver, *([Keys.BACK_SPACE] * len(LETTER)), *OVERTAKING_WORD, Keys.ENTER)
    figures = measure_stream(program, lambda: enter_search(driver, LETTER), "enter", stop_after_rows=20000,
                             stop=("enter", overtake))
    results.append((f"headword \"{LETTER}\", overtaken by \"{OVERTAKING_WORD}\" after 20,000 rows", figures))
    return results


def open_fulltext_dialog(driver, dict_name):
    driver.find_element(By.CSS_SELECTOR, ".adv-search-btn").click()
    time.sleep(0.3)
    for label in driver.find_elements(By.CSS_SELECTOR, ".adv-scope"):
        if label.get_property("textContent") == "全文":
            label.click()
    for item in driver.find_elements(By.CSS_SELECTOR, "#advDictList .adv-dict-item"):
        box = item.find_element(By.TAG_NAME, "input")
        if (item.get_property("textContent") == dict_name) != box.is_selected():
            item.click()
    field = driver.find_element(By.ID, "advPattern")
    field.click()
    press(driver, "a", held=[Keys.CONTROL])
    field.send_keys(Keys.BACK_SPACE, ".")

    def go():
        press(driver, Keys.ENTER)
    return go


def fulltext_roads(program, dict_name):
    driver = program.driver
    results = []
    results.append(("full text \".\", 1M entries",
                    measure_stream(program, lambda: open_fulltext_dialog(driver, dict_name), "enter")))

    def click_stop():
        driver.find_element(By.CSS_SELECTOR, "#advStatus .adv-stop").click()
    figures = measure_stream(program, lambda: open_fulltext_dialog(driver, dict_name), "enter",
                             stop_after_rows=100000, stop=(".adv-stop", click_stop))
    results.append(("full text \".\", stopped after 100,000 rows", figures))
    return results


BURST_SCRIPT = """
var done = arguments[arguments.length - 1];
var words = arguments[0];
var sent = [];
for (var i = 0; i < words.length; i++) {
  document.getElementById('searchInput').value = words[i];
  sent.push(ShellIpc.core.invoke('search', {keyword: words[i], use_variants: true, useVariants: true}));
}
var last = performance.now();
Promise.all(sent).then(function () { done({last: last}); });
"""
SHOWN = """
var first = document.querySelector('#resultList .result-item');
var key = typeof resultRowKey === 'function' ? resultRowKey(0) : (first && first.firstChild ? first.firstChild.textContent : null);
return {key: key, at: performance.now()};
"""


def burst_road(program, keyword):
    """The burst types the keyword's prefixes over and over, as a key held down and let go, and
    ends with the whole keyword, which no command of the burst before it searched."""
    driver = program.driver
    run_with_limit(driver, PROBE)
    words = [keyword[:1 + i % (len(keyword) - 1)] for i in range(BURST - 1)] + [keyword]
    main, web = program_pid(program)
    go = enter_search(driver, "st")
    go()
    time.sleep(3)
    before = rss_mb(main)
    threads_before = status_field(main, "Threads")
    own_before = own_threads(main, program.executable)
    peak = [threads_before, own_before]
    sampling = [True]

    def sample():
        while sampling[0]:
            try:
                peak[0] = max(peak[0], status_field(main, "Threads"))
                peak[1] = max(peak[1], own_threads(main, program.executable))
            except OSError:
                return
            time.sleep(0.005)
    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    started = time.monotonic()
    sent = driver.execute_async_script(BURST_SCRIPT, words)
    shown_at = None
    while time.monotonic() - started < LIMIT_S:
        state = run_with_limit(driver, SHOWN)
        if state["key"] == keyword:
            shown_at = state["at"]
            break
        time.sleep(0.01)
    time.sleep(3)
    sampling[0] = False
    after = rss_mb(main)
    latency = "-" if shown_at is None else f"{shown_at - sent['last']:.0f} ms"
    print(f"| burst of {BURST} searches | {threads_before} -> {peak[0]} at the peak (the program's own: "
          f"{own_before} -> {peak[1]}) | {before:.0f} MB | {after:.0f} MB | {latency} |")
    print("\ntargets: resident memory after within 20 MB of before; the last command's rows within 1,000 ms")


DAY_SEARCHES = 1500
DAY_WARMUP = 100
DAY_PREFIXES = 300
DAY_MARKS = (500, 1500)

# Searches a letter as the page's Enter key does and, once its rows have stopped coming, counts
# the three-letter prefixes (ASCII letters, lower case) of every row.
COUNT_PREFIXES = """
var done = arguments[arguments.length - 1];
var letter = arguments[0];
var mark = watchListed();
byId('searchInput').value = letter;
triggerSearch();
whenListed(mark, 1000, function () {
  var counts = {};
  for (var i = 0, n = resultRowCount(); i < n; i++) {
    var prefix = String(resultRowKey(i)).slice(0, 3).toLowerCase();
    if (/^[a-z]{3}$/.test(prefix)) counts[prefix] = (counts[prefix] || 0) + 1;
  }
  done(counts);
});
"""
# One search as the Enter key starts it; answers the number of rows once they have stopped
# coming (a long list comes in pieces).
ONE_SEARCH = """
var done = arguments[arguments.length - 1];
var mark = watchListed();
byId('searchInput').value = arguments[0];
triggerSearch();
whenListed(mark, 50, function () { done(resultRowCount()); });
"""
# watchListed(): a mark that the next updateResults passes; whenListed(mark, quiet, then): then()
# once that list has come and no row for `quiet` ms.
LISTED = """
if (!window.watchListed) {
  var listed = 0;
  var update = window.updateResults;
  window.updateResults = function () { listed++; return update.apply(this, arguments); };
  window.watchListed = function () { return listed + 1; };
  window.whenListed = function (mark, quiet, then) {
    var count = -1, since = 0;
    (function poll() {
      var now = performance.now();
      if (listed >= mark && resultRowCount() === count && now - since >= quiet) return then();
      if (listed < mark || resultRowCount() !== count) { count = resultRowCount(); since = now; }
      setTimeout(poll, 5);
    })();
  };
}
"""


def day_prefixes(config):
    """The DAY_PREFIXES most frequent three-letter prefixes of the group's headwords, in a
    fixed shuffled order, gathered in a run of their own (its one-letter lists would weigh on
    the measured run's memory)."""
    program = Program("search-window-day-prefixes", config=config)
    program.start()
    counts = {}
    try:
        driver = program.driver
        driver.set_script_timeout(LIMIT_S)
        run_with_limit(driver, LISTED)
        for letter in "abcdefghijklmnopqrstuvwxyz":
            for prefix, n in driver.execute_async_script(COUNT_PREFIXES, letter).items():
                counts[prefix] = counts.get(prefix, 0) + n
    finally:
        program.quit(timeout=10)
    ranked = sorted(counts, key=lambda p: (-counts[p], p))[:DAY_PREFIXES]
    random.Random(7).shuffle(ranked)
    return ranked


def day_road(program, prefixes):
    driver = program.driver
    driver.set_script_timeout(LIMIT_S)
    run_with_limit(driver, LISTED)
    main, web = program_pid(program)

    def reading():
        time.sleep(1.0)
        return rss_mb(main), rss_mb(web)
    readings = {"shown": reading()}
    for i in range(DAY_WARMUP):
        driver.execute_async_script(ONE_SEARCH, prefixes[-1 - i % len(prefixes)])
    readings["start"] = reading()
    rows = 0
    for i in range(DAY_SEARCHES):
        rows += driver.execute_async_script(ONE_SEARCH, prefixes[i % len(prefixes)])
        if i + 1 in DAY_MARKS:
            readings[i + 1] = reading()
    for which, name in ((0, "program"), (1, "web process")):
        values = [readings[k][which] for k in ("shown", "start", *DAY_MARKS)]
        print(f"| {name} | " + " | ".join(f"{v:.0f} MB" for v in values) +
              f" | {values[-1] - values[1]:+.1f} MB | {values[-1] - values[2]:+.1f} MB |")
    print(f"\n{DAY_SEARCHES} searches listed {rows} rows; targets: the program's resident memory after them "
          f"<= start + 30 MB, and <= 10 MB growth from the {DAY_MARKS[0]}th to the {DAY_MARKS[1]}th")


def main():
    parts = sys.argv[1:] or ["headword", "fulltext", "burst", "day"]
    with tempfile.TemporaryDirectory() as folder:
        # Its configuration holds the standard dictionaries as the current group; with nothing
        # on its standard input it times no further search.
        out = subprocess.run([str(BUILD / "bench" / "headword_search_bench"), "--main-road", folder],
                             check=True, capture_output=True, text=True, stdin=subprocess.DEVNULL).stdout
        config = json.loads((Path(folder) / "dict_groups.json").read_text(encoding="utf-8"))
    keyword = next(json.loads(line)["keyword"] for line in out.splitlines() if line.startswith('{"keyword"'))
    # The group of the three engine-2 dictionaries (1M + 200k + 50k).
    config["all_dicts"] = [d for d in config["all_dicts"] if d["name"] in GROUP]
    config["groups"] = {name: [i for i in ids if any(d["id"] == i for d in config["all_dicts"])]
                        for name, ids in config["groups"].items()}
    largest = config["all_dicts"][0]
    print(f"group: {', '.join(d['name'] for d in config['all_dicts'])}\n")
    prefixes = day_prefixes(config) if "day" in parts else []
    for part in parts:
        program = Program(f"search-window-{part}", config=config)
        program.start()
        try:
            if part == "day":
                print(f"| process | main page shown | after {DAY_WARMUP} searches (start) | after the {DAY_MARKS[0]}th "
                      f"| after the {DAY_MARKS[1]}th | {DAY_MARKS[1]}th - start | {DAY_MARKS[1]}th - {DAY_MARKS[0]}th |")
                print("|---|---|---|---|---|---|---|")
                day_road(program, prefixes)
            elif part == "burst":
                print("| road | threads | resident before | resident after | last command to its rows |")
                print("|---|---|---|---|---|")
                burst_road(program, keyword)
            else:
                print("| road | rows | longest frame gap | command to last row | stop to last row | web process memory |")
                print("|---|---|---|---|---|---|")
                roads = headword_roads(program) if part == "headword" else fulltext_roads(program, largest["name"])
                for title, figures in roads:
                    report_stream(title, figures)
                print("\ntargets: longest frame gap <= 100 ms; stop to last row <= 200 ms; "
                      "web process memory <= 1,024 B per row listed")
            print()
        except Frozen as frozen:
            print(f"| {part} | the window froze: {frozen} |\n")
            main_pid, web = program_pid(program)
            for pid in (web, main_pid):
                if pid:
                    os.kill(pid, signal.SIGKILL)
        finally:
            try:
                program.quit(timeout=10)
            except Exception:  # noqa: BLE001 (the program may be gone)
                pass


if __name__ == "__main__":
    main()
