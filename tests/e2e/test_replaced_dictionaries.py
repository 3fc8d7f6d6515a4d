"""A dictionary replaced on disk while the program runs: a new version copied over the open .mdx
or .mdd (the same file rewritten), moved over it (another file under the same name) or the file
cut short. The next search, entry and pictures read the new version on every thread, with no
error the new files do not have; an entry asked for by an index of the old version opens by its
key; a file cut short says what is wrong with it, and once mended is read again.
"""
import json
import shutil
import subprocess

import pytest
from selenium.common.exceptions import NoSuchFrameException, StaleElementReferenceException
from selenium.webdriver.common.by import By

from page_helpers import png, search, wait_for
from quillory_e2e import BUILD, FixtureDict, Program

OLD_WORDS = 3000
NEW_WORDS = 3500
PICTURES = 300
ONLY_NEW = "新版才有"


def words_dict(count, extra=()):
    return FixtureDict("alpha.mdx", list(extra),
                       generate={"count": count, "prefix": "词", "record": '<p class="shown">{} 的释义</p>'})


def pictures_dict(width):
    """Two entries showing the same 300 pictures under addresses of their own (so the second
    showing asks the program, not the webview's cache); the pictures are `width` pixels wide."""
    def entry(word, n):
        return (word, "".join(f'<img class="pic" src="p{k}.png?s={n}">' for k in range(PICTURES)))
    picture = png(width, 4, (200, 30, 30), (30, 30, 200))
    return FixtureDict("pics.mdx", [entry("图一", 1), entry("图二", 2), entry("图三", 3)],
                       resources=[{"path": f"\\p{k}.png", "hex": picture.hex()} for k in range(PICTURES)])


def write_version(program, name, dictionary):
    """Writes a version of a dictionary into <run>/versions/<name>/ and answers its folder."""
    folder = program.folder / "versions" / name
    folder.mkdir(parents=True, exist_ok=True)
    spec = folder / "spec.json"
    spec.write_text(json.dumps({"dir": str(folder), "dicts": [dictionary.spec()]}), encoding="utf-8")
    subprocess.run([str(BUILD / "write_dicts"), str(spec)], check=True, capture_output=True)
    return folder


def replace(how, path, new):
    if how == "copy over":  # the open file rewritten in place, as cp does
        shutil.copyfile(new, path)
    elif how == "move over":  # another file takes the name, as mv does
        shutil.copyfile(new, str(path) + ".part")
        shutil.move(str(path) + ".part", path)
    else:  # cut short, as a download that stopped
        with open(path, "r+b") as file:
            file.truncate(path.stat().st_size // 2)


def result_keys(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('#resultList .result-item')].map(r => r.children[0].textContent)")


def errors_shown(driver):
    return [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#errorModalBody .error-entry")]


def close_errors(driver):
    driver.execute_script("closeErrorModal()")


def in_entry_frame(driver, script):
    """The script's value in the shown entry's frame; None while there is none (or it is being
    replaced by the next one)."""
    frames = driver.find_elements(By.ID, "dict-iframe-0")
    if not frames:
        return None
    try:
        driver.switch_to.frame(frames[0])
        return driver.execute_script(script)
    except (StaleElementReferenceException, NoSuchFrameException):
        return None
    finally:
        driver.switch_to.default_content()


def entry_text(driver):
    return in_entry_frame(
        driver, "var p = document.querySelector('p.shown'); return document.readyState === 'complete' && p ? p.textContent : null")


def picture_widths(driver, n):
    """The natural widths of the pictures of entry n (图一 is 1) once all have loaded or failed,
    else None."""
    return in_entry_frame(
        driver,
        "var pics = [...document.querySelectorAll('img.pic')];"
        f"if (document.readyState !== 'complete' || pics.length === 0 || !pics[0].src.endsWith('s={n}')"
        "    || pics.some(i => !i.complete)) return null;"
        "return pics.map(i => i.naturalWidth)")


def searched(driver, word, wanted):
    search(driver, word)
    wait_for(driver, lambda d: wanted in result_keys(d) or errors_shown(d), f"the results of {word}")
    return result_keys(driver)


@pytest.mark.parametrize("how", ["copy over", "move over", "cut short"])
def test_a_dictionary_replaced_between_searches_is_read_anew(how):
    with Program(f"replaced-mdx-{how.replace(' ', '-')}", dicts=[words_dict(OLD_WORDS)]) as app:
        driver = app.driver
        dict_path = app.folder / "dicts" / "alpha.mdx"
        new = write_version(app, "new", words_dict(NEW_WORDS, [(ONLY_NEW, '<p class="shown">只在新版</p>')]))
        # Searches on every worker of the search pool and the entry's reader, all warm.
        for word in ("词0002999", "词0000001", "词0001000", "词0002999"):
            assert word in searched(driver, word, word)
        wait_for(driver, lambda d: entry_text(d) == "词0002999 的释义", "the old version's entry")
        assert errors_shown(driver) == []

        replace(how, dict_path, new / "alpha.mdx")
        if how == "cut short":
            search(driver, "词0000001")
            wait_for(driver, errors_shown, "the error of the file cut short")
            [line] = errors_shown(driver)
            assert "alpha" in line and "打开词典失败" in line, line  # what is wrong with the new file
            app.screenshot("replaced-mdx-cut-short")
            close_errors(driver)
            replace("copy over", dict_path, new / "alpha.mdx")  # mended

        for _ in range(6):  # every pool worker that served a search reads the new version
            for word in (ONLY_NEW, "词0003499", "词0000001"):
                assert word in searched(driver, word, word), word
        search(driver, "词000349")
        wait_for(driver, lambda d: len(result_keys(d)) == 10, "the ten new headwords")
        search(driver, ONLY_NEW)
        wait_for(driver, lambda d: entry_text(d) == "只在新版", "the new version's entry")
        app.screenshot(f"replaced-mdx-{how.replace(' ', '-')}")
        assert errors_shown(driver) == []


def test_an_entry_asked_for_by_an_index_of_the_old_version_opens_by_its_key():
    with Program("replaced-mdx-old-index", dicts=[words_dict(OLD_WORDS)]) as app:
        driver = app.driver
        dict_path = app.folder / "dicts" / "alpha.mdx"
        # The new version has 500 headwords before the old ones: every old index names another.
        new = write_version(app, "new", FixtureDict("alpha.mdx", [(f"啊{k:03}", f'<p class="shown">啊{k:03}</p>') for k in range(500)],
                                                    generate={"count": OLD_WORDS, "prefix": "词",
                                                              "record": '<p class="shown">新版 {}</p>'}))
        search(driver, "词0001000")
        wait_for(driver, lambda d: entry_text(d) == "词0001000 的释义", "the old version's entry")
        replace("move over", dict_path, new / "alpha.mdx")
        # The result list is the old search's: its index is of the old version.
        driver.find_element(By.CSS_SELECTOR, "#resultList .result-item").click()
        wait_for(driver, lambda d: entry_text(d) == "新版 词0001000", "the same headword in the new version")
        assert errors_shown(driver) == []


@pytest.mark.parametrize("how", ["copy over", "move over", "cut short"])
def test_resources_replaced_while_pictures_load_are_read_anew(how):
    with Program(f"replaced-mdd-{how.replace(' ', '-')}", dicts=[pictures_dict(4)]) as app:
        driver = app.driver
        mdd_path = app.folder / "dicts" / "pics.mdd"
        new = write_version(app, "new", pictures_dict(6))
        search(driver, "图一")
        wait_for(driver, lambda d: picture_widths(d, 1) == [4] * PICTURES, "the old pictures")

        search(driver, "图二")
        wait_for(driver, lambda d: d.find_elements(By.ID, "dict-iframe-0"), "the entry's frame")
        replace(how, mdd_path, new / "pics.mdd")  # while its pictures come in
        wait_for(driver, lambda d: picture_widths(d, 2) is not None, "the pictures loaded or failed")

        search(driver, "图三")
        if how == "cut short":
            # The resources are not read from a file cut short, and the log says why, once.
            wait_for(driver, lambda d: picture_widths(d, 3) == [0] * PICTURES, "no pictures from the cut file")
            lines = [line for line in app.log_text().splitlines() if "资源文件无法读取" in line]
            assert len(lines) == 1 and str(mdd_path) in lines[0], app.log_text()
        else:
            wait_for(driver, lambda d: picture_widths(d, 3) == [6] * PICTURES, "all the new pictures")
        app.screenshot(f"replaced-mdd-{how.replace(' ', '-')}")
        assert errors_shown(driver) == []
