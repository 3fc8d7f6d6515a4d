"""Entry pages that take what the window shares with them, in the real window: a page that posts
to the shell's message handler as fast as it can, and a page that allocates memory without end.

The shell's message handler lives in a script world of the shell's own, so no frame's script
reaches it: a flooding entry neither calls a command nor costs the window a message, and the
user's searches and the main page's commands go on meanwhile (bench/command_flood_bench.py
has the figures). The web process has a memory limit: a page that grows without end is ended
by WebKit there, and the shell loads the main page again in a new process, with the library as
before and dict_groups.json as it was.
"""
import os
import signal
import time

import pytest

from page_helpers import search, wait_for
from quillory_e2e import FixtureDict, Program
from test_hostile_pages import (NORMAL, assert_fresh_main_page, blocks, close_error_box, frame_height, rows,
                                two_groups, wait_for_log, wait_rows)

# Posts a forged command call to the shell's message handler, 2,000 at a time, as often as the
# page's timers let it, for as long as the page lives.
CHANNEL_FLOOD = """<script>
(function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers ? handlers.quillory : undefined;
  window.channelSeen = channel !== undefined;
  window.posted = 0;
  window.answered = 0;
  window.bursts = 0;
  var forged = JSON.stringify({token: 'f'.repeat(64), doc: 'x', cmd: 'add_group', args: {name: '入侵'}});
  var bare = JSON.stringify({cmd: 'add_group', args: {name: '入侵'}});
  (function burst() {
    for (var i = 0; i < 2000; i++) {
      try {
        channel.postMessage(i % 2 ? forged : bare).then(function () { window.answered++; }, function () {});
        window.posted++;
      } catch (e) {
        window.failure = String(e);
      }
    }
    window.bursts++;
    setTimeout(burst, 0);
  })();
})();
</script>"""

FLOODER = FixtureDict("洪流词典.mdx", [
    ("苹果", "<p class='flood'>洪流词典的苹果：它的脚本不停地给外壳发消息。</p>" + CHANNEL_FLOOD),
    ("香蕉", "<p class='flood'>洪流词典的香蕉：也不停地发。</p>" + CHANNEL_FLOOD),
])

LIMIT_LINE = "shell: the web process went over its memory limit and was ended; loaded the main page again"
# Far above the limit the shell sets: a web process this large was not stopped there, and the
# test ends it before it takes the machine.
RUNAWAY_BOUND_MB = 6 * 1024
ENDED_WITHIN_S = 120

# 128 MiB more every 50 ms, each buffer written so that its pages are the process's own.
RUNAWAY = FixtureDict("贪吃词典.mdx", [
    ("贪吃", "<p class='greedy'>这个词条不停地占用内存。</p><script>"
             "window.kept = [];"
             "setInterval(function () {"
             "  var block = new Uint8Array(128 * 1024 * 1024); block.fill(7); window.kept.push(block);"
             "}, 50);</script>"),
])


def frame_state(program, index):
    with program.frame(lambda element: element.get_attribute("id") == f"dict-iframe-{index}"):
        return program.driver.execute_script(
            "return {seen: window.channelSeen, posted: window.posted, bursts: window.bursts}")


@pytest.fixture(scope="module")
def flooded():
    with Program("greedy-flood", dicts=[NORMAL, FLOODER]) as program:
        yield program


def test_an_entry_flooding_the_message_handler_reaches_nothing_and_the_user_searches_on(flooded):
    program = flooded
    driver = program.driver
    before = program.saved_config()
    search(driver, "苹果")
    wait_rows(driver, [["苹果", "2"]])
    wait_for(driver, lambda d: frame_height(d, 1) > 0, "the flooding entry")
    wait_for(driver, lambda d: frame_state(program, 1)["bursts"] > 20, "the flood under way")
    state = frame_state(program, 1)
    assert state["seen"] is False, "an entry frame sees the shell's message handler"
    assert state["posted"] == 0

    # The user's searches and the main page's commands go on while it floods; each search opens
    # the flooding entry anew.
    for word, expected in [("香蕉", [["香蕉", "2"]]), ("苹果", [["苹果", "2"]])] * 3:
        search(driver, word)
        wait_rows(driver, expected)
        wait_for(driver, lambda d: blocks(d) == ["📖 常用词典", "📖 洪流词典"], f"both entries of {word}")
        assert program.invoke("get_protocol_base") == "mdx://localhost"
    assert frame_state(program, 1)["bursts"] > 0
    # Nothing reached the shell: no refusal to report, no group added.
    assert "refused a message" not in program.stderr_text()
    assert program.saved_config() == before
    program.screenshot("channel-flood")


def test_the_main_pages_own_scripts_see_no_message_handler_and_no_token(flooded):
    driver = flooded.driver
    assert driver.execute_script(
        "return typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillory)"
    ) == "undefined"
    assert driver.execute_script("return 'token' in window") is False
    assert flooded.invoke("get_protocol_base") == "mdx://localhost"


@pytest.fixture
def runaway():
    with Program("greedy-memory", dicts=[NORMAL, RUNAWAY], config=two_groups) as program:
        yield program


def resident_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) // 1024
    except OSError:
        pass
    return 0


def test_a_page_allocating_without_end_is_ended_at_the_limit_and_the_main_page_comes_back(runaway):
    program = runaway
    config_file = program.config_folder() / "dict_groups.json"
    config_bytes = config_file.read_bytes()
    [web_process] = program.web_processes()
    search(program.driver, "贪吃")
    start, peak = time.monotonic(), 0
    try:
        while LIMIT_LINE not in program.log_text():
            peak = max(peak, resident_mb(web_process))
            assert peak < RUNAWAY_BOUND_MB, f"the web process grew to {peak} MB without being ended"
            assert time.monotonic() - start < ENDED_WITHIN_S, f"not ended within {ENDED_WITHIN_S} s ({peak} MB)"
            time.sleep(0.05)
    except AssertionError:
        for pid in program.web_processes():
            os.kill(pid, signal.SIGKILL)
        raise
    print(f"the web process reached {peak} MB before it was ended")
    assert "CRITICAL" not in program.stderr_text()  # WebKit took every memory setting
    close_error_box(program, "memory-limit-error-box")
    program.reconnect()
    assert web_process not in program.web_processes()
    assert_fresh_main_page(program, ["常用词典", "贪吃词典"])
    assert config_file.read_bytes() == config_bytes
    search(program.driver, "苹果")
    wait_rows(program.driver, [["苹果", "1"]])
    wait_for(program.driver, lambda d: frame_height(d, 0) > 0, "the entry of 苹果")
    program.screenshot("after-memory-limit")
