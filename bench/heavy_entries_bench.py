"""Heavy entries in the real window, against a bare WebKitGTK floor.

    xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 bench/heavy_entries_bench.py \\
        [--rounds N] [--busy-core CORE] [CASE...]

The cases (tests/e2e/heavy_entries.py): a common word in 20 dictionaries each holding a 250 KB
table, the same in 50 dictionaries of 100 KB, one 8 MB table, one entry of 20 MB of paragraphs,
one 50,000-path SVG.
  program  the program under WebDriver with the case's dictionaries in its group: the Enter
           key in the search box (a real key press) to every entry frame sized;
  floor    bench/entry_frames/entry_frames_floor: one window, one web view, a main page that
           on the Enter key puts as many iframes of another origin into a column as wide as the
           program's frames, each loading the same record with the same entry style sheet
           (served from memory at once) and reporting its height once, which sizes its frame.
Both run the same clock (bench/entry_frames/frame_clock.js): from the Enter key-down to the
animation frame after the last change of a frame's height, once every frame has one and none has
changed for 1.5 s; beside it the longest time without an animation frame of the main page (how
long the page did not answer). After one warm-up round of each, the two take turns, which goes first
alternating. --busy-core CORE pins the program and the floor (with all their processes) to that
core while a busy loop runs pinned to it too: one busy core, as a small laptop. Prints a Markdown
table: medians, spreads, the ratio of the medians and the longest silences.
"""
import argparse
import json
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
BUILD = Path(os.environ.get("QUILLORY_BUILD_DIR", REPO / "build")).resolve()
os.environ["QUILLORY_BUILD_DIR"] = str(BUILD)
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

from heavy_entries import CASES  # noqa: E402
from page_helpers import press, wait_for  # noqa: E402
from quillory_e2e import Program, xdotool  # noqa: E402

CLOCK = (REPO / "bench" / "entry_frames" / "frame_clock.js").read_text(encoding="utf-8")
FLOOR = BUILD / "bench" / "entry_frames_floor"
FLOOR_TITLE = "entry-frames-floor"
ROUND_TIMEOUT_S = 300
KEY_TAKEN_WITHIN_S = 5

FLOOR_ENTRY = """<!DOCTYPE html><html><head><meta charset="UTF-8"><link rel="stylesheet" href="entry.css">
</head><body><div id="mdx-content">{record}</div><script>
parent.postMessage({{type: 'resize', id: 'f{index}',
  height: Math.ceil(document.getElementById('mdx-content').getBoundingClientRect().height)}}, '*');
</script></body></html>"""

FLOOR_MAIN = """<!DOCTYPE html><html><head><meta charset="UTF-8"><style>
* {{ margin: 0; padding: 0; box-sizing: border-box; }}
body {{ height: 100vh; display: flex; flex-direction: column; }}
#area {{ width: {width}px; flex: 1; overflow-y: scroll; }}
iframe {{ display: block; width: 100%; border: 0; height: 0; }}
</style></head><body><input id="box" autofocus><div id="area"></div>
<script>{clock}</script>
<script>
'use strict';
var COUNT = {count};
var reported = false;
document.getElementById('box').addEventListener('keydown', function (event) {{
  if (event.key !== 'Enter') return;
  reported = false;
  fetch('mdx://localhost/report/started');
  var area = document.getElementById('area');
  area.textContent = '';
  for (var i = 0; i < COUNT; i++) {{
    var frame = document.createElement('iframe');
    frame.id = 'f' + i;
    frame.src = 'mdx://localhost/entry-' + i + '.html';
    area.appendChild(frame);
  }}
}});
window.addEventListener('message', function (event) {{
  var data = event.data;
  if (!data || data.type !== 'resize') return;
  var frame = document.getElementById(data.id);
  if (frame && event.source === frame.contentWindow) frame.style.height = data.height + 'px';
}});
setInterval(function () {{
  var result = frameClockResult(COUNT);
  if (!result || reported) return;
  reported = true;
  fetch('mdx://localhost/report/' + encodeURIComponent(JSON.stringify(result)));
}}, 100);
</script></body></html>"""


def pinned(core):
    return ["taskset", "-c", str(core)] if core is not None else []


class PinnedProgram(Program):
    """The program started through `taskset`, so it and every process it starts stay on one core."""

    def __init__(self, *args, core=None, **kwargs):
        super().__init__(*args, **kwargs)
        self.core = core

    def _place_executable(self):
        super()._place_executable()
        if self.core is None:
            return
        launcher = self.folder / "launch"
        text = launcher.read_text()
        launcher.write_text(text.replace(f'"$dir/{self.executable}"', f'taskset -c {self.core} "$dir/{self.executable}"'))


class ProgramRoad:
    def __init__(self, case, core):
        self.case = case
        self.program = PinnedProgram(f"heavy-bench-{case.name}", dicts=case.dicts(), core=core).start()
        self.driver = self.program.driver

    def run(self):
        driver = self.driver
        driver.execute_script(CLOCK)
        box = driver.find_element(By.ID, "searchInput")
        box.click()
        press(driver, "a", held=[Keys.CONTROL])
        box.send_keys(Keys.BACK_SPACE, self.case.word)
        press(driver, Keys.ENTER)
        return wait_for(driver, lambda d: d.execute_script("return frameClockResult(arguments[0])", self.case.count),
                        timeout=ROUND_TIMEOUT_S)

    def frame_width(self):
        return self.driver.execute_script("return document.getElementById('dict-iframe-0').clientWidth")

    def web_processes(self):
        return self.program.web_processes()

    def close(self):
        self.program.quit()


class FloorRoad:
    def __init__(self, case, core, width):
        self.folder = Path(tempfile.mkdtemp(prefix="entry-frames-floor-"))
        shutil.copy(REPO / "pages" / "entry.css", self.folder)
        for index, record in enumerate(case.records()):
            (self.folder / f"entry-{index}.html").write_text(FLOOR_ENTRY.format(record=record, index=index),
                                                            encoding="utf-8")
        (self.folder / "index.html").write_text(FLOOR_MAIN.format(width=width, clock=CLOCK, count=case.count),
                                                encoding="utf-8")
        env = dict(os.environ, WEBKIT_DISABLE_DMABUF_RENDERER="1")
        self.child = subprocess.Popen(pinned(core) + [str(FLOOR), str(self.folder)], stdout=subprocess.PIPE,
                                      text=True, env=env)
        deadline = time.monotonic() + 30
        self.window = None
        while self.window is None and time.monotonic() < deadline:
            try:
                self.window = xdotool("search", "--onlyvisible", "--name", f"^{FLOOR_TITLE}$").split()[0]
            except subprocess.CalledProcessError:
                time.sleep(0.2)
        time.sleep(2)  # the main page loads

    def run(self):
        # A key that went astray (the focus not yet there) is pressed again.
        while True:
            xdotool("windowfocus", "--sync", self.window)
            xdotool("key", "Return")
            ready, _, _ = select.select([self.child.stdout], [], [], KEY_TAKEN_WITHIN_S)
            if ready and self.child.stdout.readline().strip() == "started":
                break
        return json.loads(self.child.stdout.readline())

    def close(self):
        self.child.terminate()
        self.child.wait(timeout=30)
        shutil.rmtree(self.folder, ignore_errors=True)


def spread(values):
    return f"{min(values) / 1000:.2f}-{max(values) / 1000:.2f}"


def measure(case, rounds, core):
    program = ProgramRoad(case, core)
    floor = None
    try:
        pids = program.web_processes()
        program.run()  # warm-up: the readers open, the pages' files are in the caches
        floor = FloorRoad(case, core, program.frame_width())
        floor.run()
        programs, floors = [], []
        for i in range(rounds):
            order = (program, floor) if i % 2 == 0 else (floor, program)
            for road in order:
                (programs if road is program else floors).append(road.run())
        assert program.web_processes() == pids, "the program's web process was replaced"
        return programs, floors
    finally:
        if floor is not None:
            floor.close()
        program.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cases", nargs="*", default=list(CASES))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--busy-core", type=int, default=None)
    options = parser.parse_args()
    busy = None
    if options.busy_core is not None:
        busy = subprocess.Popen(pinned(options.busy_core) + ["sh", "-c", "while :; do :; done"])
    try:
        rows = []
        for name in options.cases:
            programs, floors = measure(CASES[name], options.rounds, options.busy_core)
            rows.append((name, programs, floors))
            print(f"{name}: program {[round(p['ms']) for p in programs]} floor {[round(f['ms']) for f in floors]}",
                  flush=True)
    finally:
        if busy is not None:
            busy.kill()
            busy.wait()
    where = f"one busy core ({options.busy_core})" if options.busy_core is not None else f"{os.cpu_count()} cores"
    print(f"\nEnter to every entry frame sized, {where}, {options.rounds} rounds of each, taking turns\n")
    print("| case | program | floor | program spread | floor spread | ratio of medians | longest silence, program / floor |")
    print("|---|---|---|---|---|---|---|")
    for name, programs, floors in rows:
        times = [p["ms"] for p in programs], [f["ms"] for f in floors]
        program, floor = statistics.median(times[0]), statistics.median(times[1])
        gaps = max(p["gap"] for p in programs), max(f["gap"] for f in floors)
        print(f"| {name} | {program / 1000:.2f} s | {floor / 1000:.2f} s | {spread(times[0])} s | "
              f"{spread(times[1])} s | {program / floor:.2f}x | {gaps[0] / 1000:.1f} s / {gaps[1] / 1000:.1f} s |")


if __name__ == "__main__":
    main()
