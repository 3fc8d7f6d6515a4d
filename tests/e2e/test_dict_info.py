"""The dictionary information in the real window: a double-click on a name in the group view
opens the dialog with the dictionary's title, counts and description; the description's markup
shows in its own sandboxed frame and its script runs nowhere; Escape closes the dialog, and for
a dictionary that cannot be opened the dialog says so under the error dialog, Escape closing
the information first.

Scripts run in the page only to read state.
"""
import html

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from page_helpers import item_named, open_group_view, press, wait_for
from quillory_e2e import FixtureDict, Program

DESCRIPTION = ('<b class="desc">粗体说明</b>：收词一千余条。'
               '<script>window.top.__descriptionRan = 1; document.title = "ran";</script>'
               '<img src="x" onerror="window.top.__descriptionRan = 2">')
HANYU = FixtureDict("汉语词典.mdx", [(f"词{i:04d}", f"<p>第{i}条</p>") for i in range(1234)],
                    title="汉语大词典 “第二版”", description=html.escape(DESCRIPTION),
                    resources=[{"path": "\\a.css", "text": "p{}"}])
ENGINE3 = FixtureDict("三代词典.mdx", [("中文", "<p>中文</p>")], engine=3, title="三代")
BROKEN = "损坏词典"


def configuration(paths):
    hanyu, engine3, broken = paths
    return {"all_dicts": [{"id": hanyu, "name": "汉语词典"}, {"id": engine3, "name": "三代词典"},
                          {"id": broken, "name": BROKEN}],
            "groups": {"默认分组": [hanyu]}, "current_group": "默认分组", "excluded": []}


@pytest.fixture(scope="module")
def program():
    with Program("dict-info", dicts=[HANYU, ENGINE3], broken=[f"{BROKEN}.mdx"], config=configuration) as running:
        yield running


@pytest.fixture
def driver(program):
    open_group_view(program.reload_page())
    return program.driver


def open_info(driver, list_id, name):
    ActionChains(driver).double_click(item_named(driver, list_id, name).find_element(By.CSS_SELECTOR, ".dict-name")) \
        .perform()
    dialog = driver.find_element(By.ID, "dictInfoModal")
    wait_for(driver, lambda d: dialog.is_displayed() and d.find_element(By.ID, "dictInfoTitle").text == name,
             f"the information of {name}")
    return dialog


def texts(driver, selector):
    """The rendered text of each element the selector finds in the information."""
    return driver.execute_script(
        "return [...document.querySelectorAll('#dictInfoBody ' + arguments[0])].map(e => e.innerText)", selector)


def parameters(driver):
    return texts(driver, "li")


def test_double_click_shows_title_counts_and_the_description_in_a_sandbox(program, driver):
    dialog = open_info(driver, "groupDictsList", "汉语词典")
    body = driver.find_element(By.ID, "dictInfoBody")
    lines = texts(driver, "> p")
    assert lines[:3] == [f"文件路径: {program.dict_paths[0]}", "标题: 汉语大词典 “第二版” （来自Header）", "描述:"]
    assert "词条数: 1,234" in parameters(driver) and "MDD文件: 1" in parameters(driver)
    assert "MDX版本: v2.0" in parameters(driver) and "编码: UTF-8" in parameters(driver)

    # The description is the frame's whole document; nothing of it is markup of the page.
    [frame] = body.find_elements(By.TAG_NAME, "iframe")
    assert frame.get_attribute("sandbox") == ""
    assert frame.get_attribute("srcdoc") == DESCRIPTION
    assert driver.execute_script("return arguments[0].contentDocument", frame) is None   # another origin
    assert body.find_elements(By.CSS_SELECTOR, "script, img, .desc") == []
    program.screenshot("dict-info")          # the frame drawn, with its bold text
    assert driver.execute_script("return [window.__descriptionRan, document.title]") == [None, "Quillory"]

    # Every header field, its value as text.
    body.find_element(By.TAG_NAME, "summary").click()
    fields = texts(driver, "details p")
    assert "Title: 汉语大词典 “第二版”" in fields
    assert "Description: " + DESCRIPTION in fields
    program.screenshot("dict-info-fields")

    press(driver, Keys.ESCAPE)
    wait_for(driver, lambda d: not dialog.is_displayed(), "closed by Escape")
    assert driver.find_element(By.ID, "groupView").is_displayed()


def test_a_dictionary_outside_the_group_and_an_engine_3_one(driver):
    open_info(driver, "allDictsList", "三代词典")
    assert "MDX版本: v3.0" in parameters(driver)
    assert "标题: 三代 （来自Header）" in texts(driver, "> p")
    driver.find_element(By.CSS_SELECTOR, "#dictInfoModal .modal-close").click()
    assert not driver.find_element(By.ID, "dictInfoModal").is_displayed()


def test_an_unopenable_dictionary_shows_its_error_and_escape_closes_the_information_first(program, driver):
    dialog = open_info(driver, "allDictsList", BROKEN)
    broken = program.dict_paths[2]
    body = texts(driver, "> p")
    assert len(body) == 3 and body[:2] == [f"文件路径: {broken}", "词典文件未加载，无法读取 Header 信息。"]
    assert body[2].startswith("⚠ ") and broken in body[2]

    errors = driver.find_element(By.ID, "errorModal")
    wait_for(driver, lambda d: errors.is_displayed(), "the queued error")
    assert driver.find_element(By.ID, "errorModalTitle").text == "读取词典信息失败"
    [line] = driver.execute_script(
        "return [...document.querySelectorAll('#errorModalBody .error-entry')].map(e => e.innerText)")
    assert line.startswith(f"⚠ {BROKEN}：")
    program.screenshot("dict-info-error")

    press(driver, Keys.ESCAPE)
    assert not dialog.is_displayed() and errors.is_displayed()
    press(driver, Keys.ESCAPE)
    assert not errors.is_displayed()
    assert driver.find_element(By.ID, "groupView").is_displayed()
