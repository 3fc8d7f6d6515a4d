"""The broadest searches in the real window, over a dictionary of 1,000,000 entries written for
the run: a full-text search for "." lists every entry, and while its rows stream the window
answers (a row clicked opens its entry) and "停止" ends the stream at once; a one-letter
headword search lists every headword, and the keys that scroll reach its last rows and back; a
burst of searches sent as fast as the page can starts no thread per search and shows the last
one's rows.

Scripts run in the page only to read state (the rows the list holds, through the page's own
resultRowCount and resultRowKey); what a user does goes through WebDriver's keys and clicks.
"""
import os
import threading
import time
from pathlib import Path

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from page_helpers import press, wait_for
from quillory_e2e import FixtureDict, Program

ENTRIES = 1_000_000
BIG = FixtureDict("百万词典.mdx", generate={
    "count": ENTRIES, "prefix": "词条", "record": "<p><b>{}</b>：一百万条里的一条释义。</p>"})


def key(n):
    return f"词条{n:07d}"


@pytest.fixture(scope="module")
def program():
    with Program("broad-searches", dicts=[BIG]) as running:
        yield running


@pytest.fixture
def driver(program):
    return program.reload_page()


def listed(driver):
    return driver.execute_script("return resultRowCount()")


def shown_rows(driver):
    """[row number, key] of the rows the sidebar shows, each wholly or partly in view."""
    return driver.execute_script(
        "var view = document.querySelector('.sidebar').getBoundingClientRect();"
        "return [...document.querySelectorAll('#resultList .result-item')].filter(function (r) {"
        "  var box = r.getBoundingClientRect(); return box.bottom > view.top && box.top < view.bottom;"
        "}).map(function (r) { return [r.resultIndex, r.children[0].textContent]; })")


def status_line(driver):
    return driver.execute_script(
        "var s = document.getElementById('advStatus'); return s ? s.children[0].textContent : null")


def entry_text(driver):
    """The shown entry's text once its frame is sized to its page."""
    wait_for(driver, lambda d: d.execute_script(
        "var f = document.getElementById('dict-iframe-0'); return !!f && parseInt(f.style.height, 10) > 0"),
        "the entry sized to its page")
    driver.switch_to.frame(driver.find_element(By.ID, "dict-iframe-0"))
    try:
        return driver.find_element(By.ID, "mdx-content").text
    finally:
        driver.switch_to.default_content()


def row_element(driver, number):
    [row] = [r for r in driver.find_elements(By.CSS_SELECTOR, "#resultList .result-item")
             if r.get_property("resultIndex") == number]
    return row


def start_fulltext_search(driver, pattern):
    driver.find_element(By.CSS_SELECTOR, ".adv-search-btn").click()
    wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "#advDictList .adv-dict-item"), "the dictionaries")
    [scope] = [s for s in driver.find_elements(By.CSS_SELECTOR, ".adv-scope") if s.get_property("textContent") == "全文"]
    scope.click()
    driver.find_element(By.CSS_SELECTOR, "#advDictList .adv-dict-item").click()
    field = driver.find_element(By.ID, "advPattern")
    field.click()
    field.send_keys(pattern, Keys.ENTER)


def test_a_full_text_search_of_every_entry_answers_a_click_and_stops_at_once(program, driver):
    start_fulltext_search(driver, ".")
    wait_for(driver, lambda d: listed(d) >= 2000, "the first rows")
    assert status_line(driver).startswith("高级搜索中…")

    # A row clicked while the rows stream opens its entry.
    row_element(driver, 1).click()
    assert entry_text(driver) == key(1) + "：一百万条里的一条释义。"
    still_running = status_line(driver).startswith("高级搜索中…")
    at_entry = listed(driver)
    program.screenshot("fulltext-streaming-entry")
    assert still_running and at_entry < ENTRIES, "the search ended before the entry showed"

    # "停止" in the middle: no row comes after the click, also none already on its way.
    driver.execute_script(
        "document.addEventListener('click', function (e) {"
        "  if (e.target.closest('.adv-stop')) window.__rowsAtStop = resultRowCount(); }, true)")
    driver.find_element(By.CSS_SELECTOR, "#advStatus .adv-stop").click()
    wait_for(driver, lambda d: status_line(d) == "高级搜索已停止", "the stopped status")
    at_stop = driver.execute_script("return window.__rowsAtStop")
    time.sleep(1.5)
    assert listed(driver) == at_stop
    assert at_entry <= at_stop < ENTRIES
    program.screenshot("fulltext-stopped")

    # The rows listed stay usable.
    shown = shown_rows(driver)
    assert shown[:3] == [[0, key(0)], [1, key(1)], [2, key(2)]]
    row_element(driver, 2).click()
    wait_for(driver, lambda d: f"k=%E8%AF%8D%E6%9D%A1{2:07d}" in d.find_element(By.ID, "dict-iframe-0").get_attribute("src"),
             "the entry of row 2")
    assert entry_text(driver) == key(2) + "：一百万条里的一条释义。"
    assert listed(driver) == at_stop


def test_a_one_letter_headword_search_lists_every_headword_to_the_last(program, driver):
    box = driver.find_element(By.ID, "searchInput")
    box.click()
    box.send_keys("词", Keys.ENTER)
    wait_for(driver, lambda d: listed(d) == ENTRIES, "every headword listed")
    assert driver.execute_script("return [resultRowKey(0), resultRowKey(arguments[0] - 1)]", ENTRIES) == \
        [key(0), key(ENTRIES - 1)]
    first = shown_rows(driver)
    assert first[0] == [0, key(0)] and len(first) >= 10
    assert [r.text for r in driver.find_elements(By.CSS_SELECTOR, "#resultList .result-meta")][:3] == ["1", "1", "1"]

    row_element(driver, 3).click()
    assert entry_text(driver) == key(3) + "：一百万条里的一条释义。"
    assert "active" in row_element(driver, 3).get_attribute("class")

    # The keys that scroll: End reaches the last headword, Home the first again. (Reading the
    # entry gave its frame the keyboard focus; a click on a row brings it back to the list.)
    row_element(driver, 4).click()
    press(driver, Keys.END)
    wait_for(driver, lambda d: shown_rows(d)[-1:] == [[ENTRIES - 1, key(ENTRIES - 1)]], "the last row shown")
    end = shown_rows(driver)
    assert [n for n, _ in end] == list(range(end[0][0], ENTRIES))
    assert all(k == key(n) for n, k in end)
    program.screenshot("headword-last-rows")
    row_element(driver, ENTRIES - 2).click()
    assert entry_text(driver) == key(ENTRIES - 2) + "：一百万条里的一条释义。"

    row_element(driver, ENTRIES - 3).click()
    press(driver, Keys.HOME)
    wait_for(driver, lambda d: shown_rows(d)[:1] == [[0, key(0)]], "the first row shown again")
    press(driver, Keys.PAGE_DOWN)
    wait_for(driver, lambda d: shown_rows(d)[0][0] > 5, "a page further")
    assert all(k == key(n) for n, k in shown_rows(driver))


def program_pid(program):
    exe = str(program.folder / program.executable)
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and os.readlink(entry / "exe") == exe:
                return int(entry.name)
        except OSError:
            continue
    raise AssertionError("the program's process is not found")


def own_threads_of(pid):
    """The threads the program's own code starts: they carry the program's name (WebKit's and
    GLib's threads name themselves, and JavaScriptCore starts a pool of collector helpers of its
    own once a burst of messages has made garbage)."""
    count = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            count += (task / "comm").read_text().strip() == "quillory"
        except OSError:
            continue
    return count


BURST = """
var done = arguments[arguments.length - 1];
var words = arguments[0];
var sent = words.map(function (word) {
  return ShellIpc.core.invoke('search', {keyword: word, use_variants: true, useVariants: true});
});
Promise.all(sent).then(function () { done(true); });
"""


def test_a_burst_of_searches_starts_no_thread_per_search_and_shows_the_last(program, driver):
    # As a key held down over a word and let go: its prefixes again and again (the first of
    # them lists every headword), then the word itself.
    word = key(123456)
    words = [word[:1 + i % (len(word) - 1)] for i in range(299)] + [word]
    box = driver.find_element(By.ID, "searchInput")
    box.click()
    box.send_keys(key(7), Keys.ENTER)
    wait_for(driver, lambda d: shown_rows(d) == [[0, key(7)]], "the first search's row")
    pid = program_pid(program)
    before = own_threads_of(pid)
    peak = [before]
    sampling = [True]

    def sample():
        while sampling[0]:
            peak[0] = max(peak[0], own_threads_of(pid))
            time.sleep(0.002)
    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        assert driver.execute_async_script(BURST, words) is True  # every command answered
    finally:
        sampling[0] = False
        sampler.join()
    wait_for(driver, lambda d: shown_rows(d) == [[0, word]], "the last search's row")
    # Two search threads at most, whatever the number of commands.
    assert peak[0] <= before + 2
    assert entry_text(driver) == word + "：一百万条里的一条释义。"
    assert "无法启动" not in program.log_text()
