"""Small page actions and fixtures shared by the main page's end-to-end tests."""

import io
import math
import random
import struct
import wave
import zlib

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.expected_conditions import staleness_of
from selenium.webdriver.support.ui import WebDriverWait

WAIT_S = 30


def wait_for(driver, condition, message="", timeout=WAIT_S):
    """Polls condition(driver) until it gives a true value (or fails after `timeout` seconds)."""
    return WebDriverWait(driver, timeout, poll_frequency=0.05).until(lambda d: condition(d), message)


def press(driver, *keys, held=()):
    """Real key presses: `keys` typed while the modifier keys `held` are down."""
    chain = ActionChains(driver)
    for key in held:
        chain.key_down(key)
    chain.send_keys(*keys)
    for key in reversed(held):
        chain.key_up(key)
    chain.perform()


def search(driver, word):
    """Types word into the search box (replacing its text) and presses Enter."""
    box = driver.find_element(By.ID, "searchInput")
    box.click()
    press(driver, "a", held=[Keys.CONTROL])
    box.send_keys(Keys.BACK_SPACE, word, Keys.ENTER)


def click_into_frame(driver, frame):
    """A user's click into an entry frame (on its blank top left corner) from the main page, as
    a user's click into the entry before anything there. The main page then sees the focus in
    that frame (document.activeElement), which it asks of an entry page that wants to search,
    open a picture or look up its selection. WebKit's automation focuses a frame it switches
    into without the main page seeing that, and a click into the frame that already has the
    focus changes nothing: so the focus goes back to the main page first (a click on the empty
    bottom of the result list)."""
    sidebar = driver.find_element(By.CSS_SELECTOR, ".sidebar")
    ActionChains(driver).move_to_element_with_offset(sidebar, 0, sidebar.size["height"] // 2 - 10).click() \
        .move_to_element_with_offset(frame, 2 - frame.size["width"] // 2, 2 - frame.size["height"] // 2).click() \
        .perform()


def show_entry_of(driver, word):
    """Types word into the empty search box with Enter and waits for the first entry page to
    report its height."""
    box = driver.find_element(By.ID, "searchInput")
    box.click()
    box.send_keys(word, Keys.ENTER)
    wait_for(driver, lambda d: d.execute_script(
        "var f = document.getElementById('dict-iframe-0'); return f ? parseInt(f.style.height, 10) : 0") > 0,
        f"the entry of {word}")


def png_of_rows(width, height, rows, level=6):
    """An RGB PNG of `rows`: each row a filter byte and width * 3 bytes, zlib at `level`."""
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, level))
            + chunk(b"IEND", b""))


def png(width, height, left, right):
    """An RGB picture, a horizontal gradient from `left` to `right`."""
    row = bytearray([0])
    for x in range(width):
        t = x / (width - 1) if width > 1 else 0
        row += bytes(int(a + (b - a) * t) for a, b in zip(left, right))
    return png_of_rows(width, height, bytes(row) * height)


def tone_wav(seconds, rate=8000):
    """A 440 Hz tone, 16-bit mono PCM."""
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(6000 * math.sin(2 * math.pi * 440 * i / rate)))
                               for i in range(seconds * rate)))
    return out.getvalue()


def noise_png(size, seed=29):
    """A square RGB picture of noise, about `size` bytes long: it does not compress."""
    side = int((size / 3) ** 0.5)
    pixels = random.Random(seed).randbytes(side * side * 3)
    rows = b"".join(b"\x00" + pixels[y * side * 3:(y + 1) * side * 3] for y in range(side))
    return png_of_rows(side, side, rows, level=1)


# --- the group view ---------------------------------------------------------------------------

PANEL_ITEMS = """
return [...document.querySelectorAll('#' + arguments[0] + ' .dict-item')].map(i => [
  i.querySelector('.dict-name').textContent,
  i.classList.contains('dict-excluded'),
  [...i.querySelectorAll('button')].map(b => b.textContent),
  getComputedStyle(i).display !== 'none'])
"""


def open_group_view(driver):
    """Clicks "词典分组" in the toolbar and waits for the backend's renderGroupView."""
    driver.find_element(By.CSS_SELECTOR, ".group-label").click()
    wait_for(driver, lambda d: d.find_element(By.ID, "groupView").is_displayed()
             and d.find_elements(By.CSS_SELECTOR, "#groupSelectGroupView option"), "the group view")


def panel(driver, list_id):
    """[name, excluded, marks, shown] of each item of allDictsList or groupDictsList."""
    return driver.execute_script(PANEL_ITEMS, list_id)


def names(driver, list_id, shown_only=False):
    return [item[0] for item in panel(driver, list_id) if item[3] or not shown_only]


def item_named(driver, list_id, name):
    item = driver.execute_script(
        "return [...document.querySelectorAll('#' + arguments[0] + ' .dict-item')]"
        ".find(i => i.querySelector('.dict-name').textContent === arguments[1]) || null", list_id, name)
    assert item is not None, f"no {name!r} in {list_id}"
    return item


def click_mark(driver, list_id, name, mark):
    """Clicks a mark of an item and waits until the backend has drawn the lists anew (the item
    clicked is then gone from the page)."""
    item = item_named(driver, list_id, name)
    [button] = [b for b in item.find_elements(By.CSS_SELECTOR, "button") if b.text == mark]
    button.click()
    WebDriverWait(driver, WAIT_S).until(staleness_of(item), f"no new group view after {mark} on {name}")


def group_options(driver, select_id):
    """[[text, value] of each option], and the value shown, of a group select."""
    return driver.execute_script(
        "var s = document.getElementById(arguments[0]);"
        "return [[...s.options].map(o => [o.textContent, o.value]), s.selectedIndex < 0 ? null : s.value]",
        select_id)
