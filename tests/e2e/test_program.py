"""The real program with its own pages: the window opens on dist/index.html with ShellIpc and
ends cleanly when it closes; a configuration that start-up cannot keep whole is kept as a copy
that the error dialog names. The pages' own behaviour is tested beside this file by their
tests."""

import json
import re

import pytest
from selenium.webdriver.common.by import By

from page_helpers import wait_for
from quillory_e2e import DEFAULT_GROUP, FixtureDict, Program


def test_the_program_opens_its_main_page_and_ends_when_closed():
    program = Program("program", dicts=[FixtureDict("a.mdx", [("a", "<p>a</p>")])]).start()
    try:
        assert program.driver.title == "Quillory"
        assert program.script("return location.href") == "quillory://localhost/index.html"
        size = program.driver.get_window_size()
        assert (size["width"], size["height"]) == (1280, 820)
        assert program.script("return typeof ShellIpc") == "object"
        assert program.invoke("get_protocol_base") == "mdx://localhost"
        program.screenshot("main-page")
        # The request reaches the window; WebKit shows no inspector in a view that automation
        # drives, so only the answer is checked here.
        assert program.invoke("open_devtools") is True
    finally:
        code = program.quit()
    assert code == 0


def cut_in_half(dict_path):
    whole = json.dumps({"all_dicts": [{"id": dict_path, "name": "a"}], "groups": {DEFAULT_GROUP: [dict_path]},
                        "current_group": DEFAULT_GROUP, "excluded": []}, ensure_ascii=False).encode()
    return whole[:len(whole) // 2]


def on_a_drive_not_mounted(dict_path):
    gone = "/media/not-mounted/b.mdx"
    return json.dumps({"all_dicts": [{"id": dict_path, "name": "a"}, {"id": gone, "name": "b"}],
                       "groups": {DEFAULT_GROUP: [dict_path, gone]}, "current_group": DEFAULT_GROUP,
                       "excluded": []}, ensure_ascii=False).encode()


@pytest.mark.parametrize("damage, title, dicts_left", [
    (cut_in_half, "配置文件读取失败", 0),
    (on_a_drive_not_mounted, "词典文件失效", 1),
])
def test_a_configuration_start_up_cannot_keep_whole_stays_as_the_copy_the_error_dialog_names(damage, title, dicts_left):
    written = {}

    def prepare(folder):
        written["bytes"] = damage(str(folder / "dicts" / "a.mdx"))
        (folder / "dict_groups.json").write_bytes(written["bytes"])
    with Program("damaged-config-" + damage.__name__, dicts=[FixtureDict("a.mdx", [("a", "<p>a</p>")])],
                 config=False, prepare=prepare) as program:
        driver = program.driver
        wait_for(driver, lambda d: d.find_element(By.ID, "errorModal").is_displayed(), "the error dialog")
        assert driver.find_element(By.ID, "errorModalTitle").text == title
        [line] = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#errorModalBody .error-entry")]
        named = re.search(r"原文件已备份为 (\S+\.bak)$", line)
        assert named, line
        copy = program.folder / named.group(1).rsplit("/", 1)[-1]
        assert str(copy) == named.group(1)
        assert re.fullmatch(r"dict_groups\.json\.\d{8}-\d{6}\.bak", copy.name)
        assert copy.read_bytes() == written["bytes"]        # the library can be got back
        assert len(program.saved_config()["all_dicts"]) == dicts_left
        program.screenshot("error-dialog")
