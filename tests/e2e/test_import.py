"""Importing through the real GTK dialogs: a file picked in the open-file dialog (reached from
the "打开词典 ▼" menu, the path typed into the chooser's location field) and a folder picked in
the folder dialog (Ctrl+Shift+O over the open group view, three levels searched). Afterwards
the dictionaries are in the group view and dict_groups.json holds them. File names are bytes: one
that is not UTF-8 is refused by name, saying why; one holding a line feed is imported, and its
log lines stay one line each.

There is no window manager under Xvfb: the dialogs get the keyboard focus by xdotool, and the
keys typed into them are XTest keys. Scripts run in the page only to read state.
"""
import os
import re
import shutil

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from page_helpers import names, open_group_view, press, show_entry_of, wait_for
from quillory_e2e import DEFAULT_GROUP, FixtureDict, Program, choose_in_dialog, wait_for_dialog, x_key

EMPTY = {"all_dicts": [], "groups": {DEFAULT_GROUP: []}, "current_group": DEFAULT_GROUP, "excluded": []}


def entries(word, count):
    return [(f"{word}{i}", f"<p>{word} {i}</p>") for i in range(count)]


def test_a_file_chosen_in_the_file_dialog_appears_in_the_group_view():
    dicts = [FixtureDict("English Dict.mdx", entries("word", 3)), FixtureDict("汉语词典.mdx", entries("字", 2))]
    with Program("import-file", dicts=dicts, config=EMPTY) as program:
        driver = program.driver
        chosen = program.dict_paths[0]
        driver.find_element(By.CSS_SELECTOR, ".menu-btn").click()
        driver.find_element(By.XPATH, "//div[@class='dropdown-item' and text()='打开文件']").click()
        box = wait_for_dialog(program)
        choose_in_dialog(program, box, chosen,
                         lambda: [d["id"] for d in program.saved_config()["all_dicts"]] == [chosen])

        saved = program.saved_config()
        assert saved["all_dicts"] == [{"id": chosen, "name": "English Dict"}]
        assert saved["groups"] == {DEFAULT_GROUP: [chosen]}
        assert "导入词典: English Dict (3 条)" in program.log_text()
        driver.find_element(By.CSS_SELECTOR, ".sidebar").click()          # closes the menu
        open_group_view(driver)
        assert names(driver, "groupDictsList") == ["English Dict"]
        assert names(driver, "allDictsList") == []
        program.screenshot("imported-file")

        # The imported dictionary is searched at once.
        driver.find_element(By.CSS_SELECTOR, ".btn-back").click()
        show_entry_of(driver, "word1")
        assert driver.execute_script(
            "return [...document.querySelectorAll('#resultList .result-item')].map(r => r.children[0].textContent)"
        ) == ["word1"]


def test_a_folder_chosen_in_the_folder_dialog_imports_three_levels_into_the_open_group_view():
    levels = {"甲": "", "乙": "一", "丙": "一/二/三", "丁": "一/二/三/四", "戊": "另一"}

    def place(folder):
        library = folder / "library"
        for name, where in levels.items():
            (library / where).mkdir(parents=True, exist_ok=True)
            shutil.move(str(folder / "dicts" / f"{name}.mdx"), str(library / where / f"{name}.mdx"))
        (library / "说明.txt").write_text("不是词典", encoding="utf-8")

    def config(paths):
        kept = paths[-1]
        return {"all_dicts": [{"id": kept, "name": "已有"}], "groups": {DEFAULT_GROUP: [kept]},
                "current_group": DEFAULT_GROUP, "excluded": []}
    dicts = [FixtureDict(f"{name}.mdx", entries(name, 1)) for name in levels] + [FixtureDict("已有.mdx", entries("有", 1))]
    with Program("import-folder", dicts=dicts, config=config, prepare=place) as program:
        driver = program.driver
        library = program.folder / "library"
        expected = {str(library / where / f"{name}.mdx") for name, where in levels.items() if name != "丁"}
        open_group_view(driver)
        assert names(driver, "groupDictsList") == ["已有"]

        press(driver, "o", held=[Keys.CONTROL, Keys.SHIFT])
        box = wait_for_dialog(program)
        x_key("alt+Home")                   # out of "Recent", where a typed folder is not taken
        choose_in_dialog(program, box, str(library) + "/",
                         lambda: len(program.saved_config()["all_dicts"]) > 1)

        saved = program.saved_config()
        kept = program.dict_paths[-1]
        assert {d["id"] for d in saved["all_dicts"]} == expected | {kept}
        assert saved["groups"][DEFAULT_GROUP][0] == kept
        assert set(saved["groups"][DEFAULT_GROUP][1:]) == expected
        # The open group view was drawn anew by the import itself.
        wait_for(driver, lambda d: len(names(d, "groupDictsList")) == 5, "the imported dictionaries")
        assert sorted(names(driver, "groupDictsList")) == sorted(["已有", "甲", "乙", "丙", "戊"])
        for name in ("甲", "乙", "丙", "戊"):
            assert f"导入词典: {name} (1 条)" in program.log_text()
        assert "丁" not in program.log_text()
        program.screenshot("imported-folder")


def test_a_dictionary_cut_short_is_refused_by_the_import_saying_what_is_wrong_with_the_file():
    dicts = [FixtureDict("Cut Dict.mdx", entries("word", 800), cut_short=True)]
    with Program("import-cut-short", dicts=dicts, config=EMPTY) as program:
        driver = program.driver
        chosen = program.dict_paths[0]
        dialog = driver.find_element(By.ID, "errorModal")
        driver.find_element(By.CSS_SELECTOR, ".menu-btn").click()
        driver.find_element(By.XPATH, "//div[@class='dropdown-item' and text()='打开文件']").click()
        box = wait_for_dialog(program)
        choose_in_dialog(program, box, chosen, dialog.is_displayed)

        assert driver.find_element(By.ID, "errorModalTitle").text == "导入词典失败"
        [line] = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#errorModalBody .error-entry")]
        prefix = f"⚠ 打开词典失败 {chosen}: IO error: failed to fill whole buffer: "
        assert line.startswith(prefix), line
        where = re.fullmatch(r"the file ends after (\d+) bytes, inside record block (\d+) of \2 "
                             r"\((\d+) bytes at offset (\d+)\)", line[len(prefix):])
        assert where, line
        size, _, block_size, block_offset = map(int, where.groups())
        assert size == os.path.getsize(chosen)
        assert block_offset < size < block_offset + block_size
        program.screenshot("import-cut-short")
        driver.find_element(By.CSS_SELECTOR, "#errorModal button").click()

        # Nothing was imported: no dictionary listed, none saved, none searched.
        assert "导入词典: " not in program.log_text()
        assert program.saved_config()["all_dicts"] == []
        driver.find_element(By.CSS_SELECTOR, ".sidebar").click()          # closes the menu
        open_group_view(driver)
        assert names(driver, "groupDictsList") == []
        assert names(driver, "allDictsList") == []


def test_a_name_that_is_not_utf8_is_refused_by_name_and_one_with_a_line_feed_is_imported_on_one_log_line():
    latin1 = b"caf\xe9.mdx"                  # as old archives spell café
    two_lines = "two\nlines.mdx"

    def place(folder):
        library = folder / "library"
        library.mkdir()
        os.rename(bytes(folder / "dicts" / "cafe.mdx"), bytes(library) + b"/" + latin1)
        shutil.move(str(folder / "dicts" / "two lines.mdx"), str(library / two_lines))
        shutil.move(str(folder / "dicts" / "plain.mdx"), str(library / "plain.mdx"))
    dicts = [FixtureDict("cafe.mdx", entries("cafe", 1)), FixtureDict("two lines.mdx", entries("feed", 2)),
             FixtureDict("plain.mdx", entries("plain", 1))]
    with Program("import-byte-names", dicts=dicts, config=EMPTY, prepare=place) as program:
        driver = program.driver
        library = program.folder / "library"
        open_group_view(driver)
        press(driver, "o", held=[Keys.CONTROL, Keys.SHIFT])
        box = wait_for_dialog(program)
        x_key("alt+Home")                   # out of "Recent", where a typed folder is not taken
        dialog = driver.find_element(By.ID, "errorModal")
        choose_in_dialog(program, box, str(library) + "/",
                         lambda: len(program.saved_config()["all_dicts"]) == 2 and dialog.is_displayed())

        # Refused by its name, spelled readably, with the reason; not reported as missing.
        assert driver.find_element(By.ID, "errorModalTitle").text == "导入词典失败"
        [line] = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#errorModalBody .error-entry")]
        assert line.startswith(f"⚠ {library}/caf\\xE9.mdx：文件名不是 UTF-8"), line
        assert "dict_groups.json" in line, line
        program.screenshot("import-name-not-utf8")
        driver.find_element(By.CSS_SELECTOR, "#errorModal button").click()
        assert "部分文件未导入" not in program.log_text()

        saved = program.saved_config()
        assert sorted(d["id"] for d in saved["all_dicts"]) == sorted([str(library / "plain.mdx"), str(library / two_lines)])
        assert saved["groups"][DEFAULT_GROUP] == [d["id"] for d in saved["all_dicts"]]

        # Every log line is one stamped line; the names are spelled out in them.
        log = program.log_text()
        for log_line in log.splitlines():
            assert re.match(r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] ", log_line), log_line
        assert "导入词典: two\\nlines (2 条)" in log
        assert f"ERROR 导入词典失败: {library}/caf\\xE9.mdx：" in log

        # The dictionary with the line feed is read like any other.
        driver.find_element(By.CSS_SELECTOR, ".btn-back").click()
        show_entry_of(driver, "feed1")
