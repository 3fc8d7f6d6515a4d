"""Records whose markup never closes: an unclosed comment, text area, script, style block or a
plaintext element takes in everything after it. The entry page's own scripts must still run,
so each entry gets its height and shows what the record holds, in the real window.
"""
import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from page_helpers import press, wait_for
from quillory_e2e import FixtureDict, Program

# Headword, record, then the element that takes in the rest of the record and the text it
# shows (None where the rest is not drawn: a comment, a script, a style sheet).
BROKEN_RECORDS = [
    ("坏注释", '<p class="shown">注释之前的释义。</p><!-- 从未闭合的注释 <p>不显示</p>', None, None),
    ("坏文本框", '<p class="shown">文本框之前的释义。</p><textarea>文本框里的字', "textarea", "文本框里的字"),
    ("坏脚本", '<p class="shown">脚本之前的释义。</p><script>window.recordRan = true;', None, None),
    ("坏样式", '<p class="shown">样式之前的释义。</p><style>p.shown { color: rgb(0, 0, 255) }', None, None),
    ("坏纯文本", '<p class="shown">纯文本之前的释义。</p><plaintext>纯文本里的字 <b>不是标签</b>',
     "plaintext", "纯文本里的字 <b>不是标签</b>"),
]

WAIT_S = 10  # an entry page reports its height within a second; a swallowed script never does


@pytest.fixture(scope="module")
def program():
    entries = [(word, record) for word, record, _, _ in BROKEN_RECORDS]
    with Program("broken-records", dicts=[FixtureDict("坏标记词典.mdx", entries)]) as running:
        yield running


@pytest.fixture
def driver(program):
    """The main page, reloaded for each test, so the only entry frame is the test's own."""
    return program.reload_page()


def frame_and_content_heights(driver):
    """[the frame's height, its entry page's content height], or None while it loads."""
    frame = driver.find_element(By.ID, "dict-iframe-0")
    height = int(frame.value_of_css_property("height").removesuffix("px") or 0)
    driver.switch_to.frame(frame)
    try:
        content = driver.execute_script(
            "var c = document.getElementById('mdx-content');"
            "return document.readyState === 'complete' && c ? Math.ceil(c.getBoundingClientRect().height) : null")
    finally:
        driver.switch_to.default_content()
    return None if content is None else [height, content]


@pytest.mark.parametrize("word, record, swallower, swallowed_text", BROKEN_RECORDS,
                         ids=[case[0] for case in BROKEN_RECORDS])
def test_an_unclosed_element_still_shows_the_entry_sized_to_its_content(program, driver, word, record,
                                                                         swallower, swallowed_text):
    box = driver.find_element(By.ID, "searchInput")
    box.click()
    press(driver, word, Keys.ENTER)
    wait_for(driver, lambda d: d.find_elements(By.ID, "dict-iframe-0"), "the entry block")

    def sized(d):
        heights = frame_and_content_heights(d)
        return heights is not None and heights[0] > 0 and heights[0] == heights[1]
    try:
        wait_for(driver, sized, f"the entry of {word} sized to its content", timeout=WAIT_S)
    finally:
        program.screenshot(f"broken-record-{word}")

    driver.switch_to.frame(driver.find_element(By.ID, "dict-iframe-0"))
    try:
        shown = driver.find_element(By.CSS_SELECTOR, "p.shown")
        assert shown.is_displayed() and shown.text == record.split(">", 1)[1].split("<", 1)[0]
        if swallower is not None:
            rest = driver.find_element(By.TAG_NAME, swallower)
            # Only what the record holds: nothing of the page that wraps it.
            text = rest.get_property("value") if swallower == "textarea" else rest.text
            assert rest.is_displayed() and text == swallowed_text
    finally:
        driver.switch_to.default_content()
