"""The main road in the real window: search, results, entries, links, sounds, pictures,
highlighting, shortcuts, queued errors and a hostile dictionary, driven by real keys and clicks.

The dictionaries (one with a .mdd holding a picture, a sound and a style sheet, one engine-3
file, one UTF-16LE file, one hostile file) are all in the current group. Scripts run in the page only to read state; everything a user does goes through
WebDriver's keys and clicks.
"""
import json

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from page_helpers import click_into_frame, png, press, tone_wav, wait_for
from quillory_e2e import OUTPUT, FixtureDict, Program, dictionary_origin

RUN = "main-page"
DICT_DIR = OUTPUT / "runs" / RUN / "dicts"
DICT_NAMES = ["汉语词典", "三代词典", "宽字符词典", "恶意词典"]


# --- the dictionaries ---------------------------------------------------------------------

def percent_encoded(text):
    """Every byte but ASCII letters and digits escaped, as the backend's entry URLs have it."""
    return "".join(chr(b) if chr(b).isascii() and chr(b).isalnum() else "%%%02X" % b
                   for b in text.encode("utf-8"))


def entry_url(dict_file, key, pattern):
    dict_id = str(DICT_DIR / dict_file)
    return (f"{dictionary_origin(dict_id)}/entry/{percent_encoded(dict_id)}"
            f"?ifid=dict-iframe-0&idx=-1&k={percent_encoded(key)}&hl={percent_encoded(pattern)}")


# Link label, pattern, the marks' texts it gives.
HIGHLIGHT_CASES = [
    ("跨节点", "南朝宋", ["南朝", "宋"]),              # one match over two text nodes
    ("三百上限", "钟", ["钟"] * 300),                  # 500 matches, 300 marks
    ("空匹配", "(?:)", []),                            # only empty matches
    ("方言字面", "(?i)abc", ["(?i)abc"]),              # refused by this engine: searched literally
    ("跨空白", "黄钟 大吕", ["黄钟 \n\u3000 大吕"]),  # a white-space run as one blank
]


def highlight_page():
    links = " ".join(f'<a class="hl-case" href="{entry_url("汉语词典.mdx", "高亮词条", pattern)}">{label}</a>'
                     for label, pattern, _ in HIGHLIGHT_CASES)
    return ('<div class="hw">高亮词条</div>'
            f"<p>{links}</p>"
            "<p><u>南朝</u><u>宋</u>的诗人。</p>"
            "<p>公式 (?i)abc 在此。</p>"
            "<p>黄钟 \n\u3000 大吕</p>"
            f"<p>{'钟' * 500}</p>")


def resource(path, data):
    return {"path": path, "hex": data.hex()}


STYLE = ".hw{color:rgb(178,34,34);font-weight:bold;font-size:30px}.def{line-height:1.6}"
SHEET = '<link rel="stylesheet" type="text/css" href="style.css">'

PICTURE_DICT = FixtureDict("汉语词典.mdx", [
    ("中文", SHEET + '<div class="hw">中文</div>'
             '<p class="def">中国的语言文字，汉族的语言。现代标准汉语以北京语音为标准音。</p>'
             '<p><a class="go" href="entry://%E6%B1%89%E5%AD%97#sense">见「汉字」</a>　'
             '<a class="snd" href="sound://sound.wav">🔊 发音</a>　'
             '<a class="own-snd" href="sound://other.wav" '
             "onclick=\"window.ownHandlerRan = true; new Audio('short.wav').play()\">🔉 例句</a></p>"
             '<p><img class="pic" src="/pic.png" alt="插图"></p>'),
    ("中文字", SHEET + '<div class="hw">中文字</div><p class="def">用中文书写的文字。</p>'),
    ("汉字", SHEET + '<div class="hw">汉字</div><p class="def">记录汉语的文字，形、音、义的统一体。</p>'),
    ("汉语", "@@@LINK=中文"),
    ("坏链接", "@@@LINK=不存在的词"),   # its entry page fails, which queues an error
    ("高亮词条", highlight_page()),
], resources=[
    resource("\\pic.png", png(240, 120, (0, 128, 128), (255, 200, 40))),
    resource("\\sound.wav", tone_wav(seconds=2)),
    resource("\\short.wav", tone_wav(seconds=1)),
    resource("\\style.css", STYLE.encode()),
])

HOSTILE_DICT = FixtureDict("恶意词典.mdx", [
    ("中文", '<div class="hostile"><b><i>未闭合的标签<table><tr><td>单元格'
             "<script>"
             "window.hostile = [];"
             # Once its block is opened (the first one stands sized by then): the page's own
             # elements and another dictionary's entry are not its to size.
             "window.addEventListener('message', function (e) {"
             "  if (e.data !== 'calcHeight') return;"
             "  ['contentArea', 'resultList', 'dict-iframe-0'].forEach(function (id) {"
             "    parent.postMessage({type: 'resize', id: id, height: 1}, '*'); });"
             "  window.resizedOthers = true;"
             "});"
             "try { window.top.location.href = 'https://example.invalid/'; } catch (e) {}"
             "try { window.top.ShellIpc.core.invoke('add_group', {name: '入侵'}); window.hostile.push('ipc'); }"
             " catch (e) { window.hostile.push('ipc refused'); }"
             "try { window.webkit.messageHandlers.quillory"
             "    .postMessage(JSON.stringify({cmd: 'add_group', args: {name: '入侵'}}))"
             "    .then(function () { window.hostile.push('channel answered'); },"
             "          function () { window.hostile.push('channel refused'); });"
             "} catch (e) { window.hostile.push('no channel'); }"
             "</script>"
             '<img class="huge" src="huge.png">'),
], resources=[resource("\\huge.png", png(6000, 4000, (200, 40, 40), (40, 40, 200)))])

DICTS = [
    PICTURE_DICT,
    FixtureDict("三代词典.mdx", [("中文", '<p class="v3">三代格式的词条：中文。</p>')], engine=3),
    FixtureDict("宽字符词典.mdx", [("中文", '<p class="u16">UTF-16 编码的词条：中文。</p>')],
                encoding="UTF-16LE"),
    HOSTILE_DICT,
]


@pytest.fixture(scope="module")
def program():
    with Program(RUN, dicts=DICTS) as running:
        yield running


@pytest.fixture
def driver(program):
    """The main page, fresh for each test: reloaded after the first (the backend keeps its
    state)."""
    if getattr(program, "page_used", False):
        program.reload_page()
    program.page_used = True
    return program.driver


# --- helpers ------------------------------------------------------------------------------


def search_box(driver):
    return driver.find_element(By.ID, "searchInput")


def replace_text(driver, *keys):
    box = search_box(driver)
    box.click()
    press(driver, "a", held=[Keys.CONTROL])
    box.send_keys(Keys.BACK_SPACE, *keys)


def search(driver, word):
    replace_text(driver, word, Keys.ENTER)


def rows(driver):
    """[headword, count, active] of each result row."""
    return driver.execute_script(
        "return [...document.querySelectorAll('#resultList .result-item')].map(r => "
        "[r.children[0].textContent, r.children[1].textContent, r.classList.contains('active')])")


def wait_rows(driver, expected):
    wait_for(driver, lambda d: [r[:2] for r in rows(d)] == expected, f"rows {expected}")


def blocks(driver):
    """[summary, open, iframe id] of each entry block."""
    return driver.execute_script(
        "return [...document.querySelectorAll('#contentArea details.dict-block')].map(b => "
        "[b.querySelector('summary').textContent, b.open, b.querySelector('iframe').id])")


def open_block(driver, index):
    """Clicks a block's summary once the blocks above it stand still."""
    for above in range(index):
        if blocks(driver)[above][1]:
            wait_sized_to_content(driver, above)
    driver.find_elements(By.CSS_SELECTOR, "#contentArea summary")[index].click()
    wait_for(driver, lambda d: blocks(d)[index][1], f"block {index} open")


def frame_height(driver, index):
    return driver.execute_script(
        "var f = document.getElementById('dict-iframe-' + arguments[0]);"
        "return f ? parseInt(f.style.height, 10) : -1", index)


class InFrame:
    """Switches WebDriver into an entry frame for the block of a with statement."""

    def __init__(self, driver, index):
        self.driver, self.index = driver, index

    def __enter__(self):
        self.driver.switch_to.frame(self.driver.find_element(By.ID, f"dict-iframe-{self.index}"))
        return self.driver

    def __exit__(self, *exc):
        self.driver.switch_to.default_content()


def entry_page_heights(driver, index):
    """[content height, viewport height, document height] of an entry page once it has loaded."""
    with InFrame(driver, index) as frame:
        return frame.execute_script(
            "var c = document.getElementById('mdx-content');"
            "if (document.readyState !== 'complete' || !c) return null;"
            "return [Math.ceil(c.getBoundingClientRect().height), window.innerHeight,"
            "        document.documentElement.scrollHeight]")


def wait_sized_to_content(driver, index):
    """Waits until the frame is as high as its entry page's content, which does not scroll."""
    def sized(d):
        height = frame_height(d, index)
        return height > 0 and entry_page_heights(d, index) == [height] * 3
    wait_for(driver, sized, f"dict-iframe-{index} as high as its document")


def script_between_pages(driver, source, *args):
    """The script's value, or None while the frame is between two documents."""
    try:
        return driver.execute_script(source, *args)
    except WebDriverException:
        return None


def frame_text(driver, index):
    with InFrame(driver, index) as frame:
        return frame.find_element(By.ID, "mdx-content").text


def record_result_lists(driver):
    """From now on, each filled result list is kept, to be read with result_lists."""
    driver.execute_script(
        "window.__lists = [];"
        "new MutationObserver(function () {"
        "  var keys = [...document.querySelectorAll('#resultList .result-item')].map(r => r.children[0].textContent);"
        "  window.__lists.push(keys);"
        "}).observe(document.getElementById('resultList'), {childList: true});")


def result_lists(driver):
    # A list is filled in one task, so the observer sees each list once, whole (an empty one
    # too).
    return driver.execute_script("return window.__lists")



def toasts(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('.quillory-toast')].map(t => t.textContent)")


# --- the road -----------------------------------------------------------------------------

def test_enter_lists_the_merged_results_and_nothing_else_searches(driver):
    search(driver, "中文")
    wait_rows(driver, [["中文", "4"], ["中文字", "1"]])
    record_result_lists(driver)

    replace_text(driver, "   ", Keys.ENTER)                 # a blank box sends nothing
    replace_text(driver, "汉", Keys.ARROW_LEFT, Keys.END, "a", Keys.BACK_SPACE, Keys.TAB)
    driver.find_element(By.CSS_SELECTOR, ".search-btn").click()  # the button searches too
    wait_rows(driver, [["汉字", "1"], ["汉语", "1"]])
    assert result_lists(driver) == [["汉字", "汉语"]]


def test_exact_hit_shows_one_block_per_dictionary_sized_to_its_content(program, driver):
    search(driver, "中文")
    wait_for(driver, lambda d: len(blocks(d)) == 4, "four blocks")
    assert blocks(driver) == [["📖 " + name, i == 0, f"dict-iframe-{i}"] for i, name in enumerate(DICT_NAMES)]
    assert [r[2] for r in rows(driver)] == [False, False]    # shown by the backend, not by a click
    wait_sized_to_content(driver, 0)

    with InFrame(driver, 0) as frame:
        wait_for(frame, lambda d: d.execute_script("return document.querySelector('img.pic').naturalWidth"))
        color, width = frame.execute_script(
            "return [getComputedStyle(document.querySelector('.hw')).color,"
            "        document.querySelector('img.pic').naturalWidth]")
    assert color == "rgb(178, 34, 34)"      # the style sheet of the .mdd
    assert width == 240                     # the picture of the .mdd
    wait_sized_to_content(driver, 0)        # again, with the picture in

    for index, text in ((1, "三代格式的词条：中文。"), (2, "UTF-16 编码的词条：中文。")):
        open_block(driver, index)
        wait_sized_to_content(driver, index)
        assert frame_text(driver, index) == text
    program.screenshot("entries")


def test_clicking_another_row_shows_its_entries(driver):
    search(driver, "中文")
    wait_rows(driver, [["中文", "4"], ["中文字", "1"]])
    driver.find_elements(By.CSS_SELECTOR, "#resultList .result-item")[1].click()
    wait_for(driver, lambda d: [b[0] for b in blocks(d)] == ["📖 汉语词典"], "one block")
    assert [r[2] for r in rows(driver)] == [False, True]
    wait_sized_to_content(driver, 0)
    assert "用中文书写的文字。" in frame_text(driver, 0)


def test_entry_link_searches_its_word(driver):
    search(driver, "中文")
    wait_sized_to_content(driver, 0)
    click_into_frame(driver, driver.find_element(By.ID, "dict-iframe-0"))
    with InFrame(driver, 0) as frame:
        frame.find_element(By.CSS_SELECTOR, "a.go").click()
    wait_rows(driver, [["汉字", "1"]])
    assert search_box(driver).get_attribute("value") == "汉字"
    assert driver.execute_script("return document.activeElement.id") == "searchInput"
    wait_for(driver, lambda d: "记录汉语的文字" in frame_text(d, 0), "the linked entry")


def test_link_record_shows_its_target(driver):
    search(driver, "汉语")
    wait_rows(driver, [["汉语", "1"]])
    wait_for(driver, lambda d: blocks(d) == [["📖 汉语词典", True, "dict-iframe-0"]], "one block")
    wait_sized_to_content(driver, 0)
    assert "中国的语言文字" in frame_text(driver, 0)


def test_double_clicked_picture_opens_the_viewer_and_escape_closes_it(program, driver):
    search(driver, "中文")
    wait_sized_to_content(driver, 0)
    click_into_frame(driver, driver.find_element(By.ID, "dict-iframe-0"))
    with InFrame(driver, 0) as frame:
        picture = frame.find_element(By.CSS_SELECTOR, "img.pic")
        wait_for(frame, lambda d: picture.get_property("naturalWidth"))
        picture_url = picture.get_property("currentSrc")
        ActionChains(frame).double_click(picture).perform()
    overlay = driver.find_element(By.ID, "imageOverlay")
    wait_for(driver, lambda d: "show" in overlay.get_attribute("class"), "viewer shown")
    assert picture_url.startswith(dictionary_origin(str(DICT_DIR / "汉语词典.mdx")) + "/mdd/")
    assert picture_url.endswith("/pic.png")
    assert driver.find_element(By.ID, "imageOverlayImg").get_property("src") == picture_url
    assert driver.find_element(By.ID, "imgZoomLabel").text == "100%"
    program.screenshot("image-viewer")

    press(driver, Keys.ESCAPE)
    wait_for(driver, lambda d: "show" not in overlay.get_attribute("class"), "viewer closed")
    assert driver.find_element(By.ID, "imageOverlayImg").get_attribute("src") is None


def sounds(frame):
    """[duration in seconds, playing] of each audio element of the entry page."""
    return frame.execute_script(
        "return [...document.querySelectorAll('audio')].map(a => [a.duration, !a.paused && a.currentTime > 0])")


def test_sound_link_plays_from_the_resource_file(driver):
    search(driver, "中文")
    wait_sized_to_content(driver, 0)
    with InFrame(driver, 0) as frame:
        frame.find_element(By.CSS_SELECTOR, "a.snd").click()
        wait_for(frame, lambda d: sounds(d) == [[2, True]], "sound.wav plays")

        # An audio call in the anchor's own onclick is played by the page, once, in place of
        # the sound before; the dictionary's handler does not run.
        frame.find_element(By.CSS_SELECTOR, "a.own-snd").click()
        wait_for(frame, lambda d: sounds(d) == [[1, True]], "short.wav plays instead")
        assert frame.execute_script("return window.ownHandlerRan") is None


@pytest.mark.parametrize("label, pattern, marks", HIGHLIGHT_CASES, ids=[c[0] for c in HIGHLIGHT_CASES])
def test_entry_opened_with_a_pattern_highlights_its_matches(driver, label, pattern, marks):
    search(driver, "高亮词条")
    wait_sized_to_content(driver, 0)
    with InFrame(driver, 0) as frame:
        frame.find_element(By.LINK_TEXT, label).click()
        wait_for(frame, lambda d: script_between_pages(
            d, "return new URL(location.href).searchParams.get('hl') === arguments[0]"
               " && document.readyState === 'complete'", pattern), "the entry with its pattern")
        found = frame.execute_script("return [...document.querySelectorAll('mark.adv-hl')].map(m => m.textContent)")
    assert found == marks
    wait_sized_to_content(driver, 0)


def test_shortcuts_act(program, driver):
    search(driver, "中文")
    wait_rows(driver, [["中文", "4"], ["中文字", "1"]])

    driver.find_element(By.CSS_SELECTOR, ".sidebar").click()
    press(driver, "f", held=[Keys.CONTROL])
    assert driver.execute_script(
        "var e = document.activeElement; return [e.id, e.selectionStart, e.selectionEnd]") == ["searchInput", 0, 2]

    press(driver, "/", held=[Keys.CONTROL])
    wait_for(driver, lambda d: any(t.startswith("Quillory 快捷键\n") for t in toasts(d)), "help")
    [help_text] = [t for t in toasts(driver) if t.startswith("Quillory")]
    assert len(help_text.split("\n")) == 12
    program.screenshot("shortcut-help")

    for expected in ("双击 Ctrl 取词：已关闭", "双击 Ctrl 取词：已开启"):
        press(driver, "h", held=[Keys.CONTROL, Keys.SHIFT])
        wait_for(driver, lambda d: expected in toasts(d), expected)

    for keys, held in (([Keys.F5], []), (["r"], [Keys.CONTROL])):
        search(driver, "中文")
        wait_rows(driver, [["中文", "4"], ["中文字", "1"]])
        press(driver, *keys, held=held)
        wait_for(driver, lambda d: d.execute_script(
            "return document.readyState === 'complete' && document.getElementById('resultList').children.length === 0"),
            "page reloaded")


def test_file_menu_opens_and_closes(driver):
    menu = driver.find_element(By.ID, "fileMenu")
    button = driver.find_element(By.CSS_SELECTOR, ".menu-btn")
    button.click()
    assert menu.is_displayed()
    assert [i.text for i in menu.find_elements(By.CSS_SELECTOR, ".dropdown-item")] == ["打开文件", "打开文件夹"]
    driver.find_element(By.CSS_SELECTOR, ".sidebar").click()
    assert not menu.is_displayed()
    button.click()
    button.click()
    assert not menu.is_displayed()


def test_queued_error_reaches_the_error_dialog(program, driver):
    search(driver, "坏链接")
    wait_rows(driver, [["坏链接", "1"]])
    dialog = driver.find_element(By.ID, "errorModal")
    wait_for(driver, lambda d: dialog.is_displayed(), "error dialog")
    assert driver.find_element(By.ID, "errorModalTitle").text == "词条加载失败"
    [line] = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#errorModalBody .error-entry")]
    assert line.startswith("⚠ " + program.dict_paths[0] + " #")
    assert "不存在的词" in line
    program.screenshot("error-dialog")
    driver.find_element(By.CSS_SELECTOR, "#errorModal button").click()
    assert not dialog.is_displayed()


def test_hostile_entry_reaches_no_command_and_cannot_leave_the_page(program, driver):
    page_url = driver.current_url
    search(driver, "中文")
    wait_for(driver, lambda d: len(blocks(d)) == 4, "four blocks")
    open_block(driver, 3)
    wait_sized_to_content(driver, 3)
    with InFrame(driver, 3) as frame:
        wait_for(frame, lambda d: len(d.execute_script("return window.hostile") or []) == 2, "the hostile attempts")
        # The shell's message handler is not in an entry's reach at all.
        assert frame.execute_script("return window.hostile") == ["ipc refused", "no channel"]
        wait_for(frame, lambda d: d.execute_script("return document.querySelector('img.huge').naturalHeight") == 4000)
        wait_for(frame, lambda d: d.execute_script("return window.resizedOthers"), "the hostile resize messages")
    wait_sized_to_content(driver, 3)
    assert frame_height(driver, 3) > 4000      # the whole huge picture

    assert driver.current_url == page_url
    assert driver.execute_script("return ['contentArea', 'resultList'].map("
                                 "id => document.getElementById(id).style.height)") == ["", ""]
    assert entry_page_heights(driver, 0) == [frame_height(driver, 0)] * 3
    config = json.loads((program.folder / "dict_groups.json").read_text(encoding="utf-8"))
    assert list(config["groups"]) == ["默认分组"]
    # The page still works.
    search(driver, "中文字")
    wait_rows(driver, [["中文字", "1"]])
    wait_sized_to_content(driver, 0)
