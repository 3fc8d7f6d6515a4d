"""Double Ctrl inside the program's own window over a word selected in an entry page: the page
looks the word up on its own, with the focus in the entry page (its selection script sends the
word) and with the focus back in the main page (the bridge asks the entry pages for theirs). The backend's capture is
not what did it: its hook is installed, yet quillory.log has no look-up line of its own.

Real mouse and key input through WebDriver; scripts run in the page only to read state.
"""
import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from page_helpers import click_into_frame, show_entry_of, wait_for
from quillory_e2e import FixtureDict, Program

WORD = "serendipity"
DICT = FixtureDict("英汉词典.mdx", [
    ("起点", f'<p>看这个词：<span class="w">{WORD}</span>，再按两下 Ctrl。</p>'),
    (WORD, "<p>意外发现珍奇事物的本领。</p>"),
])


@pytest.fixture(scope="module")
def program():
    with Program("local-lookup", dicts=[DICT]) as running:
        yield running


@pytest.fixture
def driver(program):
    """The entry of 起点 shown, its word selected by a double-click in the entry page."""
    driver = program.driver
    program.reload_page()
    show_entry_of(driver, "起点")
    click_into_frame(driver, driver.find_element(By.ID, "dict-iframe-0"))
    driver.switch_to.frame(driver.find_element(By.ID, "dict-iframe-0"))
    try:
        ActionChains(driver).double_click(driver.find_element(By.CSS_SELECTOR, "span.w")).perform()
        assert driver.execute_script("return String(getSelection())") == WORD
    finally:
        driver.switch_to.default_content()
    return driver


def double_ctrl(driver):
    ActionChains(driver).key_down(Keys.CONTROL).key_up(Keys.CONTROL) \
        .key_down(Keys.CONTROL).key_up(Keys.CONTROL).perform()


def looked_up(driver):
    return driver.execute_script(
        "return [document.getElementById('searchInput').value,"
        "        [...document.querySelectorAll('#resultList .result-item')].map(r => r.children[0].textContent)]")


def test_double_ctrl_in_the_entry_page_looks_up_its_selection(program, driver):
    assert "已启用系统级全局快捷键：双击 Ctrl 取词" in program.log_text()
    # WebDriver gives the keyboard focus to the frame it works in.
    driver.switch_to.frame(driver.find_element(By.ID, "dict-iframe-0"))
    try:
        assert driver.execute_script("return document.hasFocus()") is True
        double_ctrl(driver)
    finally:
        driver.switch_to.default_content()
    wait_for(driver, lambda d: looked_up(d) == [WORD, [WORD]], "the selected word looked up")
    wait_for(driver, lambda d: f"k={WORD}" in d.execute_script(
        "var f = document.getElementById('dict-iframe-0'); return f ? f.src : ''"), "its entry shown")
    assert "全局取词" not in program.log_text()
    program.screenshot("looked-up-from-entry")


def test_double_ctrl_in_the_main_page_asks_the_entry_pages(program, driver):
    sidebar = driver.find_element(By.CSS_SELECTOR, ".sidebar")
    ActionChains(driver).move_to_element_with_offset(sidebar, 0, sidebar.size["height"] // 2 - 10).click().perform()
    assert driver.execute_script("return document.hasFocus()") is True
    double_ctrl(driver)
    wait_for(driver, lambda d: looked_up(d) == [WORD, [WORD]], "the selected word looked up")
    assert "全局取词" not in program.log_text()
