"""The image viewer in the real window, opened by a double-click on a picture of an entry: the
toolbar's zoom between 10 % and 1000 %, the wheel, dragging, the double-click reset, closing by
the blank area, the close button and Escape (which leaves a dialog behind the viewer open),
and a fresh start at every opening.

Everything is real mouse and key input; scripts run in the page only to read state.
"""
import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from page_helpers import click_into_frame, png, press, show_entry_of, wait_for
from quillory_e2e import FixtureDict, Program

PICTURE = FixtureDict("图片词典.mdx", [("图", '<p>图：</p><p><img class="pic" src="/pic.png" alt="图"></p>')],
                      resources=[{"path": "\\pic.png", "hex": png(320, 160, (20, 90, 160), (250, 190, 30)).hex()}])


@pytest.fixture(scope="module")
def program():
    with Program("image-viewer", dicts=[PICTURE]) as running:
        show_entry_of(running.driver, "图")
        yield running


@pytest.fixture
def viewer(program):
    """The viewer, opened by a double-click on the entry's picture."""
    driver = program.driver
    click_into_frame(driver, driver.find_element(By.ID, "dict-iframe-0"))
    driver.switch_to.frame(driver.find_element(By.ID, "dict-iframe-0"))
    try:
        picture = driver.find_element(By.CSS_SELECTOR, "img.pic")
        wait_for(driver, lambda d: picture.get_property("naturalWidth") == 320, "the picture loaded")
        # A click elsewhere first, so that the clicks of the last opening do not count on.
        ActionChains(driver).click(driver.find_element(By.TAG_NAME, "p")).double_click(picture).perform()
    finally:
        driver.switch_to.default_content()
    wait_for(driver, lambda d: is_open(d), "the viewer")
    yield driver
    if is_open(driver):
        press(driver, Keys.ESCAPE)


def is_open(driver):
    return "show" in driver.find_element(By.ID, "imageOverlay").get_attribute("class")


def state(driver):
    """[zoom label, scale, x offset, y offset] of the viewer, the last three as drawn."""
    return driver.execute_script(
        "var m = new DOMMatrix(getComputedStyle(document.getElementById('imageOverlayImg')).transform);"
        "return [document.getElementById('imgZoomLabel').textContent, Math.round(m.a * 1000) / 1000, m.e, m.f]")


def wheel(driver, delta_y, label):
    ActionChains(driver).scroll_from_origin(
        ScrollOrigin.from_element(driver.find_element(By.ID, "imageOverlay")), 0, delta_y).perform()
    wait_for(driver, lambda d: state(d)[0] == label, f"{label} after the wheel")


def tool(driver, act):
    return driver.find_element(By.CSS_SELECTOR, f".img-overlay-toolbar [data-act='{act}']")


def click_times(button, times):
    for _ in range(times):
        button.click()


def test_the_toolbar_zooms_between_10_and_1000_percent(program, viewer):
    driver = viewer
    assert state(driver) == ["100%", 1, 0, 0]
    assert [tool(driver, a).get_attribute("title") for a in ("zoom-out", "zoom-in", "reset", "close")] == \
        ["缩小", "放大", "重置(适配视图)", "关闭 (Esc)"]
    assert driver.find_element(By.CSS_SELECTOR, ".img-overlay-hint").text == "滚轮缩放 · 拖拽平移 · 双击复位 · Esc/点击空白关闭"
    program.screenshot("viewer")

    click_times(tool(driver, "zoom-in"), 2)
    assert state(driver)[0] == "144%"
    click_times(tool(driver, "zoom-in"), 28)
    assert state(driver) == ["1000%", 10, 0, 0]
    program.screenshot("viewer-1000")
    click_times(tool(driver, "zoom-out"), 30)
    assert state(driver) == ["10%", 0.1, 0, 0]
    program.screenshot("viewer-10")
    tool(driver, "zoom-in").click()
    assert state(driver)[0] == "12%"
    tool(driver, "reset").click()
    assert state(driver) == ["100%", 1, 0, 0]
    tool(driver, "close").click()
    assert not is_open(driver)
    assert driver.find_element(By.ID, "imageOverlayImg").get_attribute("src") is None


def test_wheel_zooms_and_a_drag_moves_until_a_double_click_resets(viewer):
    driver = viewer
    image = driver.find_element(By.ID, "imageOverlayImg")
    # (WebKit's automation sends the change from its last wheel position, so each step here
    # turns the other way.)
    for delta, label in ((-120, "110%"), (120, "100%"), (-120, "110%")):
        wheel(driver, delta, label)
    assert driver.execute_script("return [scrollX, scrollY]") == [0, 0]

    ActionChains(driver).click_and_hold(image).move_by_offset(60, 30).move_by_offset(60, 40).perform()
    assert "grabbing" in image.get_attribute("class")
    ActionChains(driver).release().perform()
    assert "grabbing" not in image.get_attribute("class")
    assert state(driver) == ["110%", 1.1, 120, 70]
    ActionChains(driver).move_by_offset(-50, 0).perform()          # no button held: nothing moves
    assert state(driver) == ["110%", 1.1, 120, 70]

    ActionChains(driver).double_click(image).perform()
    assert state(driver) == ["100%", 1, 0, 0]
    assert is_open(driver)


def test_a_click_on_the_picture_keeps_the_viewer_and_one_beside_it_closes_it(program, viewer):
    driver = viewer
    overlay = driver.find_element(By.ID, "imageOverlay")
    tool(driver, "zoom-in").click()
    driver.find_element(By.ID, "imageOverlayImg").click()
    driver.find_element(By.CSS_SELECTOR, ".img-overlay-toolbar #imgZoomLabel").click()
    assert is_open(driver)
    size = overlay.size
    ActionChains(driver).move_to_element_with_offset(overlay, 40 - size["width"] // 2, 40 - size["height"] // 2) \
        .click().perform()
    assert not is_open(driver)

    # The next opening starts at 100 %, centred.
    with_frame = driver.find_element(By.ID, "dict-iframe-0")
    click_into_frame(driver, with_frame)
    driver.switch_to.frame(with_frame)
    ActionChains(driver).double_click(driver.find_element(By.CSS_SELECTOR, "img.pic")).perform()
    driver.switch_to.default_content()
    wait_for(driver, is_open, "opened again")
    assert state(driver) == ["100%", 1, 0, 0]


def test_escape_closes_only_the_viewer_over_the_advanced_search(program, viewer):
    driver = viewer
    press(driver, "f", held=[Keys.CONTROL, Keys.SHIFT])          # opens beneath the viewer
    dialog = driver.find_element(By.ID, "advancedSearchModal")
    wait_for(driver, lambda d: dialog.is_displayed(), "the advanced search")
    program.screenshot("viewer-over-advanced-search")
    press(driver, Keys.ESCAPE)
    assert not is_open(driver)
    assert dialog.is_displayed()
    press(driver, Keys.ESCAPE)
    assert not dialog.is_displayed()
