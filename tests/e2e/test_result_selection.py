"""Text selected in the result list by a real drag of the mouse: it stays on the headwords
dragged over while the wheel scrolls the list, or is gone once their rows have left, and a
double Ctrl then looks up only what the user selected. The count beside each headword is not
part of the selection.

Real X input (xdotool: WebDriver's actions select no text as a drag does); scripts run in the
page only to read state.
"""
import time

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import x_input
from page_helpers import wait_for
from quillory_e2e import FixtureDict, Program

# Every "c" + vowel + consonant: the list of "c" is these in order, "cab" ... "czz".
CONSONANTS = "bcdfghjklmnprstvwxyz"
WORDS = [f"c{v}{c}" for v in "aeiou" for c in CONSONANTS]
DICT = FixtureDict("英文词典.mdx", [(w, f"<p>{w}：一个三个字母的词。</p>") for w in WORDS])
DRAGGED = ["can", "cap", "car", "cas", "cat"]


@pytest.fixture(scope="module")
def program():
    with Program("result-selection", dicts=[DICT]) as running:
        yield running


@pytest.fixture
def driver(program):
    return program.reload_page()


def search(driver, word):
    box = driver.find_element(By.ID, "searchInput")
    box.click()
    box.send_keys(word, Keys.ENTER)


def selected(driver):
    return driver.execute_script("return String(getSelection())")


def row_of(driver, word):
    [row] = [r for r in driver.find_elements(By.CSS_SELECTOR, "#resultList .result-item")
             if r.find_element(By.CSS_SELECTOR, ".result-key").get_property("textContent") == word]
    return row


def first_row_shown(driver):
    return driver.execute_script(
        "var top = document.querySelector('.sidebar').getBoundingClientRect().top;"
        "var rows = [...document.querySelectorAll('#resultList .result-item')]"
        "  .filter(function (r) { return r.getBoundingClientRect().bottom > top; });"
        "return rows.length ? rows[0].children[0].textContent : null")


def list_of_c(driver):
    search(driver, "c")
    wait_for(driver, lambda d: d.execute_script("return resultRowCount()") == len(WORDS), "every c word listed")


def drag_over(driver, first, last):
    """A drag from the left edge of first's row to the end of last's headword."""
    start = x_input.screen_point(driver, row_of(driver, first), x=2)
    key = row_of(driver, last).find_element(By.CSS_SELECTOR, ".result-key")
    end = x_input.screen_point(driver, key, x=key.size["width"] - 1)
    x_input.drag(start, end)


def looked_up(driver):
    return driver.find_element(By.ID, "searchInput").get_property("value")


def test_a_selection_stays_on_the_words_dragged_over_while_they_are_built(program, driver):
    list_of_c(driver)
    drag_over(driver, DRAGGED[0], DRAGGED[-1])
    assert selected(driver).split() == DRAGGED        # the headwords, without their counts
    program.screenshot("dragged-over-rows")

    # Two notches: the rows selected are still built, a little higher up.
    x_input.wheel_down(x_input.screen_point(driver, driver.find_element(By.CSS_SELECTOR, ".sidebar")), 2)
    wait_for(driver, lambda d: first_row_shown(d) != WORDS[0], "the list scrolled")
    assert selected(driver).split() == DRAGGED
    program.screenshot("selection-scrolled-a-little")

    x_input.double_ctrl()
    wait_for(driver, lambda d: looked_up(d) == DRAGGED[0], "the first selected word looked up")
    wait_for(driver, lambda d: d.execute_script("return resultRowCount()") == 1, "its one row")


def test_a_selection_whose_rows_scrolled_away_is_gone_and_looks_nothing_up(program, driver):
    list_of_c(driver)
    drag_over(driver, DRAGGED[0], DRAGGED[-1])
    assert selected(driver).split() == DRAGGED

    # Ten notches, and then until the rows dragged over have left the rows built.
    sidebar = x_input.screen_point(driver, driver.find_element(By.CSS_SELECTOR, ".sidebar"))
    x_input.wheel_down(sidebar, 10)
    assert selected(driver).split() in (DRAGGED, [])  # never other words
    for _ in range(20):
        if not driver.find_elements(By.XPATH, "//span[@class='result-key' and text()='can']"):
            break
        x_input.wheel_down(sidebar, 5)
    program.screenshot("selection-scrolled-away")
    assert selected(driver) == ""

    x_input.double_ctrl()
    time.sleep(1.5)  # the local look-up answers within a frame or two; the entry pages' in 500 ms
    assert looked_up(driver) == "c"
    assert driver.execute_script("return resultRowCount()") == len(WORDS)
