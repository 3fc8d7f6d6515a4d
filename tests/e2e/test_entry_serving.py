"""Entry pages and their resources are served off the window's thread and finished on it later:
frames that go away while their pictures still come in (replaced by the next search, or with
the whole page reloaded) leave nothing behind, and the entry shown last comes whole.
"""
import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from page_helpers import noise_png, press, wait_for
from quillory_e2e import FixtureDict, Program

PICTURE = noise_png(3 * 1024 * 1024)  # a few hundred milliseconds to come in
PICTURE_SIDE = int((3 * 1024 * 1024 / 3) ** 0.5)
WORDS = [f"大图{n}" for n in range(8)]


def record(n):
    # Three pictures under addresses of their own, so none comes from the webview's cache.
    return (f'<p class="shown">第 {n} 幅图。</p>'
            + "".join(f'<img class="pic" style="width:40px" src="big.png?v={n}-{k}">' for k in range(3)))


@pytest.fixture(scope="module")
def program():
    dictionary = FixtureDict("大图词典.mdx", [(word, record(n)) for n, word in enumerate(WORDS)],
                             resources=[{"path": "\\big.png", "hex": PICTURE.hex()}])
    with Program("entry-serving", dicts=[dictionary]) as running:
        yield running


def look_up(driver, word):
    box = driver.find_element(By.ID, "searchInput")
    box.click()
    press(driver, "a", held=[Keys.CONTROL])
    press(driver, Keys.BACK_SPACE, word, Keys.ENTER)


def shown_entry(driver):
    """[its text, the natural widths of its pictures] once its frame has a height, else None."""
    frames = driver.find_elements(By.ID, "dict-iframe-0")
    if not frames or int(frames[0].value_of_css_property("height").removesuffix("px") or 0) == 0:
        return None
    driver.switch_to.frame(frames[0])
    try:
        return driver.execute_script(
            "if (document.readyState !== 'complete') return null;"
            "return [document.querySelector('p.shown').textContent,"
            "        [...document.querySelectorAll('img.pic')].map(i => i.naturalWidth)]")
    finally:
        driver.switch_to.default_content()


def test_frames_replaced_and_a_page_reloaded_while_pictures_come_in_leave_the_last_entry_whole(program):
    driver = program.driver
    for word in WORDS[:4]:  # each search replaces the frame before its pictures are in
        look_up(driver, word)
    wait_for(driver, lambda d: shown_entry(d) == ["第 3 幅图。", [PICTURE_SIDE] * 3], "the last entry whole")

    look_up(driver, WORDS[4])
    wait_for(driver, lambda d: d.find_elements(By.ID, "dict-iframe-0"), "the next entry's frame")
    program.reload_page()  # the page, its frames and their loads go while the pictures come in
    for word in WORDS[5:]:
        look_up(driver, word)
    wait_for(driver, lambda d: shown_entry(d) == ["第 7 幅图。", [PICTURE_SIDE] * 3], "the last entry whole")
    program.screenshot("entry-after-replaced-frames")

    assert program.invoke("get_protocol_base") == "mdx://localhost"  # the window still answers
    printed = program.stderr_text()
    assert "CRITICAL" not in printed and "WARNING **" not in printed, printed
