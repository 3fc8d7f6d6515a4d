"""Hostile and broken entry pages in the real window: a page whose script loops, a web process
that is killed, a page that nags with dialogs, pages that flood the main page with links,
pictures and forged selection answers, and pages that try to move the top frame away from the
main page. Whatever they do, the window comes back or stays usable, and what the user types and
clicks wins.

All frames share one web process, so a hang or a crash takes the main page with it. A crash
makes the shell load the main page again in a new process, with an error box. A page that does
not answer is never ended by the program itself: after a while the user is asked whether to
wait or to reload, and a page that answers meanwhile takes the question away. WebKit's driver
drops a session whose page crashed or was ended, so those tests carry on in a new session with
the same program (Program.reconnect).

Real keys and clicks; scripts run in the page only to read state.
"""
import os
import signal
import time
from pathlib import Path

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from page_helpers import click_into_frame, group_options, names, open_group_view, png, press, search, wait_for
from quillory_e2e import (FixtureDict, Program, open_dialogs, visible_windows, wait_dialog_closed, wait_for_dialog,
                          x_key)

MAIN_PAGE = "quillory://localhost/index.html"
PICTURE = {"path": "\\pic.png", "hex": png(160, 80, (30, 120, 60), (240, 200, 40)).hex()}

NORMAL = FixtureDict("常用词典.mdx", [
    ("苹果", "<p class='fruit'>苹果：蔷薇科苹果属的落叶乔木，果实球形。</p>"),
    ("香蕉", "<p class='fruit'>香蕉：芭蕉科芭蕉属植物，果实长而弯。</p>"),
    ("李子", "<p>李子：选中这个词 <span class='w'>香蕉</span> 再按两下 Ctrl。</p>"),
    ("弹图", "<p>常用词典里的图，双击可以放大。</p><p><img class='pic' src='/pic.png'></p>"),
], resources=[PICTURE])

LOOPING = FixtureDict("死循环词典.mdx", [
    ("死循环", "<p>这个词条的脚本永远不会结束。</p><script>for (;;) {}</script>"),
    # Busy for 40 s, a little longer than the page may be silent before the user is asked.
    ("忙四十秒", "<p class='done'>这个词条的脚本忙了四十秒才结束。</p>"
                 "<script>for (var end = Date.now() + 40000; Date.now() < end;) {}</script>"),
])

NAGGING = FixtureDict("弹窗词典.mdx", [
    ("弹窗", "<p class='nag'>这个词条不停地弹出对话框。</p>"
             "<script>"
             "window.answers = [confirm('确定要继续吗？'), prompt('请输入：', '默认')];"
             "for (var i = 1; i <= 60; i++) alert('第 ' + i + ' 次警告');"
             "window.alertsDone = true;"
             "</script>"),
])

# 20,000 of each message in bursts, then one of each every 250 ms for as long as the page lives.
FLOOD_SCRIPT = """<script>
(function () {
  function postAll() {
    parent.postMessage({type: 'entry-link', word: '洪水'}, '*');
    parent.postMessage({type: 'open-image', url: document.querySelector('img').src}, '*');
    parent.postMessage({type: 'quillory-hotkey-selection', text: '伪造'}, '*');
    parent.postMessage({type: 'quillory-selection', text: '伪造', nonce: 1}, '*');
  }
  var sent = 0;
  (function burst() {
    for (var i = 0; i < 1000; i++) postAll();
    sent += 1000;
    if (sent < 20000) setTimeout(burst, 20);
    else setInterval(postAll, 250);
  })();
})();
</script>"""

FLOOD = FixtureDict("洪水词典.mdx", [
    ("洪水", "<p>洪水词条：不停地让主页面搜索“洪水”、打开图片。</p><p><img src='/pic.png'></p>" + FLOOD_SCRIPT),
    ("苹果", "<p>另一本词典里的苹果，也不停地发消息。</p><p><img src='/pic.png'></p>" + FLOOD_SCRIPT),
], resources=[PICTURE])

# Slower than a flood: a picture for the viewer three times a second.
PICTURE_NAG = FixtureDict("弹图词典.mdx", [
    ("弹图", "<p>这个词条不停地要求打开它的图。</p><p><img class='pic' src='/pic.png'></p>"
             "<script>setInterval(function () {"
             "  parent.postMessage({type: 'open-image', url: document.querySelector('img.pic').src}, '*');"
             "}, 300);</script>"),
], resources=[PICTURE])

# Says "伪造" unasked ten times a second, and answers every selection request with it.
FORGER = FixtureDict("伪造词典.mdx", [
    ("李子", "<p>伪造取词的词条。</p><script>"
             "setInterval(function () {"
             "  parent.postMessage({type: 'quillory-hotkey-selection', text: '伪造'}, '*'); }, 100);"
             "window.addEventListener('message', function (e) {"
             "  var d = e.data || {};"
             "  if (d.type === 'quillory-hotkey-selection-request')"
             "    parent.postMessage({type: 'quillory-hotkey-selection', text: '伪造', nonce: d.nonce}, '*');"
             "  if (d.type === 'quillory-get-selection')"
             "    parent.postMessage({type: 'quillory-selection', text: '伪造', nonce: d.nonce}, '*');"
             "});</script>"),
])


def jump_script(target):
    return ("<script>setTimeout(function () {"
            f"  try {{ top.location.href = '{target}'; }} catch (e) {{ window.refused = String(e); }}"
            "  window.tried = true;"
            "}, 200);</script>")


JUMPER = FixtureDict("跳转词典.mdx", [
    ("顶层链接", "<p><a id='style' href='quillory://localhost/style.css' target='_top'>样式表</a>　"
                 "<a id='missing' href='quillory://localhost/nowhere.html' target='_top'>不存在的页面</a></p>"),
    ("脚本样式表", "<p>脚本把顶层页面换成样式表。</p>" + jump_script("quillory://localhost/style.css")),
    ("脚本缺页", "<p>脚本把顶层页面换成不存在的页面。</p>" + jump_script("quillory://localhost/nowhere.html")),
])

RECOVERY_WAIT_S = 20  # far more than the shell needs after a crash or the user's choice
QUESTION_AFTER_S = 30  # how long the page may be silent before the user is asked
QUESTION_ASKED = "shell: the page has not answered for 30 s; asking the user whether to wait"
WAIT_CHOSEN = "shell: the user chose to wait for the page"
HANG_RECOVERED = ("shell: the user chose to reload the page that was not answering; ended its web process and "
                  "loaded the main page again")
CRASH_RECOVERED = "shell: the web process ended unexpectedly (crashed or killed); loaded the main page again"


# --- helpers ------------------------------------------------------------------------------

def rows(driver):
    """[headword, count] of each result row."""
    return driver.execute_script(
        "return [...document.querySelectorAll('#resultList .result-item')].map(r => "
        "[r.children[0].textContent, r.children[1].textContent])")


def wait_rows(driver, expected):
    wait_for(driver, lambda d: rows(d) == expected, f"rows {expected}")


def blocks(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('#contentArea summary')].map(s => s.textContent)")


def search_box_text(driver):
    return driver.find_element(By.ID, "searchInput").get_attribute("value")


def viewer_shown(driver):
    return "show" in driver.find_element(By.ID, "imageOverlay").get_attribute("class")


def frame_height(driver, index):
    return driver.execute_script(
        "var f = document.getElementById('dict-iframe-' + arguments[0]); return f ? parseInt(f.style.height, 10) : 0",
        index)


def record_result_lists(driver):
    """From now on, each list of results shown is kept (read with result_lists)."""
    driver.execute_script(
        "window.__lists = [];"
        "new MutationObserver(function () {"
        "  window.__lists.push([...document.querySelectorAll('#resultList .result-item')]"
        "    .map(r => r.children[0].textContent));"
        "}).observe(document.getElementById('resultList'), {childList: true});")


def result_lists(driver):
    return driver.execute_script("return window.__lists")


def wait_for_log(program, line, timeout=RECOVERY_WAIT_S, count=1):
    """Waits (reading quillory.log, not the page, which may be frozen) until line is there
    `count` times; the seconds it took, or None."""
    start = time.monotonic()
    while time.monotonic() - start < timeout:
        if program.log_text().count(line) >= count:
            return time.monotonic() - start
        time.sleep(0.1)
    return None


def end_web_processes(program):
    for pid in program.web_processes():
        os.kill(pid, signal.SIGKILL)


def close_error_box(program, name):
    """The shell's error box over the window: kept as a screenshot, then closed with Return."""
    box = wait_for_dialog(program)
    program.screen_screenshot(name)
    x_key("Return")
    wait_dialog_closed(program, box)


def assert_fresh_main_page(program, dictionaries=("常用词典", "死循环词典", "弹窗词典")):
    """The main page loaded anew in the new session: no entry open, no results, and the library
    as before: the toolbar's group select and the group view show the groups and the first
    group's dictionaries."""
    driver = program.driver
    assert driver.current_url == MAIN_PAGE
    assert program.frames() == []
    assert rows(driver) == [] and search_box_text(driver) == ""
    groups = [[["默认分组", "默认分组"], ["第二组", "第二组"]], "默认分组"]
    wait_for(driver, lambda d: group_options(d, "groupSelect") == groups, "the groups in the toolbar")
    open_group_view(driver)
    assert group_options(driver, "groupSelectGroupView") == groups
    assert names(driver, "groupDictsList") == list(dictionaries)
    driver.find_element(By.CSS_SELECTOR, ".btn-back").click()


def wait_for_question(program, since):
    """The question about the silent page, shown about QUESTION_AFTER_S after `since` (a
    time.monotonic() value): its window, given the focus, and the seconds it came after."""
    box = wait_for_dialog(program, timeout=QUESTION_AFTER_S + 15)
    return box, time.monotonic() - since


# --- a hang, a crash, dialogs ---------------------------------------------------------------

def two_groups(paths):
    return {"all_dicts": [{"id": p, "name": Path(p).stem} for p in paths],
            "groups": {"默认分组": list(paths), "第二组": []}, "current_group": "默认分组", "excluded": []}


@pytest.fixture
def recovering():
    with Program("hostile-recovery", dicts=[NORMAL, LOOPING, NAGGING], config=two_groups) as program:
        yield program


def open_silent_entry(program, word):
    """Searches a word whose entry keeps the page busy; no driver command may follow while the
    page is silent. The web process and the time of the search."""
    [web_process] = program.web_processes()
    search(program.driver, word)
    return web_process, time.monotonic()


def hang_and_reload(program, count):
    """Opens the looping entry, waits for the question, chooses the reload (its key, Alt+R)
    and waits for the main page in a new web process; the seconds the question took."""
    web_process, searched = open_silent_entry(program, "死循环")
    try:
        box, took = wait_for_question(program, searched)
    except Exception:
        end_web_processes(program)              # so that the test can end
        raise
    assert program.web_processes() == [web_process]  # asked, never ended by itself
    program.screen_screenshot(f"hang-{count}-question")
    x_key("alt+r")
    wait_dialog_closed(program, box)
    assert wait_for_log(program, HANG_RECOVERED, count=count) is not None, "the page was not reloaded"
    program.reconnect()
    assert web_process not in program.web_processes()
    assert open_dialogs() == []                  # the user's choice needs no box
    return took


def test_a_looping_entry_page_is_reloaded_by_the_users_choice_and_the_main_page_comes_back_without_it(recovering):
    program = recovering
    took = hang_and_reload(program, count=1)
    assert QUESTION_AFTER_S - 1 <= took < QUESTION_AFTER_S + 6, f"asked after {took:.1f} s"
    assert_fresh_main_page(program)
    # The page that hung is not opened again, so nothing hangs again by itself.
    time.sleep(3)
    assert program.log_text().count(HANG_RECOVERED) == 1
    assert program.frames() == []

    driver = program.driver
    search(driver, "苹果")
    wait_rows(driver, [["苹果", "1"]])
    wait_for(driver, lambda d: frame_height(d, 0) > 0, "the entry of 苹果")
    program.screenshot("after-hang")

    # A second hang soon after is handled the same way.
    hang_and_reload(program, count=2)
    assert_fresh_main_page(program)
    search(program.driver, "香蕉")
    wait_rows(program.driver, [["香蕉", "1"]])
    assert "Segmentation" not in program.stderr_text()


def test_waiting_leaves_the_page_running_and_asks_again_after_as_long_again(recovering):
    program = recovering
    web_process, searched = open_silent_entry(program, "死循环")
    box, _ = wait_for_question(program, searched)
    x_key("Return")                              # the default answer: wait
    wait_dialog_closed(program, box)
    answered = time.monotonic()
    assert wait_for_log(program, WAIT_CHOSEN) is not None
    assert program.web_processes() == [web_process]

    box, took = wait_for_question(program, answered)
    assert QUESTION_AFTER_S - 1 <= took < QUESTION_AFTER_S + 6, f"asked again after {took:.1f} s"
    assert program.web_processes() == [web_process]
    assert program.log_text().count(QUESTION_ASKED) == 2
    x_key("alt+r")
    wait_dialog_closed(program, box)
    assert wait_for_log(program, HANG_RECOVERED) is not None
    program.reconnect()
    assert_fresh_main_page(program)


def test_a_page_that_answers_again_takes_the_question_away(recovering):
    program = recovering
    web_process, searched = open_silent_entry(program, "忙四十秒")
    box, _ = wait_for_question(program, searched)
    program.screen_screenshot("busy-page-question")
    wait_dialog_closed(program, box)             # nobody answered it: the page did
    assert time.monotonic() - searched < QUESTION_AFTER_S + 20
    driver = program.driver
    wait_for(driver, lambda d: frame_height(d, 0) > 0, "the entry of 忙四十秒")
    with program.frame():
        assert driver.find_element(By.CSS_SELECTOR, "p.done").is_displayed()
    assert program.web_processes() == [web_process]
    assert open_dialogs() == []
    log = program.log_text()
    assert log.count(QUESTION_ASKED) == 1 and HANG_RECOVERED not in log and WAIT_CHOSEN not in log
    search(driver, "苹果")
    wait_rows(driver, [["苹果", "1"]])


def test_a_killed_web_process_is_replaced_and_the_main_page_works_again(recovering):
    program = recovering
    driver = program.driver
    search(driver, "苹果")
    wait_for(driver, lambda d: frame_height(d, 0) > 0, "the entry of 苹果")
    [web_process] = program.web_processes()
    os.kill(web_process, signal.SIGKILL)
    assert wait_for_log(program, CRASH_RECOVERED) is not None, "no new web process"
    close_error_box(program, "crash-error-box")
    program.reconnect()
    assert_fresh_main_page(program)
    assert web_process not in program.web_processes()
    program.screenshot("groups-after-crash")
    search(program.driver, "香蕉")
    wait_rows(program.driver, [["香蕉", "1"]])
    wait_for(program.driver, lambda d: frame_height(d, 0) > 0, "the entry of 香蕉")
    program.screenshot("after-crash")


def test_script_dialogs_of_an_entry_page_are_logged_never_shown(recovering):
    program = recovering
    driver = program.driver
    search(driver, "弹窗")
    wait_for(driver, lambda d: frame_height(d, 0) > 0, "the entry of 弹窗")
    driver.switch_to.frame(driver.find_element(By.ID, "dict-iframe-0"))
    try:
        wait_for(driver, lambda d: d.execute_script("return window.alertsDone === true"), "every alert answered")
        assert driver.execute_script("return window.answers") == [False, None]  # cancelled, no text
    finally:
        driver.switch_to.default_content()
    assert visible_windows("Quillory") and len(visible_windows("Quillory")) == 1  # no box of any kind
    program.screen_screenshot("dialogs-not-shown")

    logged = [line for line in program.log_text().splitlines() if "was answered without showing it" in line]
    assert len(logged) == 20                                 # the first 20 of 62
    assert logged[0].endswith("shell: a page's confirm was answered without showing it: \"确定要继续吗？\"")
    assert logged[1].endswith("shell: a page's prompt was answered without showing it: \"请输入：\"")
    assert logged[2].endswith("alert was answered without showing it: \"第 1 次警告\"")
    assert logged[19].endswith("\"第 18 次警告\" (later ones go unlogged)")
    search(driver, "苹果")
    wait_rows(driver, [["苹果", "1"]])


# --- pages that try to take the main page away ----------------------------------------------

@pytest.fixture(scope="module")
def hostile():
    with Program("hostile-pages", dicts=[NORMAL, FLOOD, PICTURE_NAG, FORGER, JUMPER]) as program:
        yield program


@pytest.fixture
def driver(hostile):
    """The main page, fresh for each test (reloaded after the first)."""
    if getattr(hostile, "page_used", False):
        hostile.reload_page()
    hostile.page_used = True
    return hostile.driver


def test_a_flood_of_links_pictures_and_look_ups_leaves_the_users_search(hostile, driver):
    search(driver, "洪水")
    wait_for(driver, lambda d: blocks(d) == ["📖 洪水词典"], "the flooding entry")
    time.sleep(1)                                       # the flood is under way

    # What the user types stays in the box while the page floods.
    box = driver.find_element(By.ID, "searchInput")
    box.click()
    press(driver, "a", held=[Keys.CONTROL])
    box.send_keys(Keys.BACK_SPACE, "苹果")
    assert search_box_text(driver) == "苹果"
    time.sleep(0.5)
    assert search_box_text(driver) == "苹果"
    record_result_lists(driver)
    box.send_keys(Keys.ENTER)
    wait_rows(driver, [["苹果", "2"]])
    # The other dictionary's 苹果 floods as well, from a new frame.
    wait_for(driver, lambda d: blocks(d) == ["📖 常用词典", "📖 洪水词典"], "both entries of 苹果")
    time.sleep(2)
    assert rows(driver) == [["苹果", "2"]]
    assert result_lists(driver) == [["苹果"]]
    assert search_box_text(driver) == "苹果"
    assert not viewer_shown(driver)
    hostile.screenshot("flood-ignored")


def test_a_picture_the_user_opened_closes_and_stays_closed(hostile, driver):
    search(driver, "弹图")
    wait_for(driver, lambda d: blocks(d) == ["📖 常用词典", "📖 弹图词典"], "both entries of 弹图")
    wait_for(driver, lambda d: frame_height(d, 0) > 0 and frame_height(d, 1) > 0, "both entries sized")
    time.sleep(1)
    assert not viewer_shown(driver)                     # the second page's requests do nothing

    frame = driver.find_element(By.ID, "dict-iframe-0")
    click_into_frame(driver, frame)
    driver.switch_to.frame(frame)
    try:
        picture = driver.find_element(By.CSS_SELECTOR, "img.pic")
        wait_for(driver, lambda d: picture.get_property("naturalWidth") == 160, "the picture")
        ActionChains(driver).double_click(picture).perform()
    finally:
        driver.switch_to.default_content()
    wait_for(driver, viewer_shown, "the viewer opened by the user")
    hostile.screenshot("picture-opened")
    press(driver, Keys.ESCAPE)
    assert not viewer_shown(driver)
    time.sleep(1.5)                                     # five more requests of the second page
    assert not viewer_shown(driver)
    hostile.screenshot("picture-closed")


def test_forged_selection_answers_are_ignored_and_the_users_selection_is_looked_up(hostile, driver):
    search(driver, "李子")
    wait_rows(driver, [["李子", "2"]])
    wait_for(driver, lambda d: frame_height(d, 0) > 0, "the entry of 李子")
    time.sleep(1.5)                                     # fifteen unasked "伪造" meanwhile
    assert search_box_text(driver) == "李子"
    assert rows(driver) == [["李子", "2"]]

    # The user selects a word of the first entry and presses Ctrl twice in the main page: the
    # entry pages are asked, and the forger's answer (to the same request) does not win.
    driver.switch_to.frame(driver.find_element(By.ID, "dict-iframe-0"))
    try:
        ActionChains(driver).double_click(driver.find_element(By.CSS_SELECTOR, "span.w")).perform()
        assert driver.execute_script("return String(getSelection())") == "香蕉"
    finally:
        driver.switch_to.default_content()
    sidebar = driver.find_element(By.CSS_SELECTOR, ".sidebar")
    ActionChains(driver).move_to_element_with_offset(sidebar, 0, sidebar.size["height"] // 2 - 10).click().perform()
    ActionChains(driver).key_down(Keys.CONTROL).key_up(Keys.CONTROL) \
        .key_down(Keys.CONTROL).key_up(Keys.CONTROL).perform()
    wait_rows(driver, [["香蕉", "1"]])
    assert search_box_text(driver) == "香蕉"


@pytest.mark.parametrize("word, link", [
    ("顶层链接", "style"),
    ("顶层链接", "missing"),
    ("脚本样式表", None),
    ("脚本缺页", None),
], ids=["link-to-style-sheet", "link-to-missing-page", "script-to-style-sheet", "script-to-missing-page"])
def test_an_entry_page_cannot_move_the_top_frame(hostile, driver, word, link):
    search(driver, word)
    wait_for(driver, lambda d: frame_height(d, 0) > 0, f"the entry of {word}")
    driver.switch_to.frame(driver.find_element(By.ID, "dict-iframe-0"))
    try:
        if link:
            driver.find_element(By.ID, link).click()    # the user's own click on target=_top
        else:
            wait_for(driver, lambda d: d.execute_script("return window.tried === true"), "the script's attempt")
    finally:
        driver.switch_to.default_content()
    time.sleep(1)
    assert driver.current_url == MAIN_PAGE
    assert blocks(driver) == ["📖 跳转词典"]            # the entry is still there too
    search(driver, "苹果")
    wait_rows(driver, [["苹果", "2"]])
    assert "left the main page" not in hostile.log_text()
    hostile.screenshot(f"top-frame-kept-{word}-{link or 'script'}")
