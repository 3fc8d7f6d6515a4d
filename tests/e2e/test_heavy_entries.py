"""Heavy but honest entries in the real window (heavy_entries.py): a common word in 20
dictionaries each holding a 250 KB table, and in 50 of 100 KB, one 8 MB table, one entry of
20 MB of paragraphs, one 50,000-path SVG. Each is shown whole: every frame is as high as its
entry, also in the closed blocks, and the entry's last row can be scrolled into view, in the
first block and in the last one once the user opens it; every page is laid out once, at the
width it is read at and with its style sheets, so its first height is its last. The web process that lays them out for
many seconds is never ended: the same process before and after, and no box of any kind left
over the window.

The page does not answer while it lays out an entry, so the driver's scripts may wait long for
it: they are given minutes.
"""
import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from heavy_entries import CASES
from page_helpers import press, wait_for
from quillory_e2e import Program, open_dialogs

SHOWN_WITHIN_S = 240
SCRIPT_TIMEOUT_S = 240

# [frame height, content height] of each entry frame, once every frame has its height; else null.
FRAME_SIZES = """
var frames = [...document.querySelectorAll('#contentArea iframe')];
if (frames.length !== arguments[0]) return null;
var sizes = frames.map(function (f) { return parseInt(f.style.height, 10) || 0; });
return sizes.indexOf(0) < 0 ? sizes : null;
"""

# From now on, the first height each entry page reports.
RECORD_FIRST_HEIGHTS = """
window.__firstHeights = {};
window.addEventListener('message', function (e) {
  var d = e.data;
  if (d && d.type === 'resize' && !(d.id in window.__firstHeights)) window.__firstHeights[d.id] = d.height;
});
"""

# Inside an entry frame: the content's height, the last row's top and bottom, and the width the
# page is laid out at.
CONTENT_SIZE = """
var content = document.getElementById('mdx-content'), last = document.querySelector('.last');
var row = last.getBoundingClientRect();
return [Math.ceil(content.getBoundingClientRect().height), row.top, row.bottom, document.documentElement.clientWidth];
"""

# Scrolls the entry area so that the last row of frame i (top and bottom in the frame given) is
# in view; [the row's top, its bottom, the area's top, its bottom] in the window.
SCROLL_TO_ROW = """
var area = document.getElementById('contentArea'), frame = document.getElementById('dict-iframe-' + arguments[0]);
var top = arguments[1], bottom = arguments[2];
area.scrollTop += frame.getBoundingClientRect().top + bottom - area.getBoundingClientRect().bottom + 40;
var f = frame.getBoundingClientRect(), a = area.getBoundingClientRect();
return [f.top + top, f.top + bottom, a.top, a.bottom];
"""


def content_size(driver, index):
    driver.switch_to.frame(driver.find_element(By.ID, f"dict-iframe-{index}"))
    try:
        return driver.execute_script(CONTENT_SIZE)
    finally:
        driver.switch_to.default_content()


def assert_last_row_in_view(program, index):
    driver = program.driver
    _, top, bottom, _ = content_size(driver, index)
    row_top, row_bottom, area_top, area_bottom = driver.execute_script(SCROLL_TO_ROW, index, top, bottom)
    assert area_top <= row_top and row_bottom <= area_bottom, f"the last row of frame {index} is out of view"


@pytest.mark.parametrize("name", list(CASES))
def test_a_heavy_entry_is_shown_whole_and_its_web_process_never_ended(name):
    case = CASES[name]
    with Program(f"heavy-{name}", dicts=case.dicts()) as program:
        driver = program.driver
        driver.set_script_timeout(SCRIPT_TIMEOUT_S)
        [web_process] = program.web_processes()
        driver.execute_script(RECORD_FIRST_HEIGHTS)
        box = driver.find_element(By.ID, "searchInput")
        box.click()
        box.send_keys(case.word)
        press(driver, Keys.ENTER)
        sizes = wait_for(driver, lambda d: d.execute_script(FRAME_SIZES, case.count), f"every frame of {name} sized",
                         timeout=SHOWN_WITHIN_S)

        # Every frame as high as its entry, the closed blocks' too, with nothing cut off, each
        # page laid out at the width it is read at (the open block's).
        width = driver.execute_script("return document.getElementById('dict-iframe-0').clientWidth")

        def frame_fits(index):
            height = driver.execute_script(FRAME_SIZES, case.count)[index]
            content, _, bottom, laid_out_at = content_size(driver, index)
            assert laid_out_at == width, f"frame {index} is laid out {laid_out_at} px wide, not {width} px"
            return height == content and bottom <= height
        for index in range(case.count):
            wait_for(driver, lambda d: frame_fits(index), f"frame {index} as high as its entry", timeout=SHOWN_WITHIN_S)
        sizes = driver.execute_script(FRAME_SIZES, case.count)
        # Laid out once, with its style sheets: the first height a page reports is its last.
        first = driver.execute_script("return window.__firstHeights")
        assert [first.get(f"dict-iframe-{i}") for i in range(case.count)] == sizes
        assert_last_row_in_view(program, 0)
        program.screenshot(f"{name}-first-entry-end")
        if case.count > 1:
            last = case.count - 1
            driver.find_elements(By.CSS_SELECTOR, "#contentArea summary")[last].click()
            wait_for(driver, lambda d: d.execute_script(
                "return document.querySelectorAll('#contentArea details')[arguments[0]].open", last), "the block open")
            assert driver.execute_script(FRAME_SIZES, case.count)[last] == sizes[last]  # sized already
            assert_last_row_in_view(program, last)
            program.screenshot(f"{name}-last-entry-end")

        assert program.web_processes() == [web_process]
        assert open_dialogs() == []
        assert "loaded the main page again" not in program.log_text()
