"""A dictionary whose chain of ten resource files holds one damaged file: the dictionary opens and
shows its entries, but none of its resource files is used. The log says so once, naming the
file and what is wrong with it, however many threads open the dictionary; the dictionary
information says which resource files are not in use.
"""
import json
import shutil
import subprocess

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

from page_helpers import item_named, open_group_view, png, search, wait_for
from quillory_e2e import BUILD, FixtureDict, Program

MEMBERS = 10
DAMAGED = 3
NAME = "链典"


def picture_hex(k):
    return png(3 + k, 3, (200, 30, 30), (30, 30, 200)).hex()


def entry(word):
    return (word, f'<p class="shown">{word}</p>' + "".join(f'<img class="pic" src="p{k}.png?w={word}">' for k in range(MEMBERS)))


def add_members(folder):
    """stem.1.mdd ... stem.9.mdd beside stem.mdd, picture k in member k; member DAMAGED damaged."""
    spare = folder / "members"
    spare.mkdir()
    spec = spare / "spec.json"
    spec.write_text(json.dumps({"dir": str(spare), "dicts": [
        FixtureDict(f"m{k}.mdx", [("x", "x")], resources=[{"path": f"\\p{k}.png", "hex": picture_hex(k)}]).spec()
        for k in range(1, MEMBERS)]}), encoding="utf-8")
    subprocess.run([str(BUILD / "write_dicts"), str(spec)], check=True, capture_output=True)
    for k in range(1, MEMBERS):
        shutil.copyfile(spare / f"m{k}.mdd", folder / "dicts" / f"{NAME}.{k}.mdd")
    damaged = folder / "dicts" / f"{NAME}.{DAMAGED}.mdd"
    data = bytearray(damaged.read_bytes())
    data[6] ^= 0x20  # inside the header's length: the file no longer reads as a database
    damaged.write_bytes(bytes(data))


def picture_widths(driver, word):
    frames = driver.find_elements(By.ID, "dict-iframe-0")
    if not frames:
        return None
    try:
        driver.switch_to.frame(frames[0])
        return driver.execute_script(
            "var pics = [...document.querySelectorAll('img.pic')];"
            "if (document.readyState !== 'complete' || !pics.length || !pics[0].getAttribute('src').endsWith(arguments[0])"
            "    || pics.some(i => !i.complete)) return null;"
            "return pics.map(i => i.naturalWidth)", "w=" + word)
    except Exception:  # the frame replaced meanwhile
        return None
    finally:
        driver.switch_to.default_content()


def test_a_damaged_resource_file_is_told_of_once_and_shown_as_not_in_use():
    dictionary = FixtureDict(f"{NAME}.mdx", [entry("甲"), entry("乙")],
                             resources=[{"path": "\\p0.png", "hex": picture_hex(0)}])
    with Program("damaged-chain", dicts=[dictionary], prepare=add_members) as app:
        driver = app.driver
        damaged = app.folder / "dicts" / f"{NAME}.{DAMAGED}.mdd"
        for word in ("甲", "乙", "甲"):  # the entries open, on the pool's threads, without pictures
            search(driver, word)
            wait_for(driver, lambda d: picture_widths(d, word) == [0] * MEMBERS, f"the entry of {word}")
        lines = [line for line in app.log_text().splitlines() if "资源文件无法读取" in line]
        assert len(lines) == 1, app.log_text()
        assert f"资源文件无法读取 {damaged}: " in lines[0] and f"词典 {app.dict_paths[0]} 的资源文件均未使用" in lines[0]

        open_group_view(driver)
        for _ in range(3):  # the view may be drawn anew under the pointer once
            try:
                ActionChains(driver).double_click(
                    item_named(driver, "groupDictsList", NAME).find_element(By.CSS_SELECTOR, ".dict-name")).perform()
                break
            except StaleElementReferenceException:
                continue
        wait_for(driver, lambda d: d.find_element(By.ID, "dictInfoModal").is_displayed(), "the information")
        items = driver.execute_script("return [...document.querySelectorAll('#dictInfoBody li')].map(e => e.innerText)")
        names = "、".join([f"{NAME}.mdd"] + [f"{NAME}.{k}.mdd" for k in range(1, MEMBERS)])
        assert f"MDD文件: {MEMBERS}" in items
        [unused] = [item for item in items if item.startswith("未使用的MDD文件")]
        assert unused.startswith(f"未使用的MDD文件: {names}（{NAME}.{DAMAGED}.mdd 无法读取："), unused
        app.screenshot("damaged-chain-info", driver.find_element(By.ID, "dictInfoModal"))
        assert len([line for line in app.log_text().splitlines() if "资源文件无法读取" in line]) == 1
