"""The advanced search in the real window: the dialog (button, Ctrl+Shift+F, the check list with
its filter and "全选"/"全不选", close and Escape), headword and full-text searches whose rows
stream into the sidebar, a search stopped in the middle, and a hit opened with its matches
highlighted in the entry page.

Scripts run in the page only to read state (and to record how the result list filled); what a
user does goes through WebDriver's keys and clicks.
"""
import json
import random

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from page_helpers import press, wait_for
from quillory_e2e import FixtureDict, Program

RUN = "advanced-search"

# --- the dictionaries ---------------------------------------------------------------------

HANYU = FixtureDict("汉语大词典.mdx", [
    ("黄钟", "<p><b>黄钟</b>：古代十二律中的第一律，声调最宏大响亮。</p><p>黄钟毁弃，瓦釜雷鸣。</p>"),
    ("黄钟大吕", "<p>黄钟、大吕都是古乐十二律之一。形容音乐或言辞<u>正大</u>、庄严、高妙。</p>"
                 "<p>亦作：<i>黄钟</i>与<i>大吕</i>。</p>"),
    ("大吕", "<p>古乐十二律之一，阴律。</p>"),
    ("说话", "<p>用言语表达意思。</p>"),
    ("说明", "<p>解释明白。</p>"),
    ("黄河", "<p>中国第二长河。</p>"),
])
CLASSIC = FixtureDict("古文 Classic.mdx", [
    ("說文", "<p>《說文解字》的简称。</p>"),
    ("説話", "<p>日本語の説話。</p>"),
    ("钟鼓", "<p>黄钟之宫与大吕相和。</p>"),
    ("黄钟毁弃", "<p>比喻贤才不被重用。</p>"),
])

# A dictionary whose full-text search with LONG_PATTERN ("words, then a bell") takes seconds:
# every fifth entry is a short hit, the others are long texts without a bell, on which the
# pattern runs through the words that follow every start position before it fails.
LONG_ENTRIES = 2000
LONG_TEXT_CHARS = 4000
LONG_PATTERN = r"(?:\S+\s)+[钟鐘]"
LONG_HITS = LONG_ENTRIES // 5


def long_entries():
    words = random.Random(19)
    entries = []
    for i in range(LONG_ENTRIES):
        if i % 5 == 0:
            html = f"<p>第{i}条 暮鼓 晨 钟</p>"
        else:
            text = []
            while sum(len(w) + 1 for w in text) < LONG_TEXT_CHARS:
                text.append("".join(words.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(words.randint(2, 9))))
            html = "<p>" + " ".join(text) + "</p>"
        entries.append((f"长文{i:04d}", html))
    return entries


LONG = FixtureDict("长文词典.mdx", long_entries())
DICTS = [HANYU, CLASSIC, LONG]
NAMES = ["汉语大词典", "古文 Classic", "长文词典"]
VARIANTS = {"说": ["說", "説"]}


@pytest.fixture(scope="module")
def program():
    with Program(RUN, dicts=DICTS, files={"variants.json": json.dumps(VARIANTS, ensure_ascii=False)}) as running:
        yield running


@pytest.fixture
def driver(program):
    """The main page, freshly loaded for each test, so every dictionary starts unticked."""
    return program.reload_page()


# --- helpers ------------------------------------------------------------------------------



def dialog(driver):
    return driver.find_element(By.ID, "advancedSearchModal")


def dict_items(driver):
    """[name, ticked, visible] of each item of the dictionary list."""
    return [[text_of(item), item.find_element(By.TAG_NAME, "input").is_selected(), item.is_displayed()]
            for item in driver.find_elements(By.CSS_SELECTOR, "#advDictList .adv-dict-item")]


def text_of(element):
    # The text as the page holds it (WebDriver's visible text misses some labels).
    return element.get_property("textContent")


def selected_count(driver):
    return driver.find_element(By.ID, "advSelectedCount").text


def open_by_button(driver):
    driver.find_element(By.CSS_SELECTOR, ".adv-search-btn").click()
    wait_open(driver)


def open_by_shortcut(driver):
    driver.find_element(By.CSS_SELECTOR, ".sidebar").click()
    press(driver, "f", held=[Keys.CONTROL, Keys.SHIFT])
    wait_open(driver)


def wait_open(driver):
    """The dialog shown with the group's dictionaries listed and the pattern focused."""
    wait_for(driver, lambda d: dialog(d).is_displayed(), "the dialog")
    wait_for(driver, lambda d: len(dict_items(d)) == len(NAMES), "the dictionary list")
    wait_for(driver, lambda d: d.execute_script("return document.activeElement.id") == "advPattern",
             "the pattern focused")


def tick(driver, name):
    [item] = [i for i in driver.find_elements(By.CSS_SELECTOR, "#advDictList .adv-dict-item") if text_of(i) == name]
    item.click()


def replace_text(driver, element_id, *keys):
    box = driver.find_element(By.ID, element_id)
    box.click()
    press(driver, "a", held=[Keys.CONTROL])
    box.send_keys(Keys.BACK_SPACE, *keys)


def choose_scope(driver, text):
    [label] = [s for s in driver.find_elements(By.CSS_SELECTOR, ".adv-scope") if text_of(s) == text]
    label.click()


def scopes(driver):
    """[text, checked, active] of the two scope labels."""
    return [[text_of(s), s.find_element(By.TAG_NAME, "input").is_selected(), "active" in s.get_attribute("class")]
            for s in driver.find_elements(By.CSS_SELECTOR, ".adv-scope")]


def run_search(driver, pattern, scope, names, variants=True):
    """Opens the dialog, ticks `names`, and searches `pattern` by Enter in the pattern field."""
    open_by_button(driver)
    choose_scope(driver, scope)
    if driver.find_element(By.ID, "advVariantCheck").is_selected() != variants:
        driver.find_element(By.CSS_SELECTOR, ".adv-variant").click()
    for name in names:
        tick(driver, name)
    replace_text(driver, "advPattern", pattern, Keys.ENTER)
    wait_for(driver, lambda d: not dialog(d).is_displayed(), "the dialog closed once the search started")


def status(driver):
    """[first line, expression line, finished (class done), stop link shown], or None."""
    return driver.execute_script(
        "var s = document.getElementById('advStatus'); if (!s) return null;"
        "var stop = s.querySelector('.adv-stop');"
        "return [s.children[0].textContent, s.children[1].textContent, s.classList.contains('done'),"
        "        !!stop && getComputedStyle(stop).display !== 'none']")


def adv_rows(driver):
    """The keys of the advanced rows listed (the list builds only the rows in view; the page's
    own resultRowCount and resultRowKey read them all)."""
    return driver.execute_script(
        "if (!document.getElementById('advStatus')) return [];"
        "return Array.from({length: resultRowCount()}, (_, i) => resultRowKey(i))")


def adv_rows_in_view(driver):
    """The keys of the advanced rows the sidebar shows, each wholly or partly in view."""
    return driver.execute_script(
        "var view = document.querySelector('.sidebar').getBoundingClientRect();"
        "return [...document.querySelectorAll('#resultList .adv-result')].filter(function (r) {"
        "  var box = r.getBoundingClientRect(); return box.bottom > view.top && box.top < view.bottom;"
        "}).map(r => r.textContent)")


def wait_finished(driver, dicts, hits):
    expected = f"高级搜索完成：{dicts} 本词典，命中 {hits} 条"
    wait_for(driver, lambda d: (status(d) or [""])[0] == expected, expected)


def record_row_counts(driver):
    """From now on, the number of advanced rows listed after each change of the result list
    (rows added change the height of the rows' box) is kept."""
    driver.execute_script(
        "window.__rowCounts = [];"
        "new MutationObserver(function () {"
        "  window.__rowCounts.push(document.getElementById('advStatus') ? resultRowCount() : 0);"
        "}).observe(document.getElementById('resultList'), {childList: true, subtree: true, attributes: true,"
        "                                                   attributeFilter: ['style']});")


def row_counts(driver):
    return driver.execute_script("return window.__rowCounts")


def error_lines(driver):
    return [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#errorModalBody .error-entry")]


def click_row(driver, key):
    [row] = [r for r in driver.find_elements(By.CSS_SELECTOR, "#resultList .adv-result") if text_of(r) == key]
    row.click()
    return row


def entry_frame_src(driver):
    return driver.execute_script("var f = document.getElementById('dict-iframe-0'); return f ? f.src : ''")


def percent_encoded(text):
    """Every byte but ASCII letters and digits escaped, as the backend's entry URLs have it."""
    return "".join(chr(b) if chr(b).isascii() and chr(b).isalnum() else "%%%02X" % b
                   for b in text.encode("utf-8"))


def entry_marks(driver, key):
    """The texts of the highlight marks of the one shown entry, once it is the entry of `key`."""
    wait_for(driver, lambda d: f"&k={percent_encoded(key)}&" in entry_frame_src(d) + "&", f"the entry of {key}")
    driver.switch_to.frame(driver.find_element(By.ID, "dict-iframe-0"))
    try:
        wait_for(driver, lambda d: d.execute_script("return document.readyState") == "complete", "entry loaded")
        return driver.execute_script("return [...document.querySelectorAll('mark.adv-hl')].map(m => m.textContent)")
    finally:
        driver.switch_to.default_content()


def wait_entry_shown(driver):
    wait_for(driver, lambda d: d.execute_script(
        "var f = document.getElementById('dict-iframe-0'); return !!f && parseInt(f.style.height, 10) > 0"),
        "the entry sized to its page")


# --- the dialog ---------------------------------------------------------------------------

def test_button_and_shortcut_open_the_dialog_and_a_tick_is_kept(program, driver):
    open_by_button(driver)
    assert dict_items(driver) == [[name, False, True] for name in NAMES]
    assert selected_count(driver) == "已选 0 / 3 本"
    assert scopes(driver) == [["条目", True, True], ["全文", False, False]]
    pattern = driver.find_element(By.ID, "advPattern")
    assert pattern.get_attribute("placeholder") == "条目正则，例如 ^黄.* 或 説|說"
    [name] = driver.find_elements(By.CSS_SELECTOR, "#advDictList .adv-dict-name")[1:2]
    assert name.get_attribute("title") == program.dict_paths[1]

    choose_scope(driver, "全文")
    assert scopes(driver) == [["条目", False, False], ["全文", True, True]]
    assert pattern.get_attribute("placeholder") == "全文正则，例如 黄钟.{0,10}大吕"
    tick(driver, "古文 Classic")
    assert selected_count(driver) == "已选 1 / 3 本"
    program.screenshot("dialog")

    driver.find_element(By.CSS_SELECTOR, ".adv-close").click()      # "×"
    assert not dialog(driver).is_displayed()

    open_by_shortcut(driver)
    assert dict_items(driver) == [["汉语大词典", False, True], ["古文 Classic", True, True], ["长文词典", False, True]]
    assert selected_count(driver) == "已选 1 / 3 本"
    assert scopes(driver)[1] == ["全文", True, True]     # the dialog keeps its fields

    press(driver, Keys.ESCAPE)
    assert not dialog(driver).is_displayed()


def test_filter_hides_names_and_select_all_reaches_hidden_ones(program, driver):
    def mini_button(text):
        return driver.find_element(By.XPATH, f"//button[@class='adv-mini-btn' and text()='{text}']")

    open_by_button(driver)
    replace_text(driver, "advDictFilter", "CLASSIC")            # any case, anywhere in the name
    assert dict_items(driver) == [["汉语大词典", False, False], ["古文 Classic", False, True],
                                  ["长文词典", False, False]]
    program.screenshot("dialog-filtered")

    mini_button("全选").click()
    assert selected_count(driver) == "已选 3 / 3 本"
    replace_text(driver, "advDictFilter", "无此词典")
    assert [item[2] for item in dict_items(driver)] == [False, False, False]
    mini_button("全不选").click()
    assert selected_count(driver) == "已选 0 / 3 本"
    mini_button("全选").click()
    assert selected_count(driver) == "已选 3 / 3 本"

    replace_text(driver, "advDictFilter", Keys.BACK_SPACE)     # the filter never changed a tick
    assert dict_items(driver) == [[name, True, True] for name in NAMES]


def test_refusals_keep_the_dialog_open_and_escape_closes_the_error_first(program, driver):
    open_by_button(driver)
    error_dialog = driver.find_element(By.ID, "errorModal")

    driver.find_element(By.CSS_SELECTOR, ".adv-run-btn").click()     # no pattern
    wait_for(driver, lambda d: error_dialog.is_displayed(), "the error dialog")
    assert driver.find_element(By.ID, "errorModalTitle").text == "高级搜索"
    assert error_lines(driver) == ["⚠ 请输入搜索表达式"]
    press(driver, Keys.ESCAPE)                                          # the error first
    assert not error_dialog.is_displayed() and dialog(driver).is_displayed()

    replace_text(driver, "advPattern", "黄", Keys.ENTER)               # no dictionary ticked
    wait_for(driver, lambda d: error_dialog.is_displayed(), "the error dialog")
    assert error_lines(driver) == ["⚠ 请至少勾选一本词典"]
    driver.find_element(By.CSS_SELECTOR, "#errorModal button").click()

    tick(driver, "汉语大词典")
    replace_text(driver, "advPattern", "黄(钟", Keys.ENTER)            # the backend refuses it
    wait_for(driver, lambda d: error_dialog.is_displayed(), "the error dialog")
    [line] = error_lines(driver)
    assert line.startswith("⚠ 正则表达式无效：") and len(line) > len("⚠ 正则表达式无效：")
    assert dialog(driver).is_displayed()
    assert status(driver) is None                                       # nothing was started
    program.screenshot("dialog-refused-pattern")

    press(driver, Keys.ESCAPE)
    assert not error_dialog.is_displayed() and dialog(driver).is_displayed()
    press(driver, Keys.ESCAPE)
    assert not dialog(driver).is_displayed()


# --- searching ----------------------------------------------------------------------------

def test_headword_search_streams_its_rows_in_batches(program, driver):
    record_row_counts(driver)
    run_search(driver, "^长文", "条目", ["长文词典"])
    wait_finished(driver, 1, LONG_ENTRIES)
    assert adv_rows(driver) == [f"长文{i:04d}" for i in range(LONG_ENTRIES)]
    # The status block came first (0 rows), then the rows batch by batch: the first thirty as
    # soon as they were found, then batches of at least thirty (more of them gathered while the
    # page was still busy with the one before), the last one what was left.
    counts = row_counts(driver)
    assert counts[0] == 0 and counts[-1] == LONG_ENTRIES
    steps = [b - a for a, b in zip(counts, counts[1:]) if b != a]
    assert len(steps) >= 2 and steps[0] == 30 and min(steps[:-1]) >= 30
    assert status(driver) == [f"高级搜索完成：1 本词典，命中 {LONG_ENTRIES} 条", "实际表达式：^长文", True, False]
    program.screenshot("headword-search-finished")


def test_headword_search_with_variants_opens_a_hit_without_marks(program, driver):
    run_search(driver, "^说", "条目", ["汉语大词典", "古文 Classic"])
    wait_finished(driver, 2, 4)
    assert status(driver)[1] == "实际表达式：^[说說説]"
    assert sorted(adv_rows(driver)) == sorted(["说话", "说明", "說文", "説話"])
    assert driver.execute_script("return document.querySelector('#resultList .adv-result .result-meta')") is None

    row = click_row(driver, "說文")
    assert "active" in row.get_attribute("class")
    assert entry_marks(driver, "說文") == []               # a headword search highlights nothing
    assert "&hl=" not in entry_frame_src(driver)
    wait_entry_shown(driver)
    driver.switch_to.frame(driver.find_element(By.ID, "dict-iframe-0"))
    try:
        assert driver.find_element(By.ID, "mdx-content").text == "《說文解字》的简称。"
    finally:
        driver.switch_to.default_content()


def test_fulltext_search_opens_a_hit_with_its_matches_highlighted(program, driver):
    run_search(driver, "黄钟.{0,10}大吕", "全文", ["汉语大词典", "古文 Classic"])
    wait_finished(driver, 2, 2)
    assert status(driver) == ["高级搜索完成：2 本词典，命中 2 条", "实际表达式：黄钟.{0,10}大吕", True, False]
    assert sorted(adv_rows(driver)) == sorted(["黄钟大吕", "钟鼓"])

    click_row(driver, "黄钟大吕")
    # The text "黄钟、大吕" in one node; "黄钟与大吕" over three (two <i> and the text between).
    assert entry_marks(driver, "黄钟大吕") == ["黄钟、大吕", "黄钟", "与", "大吕"]
    wait_entry_shown(driver)
    program.screenshot("fulltext-hit-highlighted")

    click_row(driver, "钟鼓")
    assert entry_marks(driver, "钟鼓") == ["黄钟之宫与大吕"]


def test_a_long_search_stopped_in_the_middle_sends_nothing_more(program, driver):
    run_search(driver, LONG_PATTERN, "全文", ["长文词典"])
    # Running, with rows already in: stop it there.
    wait_for(driver, lambda d: len(adv_rows(d)) >= 30, "the first rows")
    running = status(driver)
    assert running[0].startswith("高级搜索中… 已完成 0 / 1 本词典，命中 ") and running[2:] == [False, True]
    program.screenshot("long-search-running")
    driver.find_element(By.CSS_SELECTOR, "#advStatus .adv-stop").click()
    wait_for(driver, lambda d: status(d)[0] == "高级搜索已停止", "the stopped status")
    assert status(driver) == ["高级搜索已停止", "实际表达式：" + LONG_PATTERN, True, False]
    program.screenshot("long-search-stopped")
    shown = adv_rows(driver)
    assert 30 <= len(shown) < LONG_HITS

    # The rows shown stay usable, and while the user reads one of them, nothing more arrives.
    key = adv_rows_in_view(driver)[-1]
    click_row(driver, key)
    assert entry_marks(driver, key) == [f"第{int(key[2:])}条 暮鼓 晨 钟"]
    wait_entry_shown(driver)
    assert adv_rows(driver) == shown
    assert status(driver)[0] == "高级搜索已停止"
    program.screenshot("long-search-stopped-entry")


def test_headword_search_replaces_the_advanced_results(driver):
    run_search(driver, "^黄", "条目", ["汉语大词典"])
    wait_finished(driver, 1, 3)
    replace_text(driver, "searchInput", "黄钟", Keys.ENTER)
    wait_for(driver, lambda d: status(d) is None, "the status block gone")
    wait_for(driver, lambda d: d.execute_script(
        "return [...document.querySelectorAll('#resultList .result-item')].map(r => r.children[0].textContent)")
        == ["黄钟", "黄钟大吕", "黄钟毁弃"], "the headword results")
    assert adv_rows(driver) == []
