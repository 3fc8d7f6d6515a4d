"""Links in an entry, clicked with the real mouse (xdotool): a link to a place in the entry (its
table of contents) scrolls the entries there and the entry stays; a link that would open a new
window, to a web or mail address, goes to the user's default program (a stand-in browser that
notes each address it is given), one address a click, a double click too; a script's
window.open, on its own or in a click handler, opens nothing and is logged. The program opens
no window of its own.

Scripts run in the page only to read state.
"""
import time

import pytest
from selenium.webdriver.common.by import By

import x_input
from default_browser import install_test_browser, opened
from page_helpers import show_entry_of, wait_for
from quillory_e2e import FixtureDict, Program, xdotool

WEB = "https://example.org/%E8%AF%8D%E5%85%B8?q=1"  # https://example.org/词典?q=1, as WebKit sends it
TOC_PAGE = (
    '<p class="toc"><a id="to-s2" href="#s2">第二节</a>　'
    '<a id="web" href="https://example.org/词典?q=1" target="_blank">网页</a>　'
    '<a id="plain-web" href="http://example.org/plain" target="_blank">http 网页</a>　'
    '<a id="mail" href="mailto:editor@example.org?subject=hi" target="_blank">写信</a>　'
    # A click handler's windows: neither opens.
    "<button id=\"scripted\" onclick=\"window.open('https://example.org/by-click');"
    " window.open('https://example.org/same-click')\">脚本打开</button></p>"
    '<h2 id="s1">第一节</h2><div style="height:2400px">很长的第一节。</div>'
    '<h2 id="s2">第二节</h2><p>第二节的内容。<a id="to-top" href="#top">回到开头</a></p>'
    '<div style="height:1600px"></div>')
UNASKED_PAGE = ("<p>这个词条自己打开窗口。</p><script>setTimeout(function () {"
                "  window.open('https://example.org/unasked'); }, 300);</script>")
DICT = FixtureDict("链接词典.mdx", [("目录", TOC_PAGE), ("自动弹窗", UNASKED_PAGE)])

@pytest.fixture(scope="module")
def program():
    with Program("entry-links", dicts=[DICT], prepare=install_test_browser) as running:
        yield running


@pytest.fixture
def driver(program):
    return program.reload_page()


def frame(driver):
    return driver.find_element(By.ID, "dict-iframe-0")


def click_in_entry(driver, element_id):
    """A real click on an element of the first entry page."""
    entry = frame(driver)
    driver.switch_to.frame(entry)
    try:
        element = driver.find_element(By.ID, element_id)
    finally:
        driver.switch_to.default_content()
    x_input.click_in_frame(driver, element, entry)


def place_from_entries_top(driver, element_id):
    """How far below the entries' top (the scrolled pane's view) an element of the first entry
    page lies."""
    entry = frame(driver)
    frame_top = driver.execute_script(
        "return arguments[0].getBoundingClientRect().top"
        " - document.getElementById('contentArea').getBoundingClientRect().top", entry)
    driver.switch_to.frame(entry)
    try:
        return frame_top + driver.execute_script(
            "return document.getElementById(arguments[0]).getBoundingClientRect().top", element_id)
    finally:
        driver.switch_to.default_content()


def entry_page(driver):
    """The first entry page's address and text."""
    driver.switch_to.frame(frame(driver))
    try:
        return driver.execute_script(
            "var c = document.getElementById('mdx-content'); return [location.href, c ? c.textContent : null]")
    finally:
        driver.switch_to.default_content()


def windows_of(program):
    try:
        return xdotool("search", "--onlyvisible", "--pid", str(program.pid())).split()
    except Exception:  # none
        return []


def test_a_link_to_a_place_in_the_entry_scrolls_the_entries_there_and_the_entry_stays(program, driver):
    show_entry_of(driver, "目录")
    address, text = entry_page(driver)
    assert "第二节的内容" in text
    assert place_from_entries_top(driver, "s2") > 2000

    click_in_entry(driver, "to-s2")
    wait_for(driver, lambda d: abs(place_from_entries_top(d, "s2")) <= 1, "the second part at the entries' top")
    assert entry_page(driver) == [address, text]
    program.screenshot("fragment-link-followed")

    click_in_entry(driver, "to-top")  # "#top": the page's top
    wait_for(driver, lambda d: abs(d.execute_script(
        "return arguments[0].getBoundingClientRect().top"
        " - document.getElementById('contentArea').getBoundingClientRect().top", frame(d))) <= 1,
        "the entry's top at the entries' top")
    assert entry_page(driver) == [address, text]


def test_links_to_a_new_window_open_with_the_default_program(program, driver):
    show_entry_of(driver, "目录")
    page = entry_page(driver)
    windows = windows_of(program)
    expected = []
    for link, address in (("web", WEB), ("plain-web", "http://example.org/plain"),
                          ("mail", "mailto:editor@example.org?subject=hi")):
        time.sleep(1)  # a click of its own: the shell takes what comes within a second for the same
        click_in_entry(driver, link)
        expected.append(address)
        program.wait_until(lambda: opened(program) == expected, message=f"{address} opened")
        assert f'shell: opened "{address}" with the user\'s default program' in program.log_text()
    time.sleep(1)
    click_in_entry(driver, "scripted")
    for address in ("https://example.org/by-click", "https://example.org/same-click"):
        program.wait_until(lambda: f'refused a new window for "{address}": not asked for by a mouse click on a link'
                           in program.log_text(), message=f"{address} refused")
    time.sleep(1)
    click_in_entry(driver, "plain-web")
    xdotool("click", "1")  # a double click
    expected.append("http://example.org/plain")
    program.wait_until(lambda: 'refused a new window for "http://example.org/plain": the click that asked for'
                       " it has opened an address already" in program.log_text(), message="the second refused")
    time.sleep(0.5)  # what a launch would have noted comes within this
    assert opened(program) == expected
    assert windows_of(program) == windows
    assert entry_page(driver) == page


def test_a_window_a_script_opens_on_its_own_opens_nothing_and_is_logged(program, driver):
    show_entry_of(driver, "自动弹窗")
    refusal = 'shell: refused a new window for "https://example.org/unasked": not asked for by a mouse click on a link'
    program.wait_until(lambda: refusal in program.log_text(), message="the refusal logged")
    time.sleep(0.5)  # what a launch would have noted comes within this
    assert "https://example.org/unasked" not in opened(program)
