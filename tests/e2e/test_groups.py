"""The group view in the real window: both panels, every mark with its command, the filter, the
group select, the new-group dialog with its native message box, the delete confirmation with
OK and Cancel, a dictionary that fails to load, and names with CJK characters, quotes, markup
and great length, shown as text and kept across a restart.

Every action is a real click or key press; dict_groups.json is read from disk after each one.
Scripts run in the page only to read state.
"""
import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from page_helpers import (click_mark, group_options, item_named, names, open_group_view, panel, press,
                          wait_for)
from quillory_e2e import (DEFAULT_GROUP, FixtureDict, Program, visible_windows, wait_dialog_closed,
                          wait_for_dialog, window_geometry, x_key, xdotool)

CJK = "汉语词典"
# A name that would run a script if it reached the page as markup.
MARKUP = "引号\"双\"'单' <img src=x onerror=\"window.__nameRan=1\"> & 和"
LONG = "超长词典名称ABC" * 11      # 99 characters, 235 bytes with ".mdx"
OXFORD = "Oxford Advanced"
COLLINS = "Collins"
BROKEN = "损坏词典"
ENGLISH = "English 英文"
EVERY = "全部"

DICTS = [FixtureDict(f"{name}.mdx", [(f"词{i}", f"<p>{name}</p>")])
         for i, name in enumerate([CJK, MARKUP, LONG, OXFORD, COLLINS])]


def configuration(paths):
    """All six in all_dicts; the current group holds the first three, Oxford is in two others."""
    cjk, markup, long, oxford, collins, broken = paths
    stem = {p: name for p, name in zip(paths, [CJK, MARKUP, LONG, OXFORD, COLLINS, BROKEN])}
    return {
        "all_dicts": [{"id": p, "name": stem[p]} for p in paths],
        "groups": {DEFAULT_GROUP: [cjk, markup, long], ENGLISH: [oxford], EVERY: [oxford, collins]},
        "current_group": DEFAULT_GROUP,
        "excluded": [],
    }


@pytest.fixture
def program(request):
    with Program("groups-" + request.node.name[5:40], dicts=DICTS, broken=[f"{BROKEN}.mdx"],
                 config=configuration) as running:
        open_group_view(running.driver)
        yield running


def ids(program, *names_):
    by_name = dict(zip([CJK, MARKUP, LONG, OXFORD, COLLINS, BROKEN], program.dict_paths))
    return [by_name[n] for n in names_]


def groups_on_disk(program):
    return program.saved_config()["groups"]


def error_lines(driver):
    return [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#errorModalBody .error-entry")]


def close_error_dialog(driver):
    driver.find_element(By.CSS_SELECTOR, "#errorModal button").click()
    wait_for(driver, lambda d: not d.find_element(By.ID, "errorModal").is_displayed(), "error dialog closed")


# --- the panels ---------------------------------------------------------------------------

def test_both_panels_show_every_dictionary_as_text_with_its_marks(program):
    driver = program.driver
    moves = ["⤒", "↑", "↓", "⤓", "✕"]
    assert panel(driver, "groupDictsList") == [[CJK, False, moves, True], [MARKUP, False, moves, True],
                                              [LONG, False, moves, True]]
    assert panel(driver, "allDictsList") == [[n, False, ["✕", "+"], True] for n in (OXFORD, COLLINS, BROKEN)]
    assert group_options(driver, "groupSelectGroupView") == \
        [[[g, g] for g in (DEFAULT_GROUP, ENGLISH, EVERY)], DEFAULT_GROUP]
    assert group_options(driver, "groupSelect") == group_options(driver, "groupSelectGroupView")
    assert driver.execute_script("return window.__nameRan") is None
    assert driver.find_elements(By.CSS_SELECTOR, "#groupView img") == []

    # The long name wraps inside its panel and leaves its marks in view.
    lines, marks_in_view = driver.execute_script(
        "var one = arguments[0].querySelector('.dict-name'), i = arguments[1], n = i.querySelector('.dict-name');"
        "var last = i.querySelector('button:last-child').getBoundingClientRect();"
        "return [n.getBoundingClientRect().height / one.getBoundingClientRect().height,"
        "        last.right <= i.parentNode.getBoundingClientRect().right]",
        item_named(driver, "groupDictsList", CJK), item_named(driver, "groupDictsList", LONG))
    assert lines >= 2 and marks_in_view is True
    program.screenshot("group-view")

    driver.find_element(By.CSS_SELECTOR, ".btn-back").click()
    assert not driver.find_element(By.ID, "groupView").is_displayed()
    press(driver, "g", held=[Keys.CONTROL])
    wait_for(driver, lambda d: d.find_element(By.ID, "groupView").is_displayed(), "Ctrl+G opens it again")


def test_add_remove_exclude_and_reload_change_the_lists_and_the_file(program):
    driver = program.driver
    cjk, markup, long, oxford, collins = ids(program, CJK, MARKUP, LONG, OXFORD, COLLINS)

    click_mark(driver, "allDictsList", COLLINS, "+")
    assert names(driver, "groupDictsList") == [CJK, MARKUP, LONG, COLLINS]
    assert names(driver, "allDictsList") == [OXFORD, BROKEN]
    assert groups_on_disk(program)[DEFAULT_GROUP] == [cjk, markup, long, collins]

    click_mark(driver, "groupDictsList", COLLINS, "✕")
    assert names(driver, "groupDictsList") == [CJK, MARKUP, LONG]
    assert names(driver, "allDictsList") == [OXFORD, COLLINS, BROKEN]
    assert groups_on_disk(program)[DEFAULT_GROUP] == [cjk, markup, long]
    assert groups_on_disk(program)[EVERY] == [oxford, collins]      # other groups keep theirs

    # Excluding takes Oxford out of both groups that hold it, once into excluded.
    click_mark(driver, "allDictsList", OXFORD, "✕")
    assert panel(driver, "allDictsList")[0] == [OXFORD, True, ["↻"], True]
    style = driver.execute_script(
        "var s = getComputedStyle(arguments[0].querySelector('.dict-name')); return [s.fontStyle, s.color]",
        item_named(driver, "allDictsList", OXFORD))
    assert style == ["italic", "rgb(153, 153, 153)"]
    saved = program.saved_config()
    assert saved["excluded"] == [oxford]
    assert saved["groups"][ENGLISH] == [] and saved["groups"][EVERY] == [collins]
    program.screenshot("excluded")

    click_mark(driver, "allDictsList", OXFORD, "↻")
    assert panel(driver, "allDictsList")[0] == [OXFORD, False, ["✕", "+"], True]
    saved = program.saved_config()
    assert saved["excluded"] == [] and saved["groups"][ENGLISH] == []   # back in no group

    click_mark(driver, "allDictsList", OXFORD, "+")
    assert names(driver, "groupDictsList") == [CJK, MARKUP, LONG, OXFORD]
    assert groups_on_disk(program)[DEFAULT_GROUP] == [cjk, markup, long, oxford]


@pytest.mark.parametrize("name, mark, order", [
    (LONG, "⤒", [LONG, CJK, MARKUP]),
    (CJK, "⤓", [MARKUP, LONG, CJK]),
    (CJK, "↓", [MARKUP, CJK, LONG]),
    (LONG, "↑", [CJK, LONG, MARKUP]),
    (CJK, "↑", [CJK, MARKUP, LONG]),        # already first: unchanged, drawn and saved again
    (LONG, "↓", [CJK, MARKUP, LONG]),       # already last
])
def test_moves_reorder_the_group_on_screen_and_on_disk(program, name, mark, order):
    driver = program.driver
    # Every save puts a new file in place, so a new inode shows the move wrote it, no-ops included.
    before = (program.folder / "dict_groups.json").stat().st_ino
    click_mark(driver, "groupDictsList", name, mark)
    assert names(driver, "groupDictsList") == order
    assert groups_on_disk(program)[DEFAULT_GROUP] == ids(program, *order)
    assert (program.folder / "dict_groups.json").stat().st_ino != before


def test_the_filter_matches_without_case_and_survives_a_new_drawing(program):
    driver = program.driver
    field = driver.find_element(By.ID, "allDictFilter")
    assert field.get_attribute("placeholder") == "搜索词典名称..."
    field.send_keys("  ADVANCED ")
    assert names(driver, "allDictsList", shown_only=True) == [OXFORD]
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys("词典")
    assert names(driver, "allDictsList", shown_only=True) == [BROKEN]

    # Removing a dictionary from the group draws the list again: the filter still holds.
    click_mark(driver, "groupDictsList", CJK, "✕")
    assert names(driver, "allDictsList", shown_only=True) == [CJK, BROKEN]
    assert names(driver, "allDictsList") == [CJK, OXFORD, COLLINS, BROKEN]
    program.screenshot("filtered")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(Keys.BACK_SPACE)
    assert names(driver, "allDictsList", shown_only=True) == [CJK, OXFORD, COLLINS, BROKEN]


# --- groups -------------------------------------------------------------------------------

def new_group_dialog(driver):
    driver.find_element(By.XPATH, "//div[@class='group-controls']/button[text()='新建分组']").click()
    field = driver.find_element(By.ID, "newGroupName")
    wait_for(driver, lambda d: d.switch_to.active_element == field, "the name field focused")
    return field


def test_a_new_group_is_trimmed_refused_when_taken_and_an_empty_name_asks_natively(program):
    driver = program.driver
    field = new_group_dialog(driver)
    assert field.get_attribute("placeholder") == "请输入分组名称"

    # Blanks only: the native message box; the command is not sent.
    field.send_keys(" \u3000 ", Keys.ENTER)
    box = wait_for_dialog(program)
    program.screen_screenshot("empty-name-alert")
    # Its Enter closes it on the press; the window gets the release back, as with any window
    # manager, and that release must not open the box again.
    xdotool("keydown", "Return")
    wait_dialog_closed(program, box)
    xdotool("windowfocus", "--sync", main_window())
    xdotool("keyup", "Return")
    xdotool("type", "x")
    wait_for(driver, lambda d: field.get_attribute("value").endswith("x"), "the field has the focus again")
    assert program.invoke("get_protocol_base")      # one more turn of the program's loop
    assert dialogs_shown() == []
    assert list(groups_on_disk(program)) == [DEFAULT_GROUP, ENGLISH, EVERY]

    # A taken name, after trimming: the backend refuses, the dialog stays with its text selected.
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(f"  {ENGLISH}\u3000", Keys.ENTER)
    wait_for(driver, lambda d: d.find_element(By.ID, "errorModal").is_displayed(), "the refusal")
    assert driver.find_element(By.ID, "errorModalTitle").text == "新建分组失败"
    assert error_lines(driver) == [f"⚠ 分组已存在：{ENGLISH}"]
    assert driver.find_element(By.ID, "addGroupModal").is_displayed()
    program.screenshot("group-exists")
    close_error_dialog(driver)
    assert driver.execute_script(
        "var f = document.getElementById('newGroupName'); return [f.selectionStart, f.selectionEnd, f.value.length]"
    ) == [0, len(f"  {ENGLISH}\u3000"), len(f"  {ENGLISH}\u3000")]

    name = "新组 \"引\" <b>粗</b> & 和"
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(f"\u3000{name}  ")
    driver.find_element(By.XPATH, "//div[@id='addGroupModal']//button[text()='确定']").click()
    wait_for(driver, lambda d: not d.find_element(By.ID, "addGroupModal").is_displayed(), "dialog closed")
    assert list(groups_on_disk(program)) == [DEFAULT_GROUP, ENGLISH, EVERY, name]
    assert groups_on_disk(program)[name] == []
    assert program.saved_config()["current_group"] == DEFAULT_GROUP        # not switched
    options, shown = group_options(driver, "groupSelectGroupView")
    assert options[-1] == [name, name] and shown == DEFAULT_GROUP
    assert group_options(driver, "groupSelect")[0][-1] == [name, name]
    assert driver.find_elements(By.CSS_SELECTOR, "#groupView b, .toolbar b") == []

    # Cancel leaves the field's text for next time, and Escape closes the dialog too.
    field = new_group_dialog(driver)
    assert field.get_attribute("value") == ""
    field.send_keys("不要")
    driver.find_element(By.XPATH, "//div[@id='addGroupModal']//button[text()='取消']").click()
    assert not driver.find_element(By.ID, "addGroupModal").is_displayed()
    new_group_dialog(driver)
    press(driver, Keys.ESCAPE)
    assert not driver.find_element(By.ID, "addGroupModal").is_displayed()
    assert driver.find_element(By.ID, "groupView").is_displayed()
    assert len(groups_on_disk(program)) == 4


def main_window():
    [window] = [w for w in visible_windows("Quillory") if w not in dialogs_shown()]
    return window


def dialogs_shown():
    return [w for w in visible_windows("Quillory") if window_geometry(w)["WIDTH"] != 1280]


def choose_group(driver, select_id, name):
    Select(driver.find_element(By.ID, select_id)).select_by_visible_text(name)


def test_switching_groups_in_either_select_shows_and_saves_the_new_current_group(program):
    driver = program.driver
    choose_group(driver, "groupSelectGroupView", EVERY)
    wait_for(driver, lambda d: names(d, "groupDictsList") == [OXFORD, COLLINS], "the group 全部")
    assert program.saved_config()["current_group"] == EVERY
    assert names(driver, "allDictsList") == [CJK, MARKUP, LONG, BROKEN]
    assert group_options(driver, "groupSelect")[1] == EVERY

    driver.find_element(By.CSS_SELECTOR, ".btn-back").click()
    choose_group(driver, "groupSelect", ENGLISH)
    wait_for(driver, lambda d: group_options(d, "groupSelectGroupView")[1] == ENGLISH, "the other select")
    assert program.saved_config()["current_group"] == ENGLISH
    open_group_view(driver)
    assert names(driver, "groupDictsList") == [OXFORD]

    # The group chosen last in this select, chosen there again after the other select moved on.
    choose_group(driver, "groupSelectGroupView", EVERY)
    wait_for(driver, lambda d: names(d, "groupDictsList") == [OXFORD, COLLINS], "全部 again")
    assert program.saved_config()["current_group"] == EVERY

    # The keyboard on the closed select moves through the groups, each one current at once.
    select = driver.find_element(By.ID, "groupSelectGroupView")
    select.send_keys(Keys.UP)
    wait_for(driver, lambda d: program.saved_config()["current_group"] == ENGLISH, "English 英文 by key")
    wait_for(driver, lambda d: names(d, "groupDictsList") == [OXFORD], "its dictionaries")
    assert driver.switch_to.active_element.get_attribute("id") == "groupSelectGroupView"
    press(driver, Keys.UP)
    wait_for(driver, lambda d: program.saved_config()["current_group"] == DEFAULT_GROUP, "默认分组 by key")
    wait_for(driver, lambda d: names(d, "groupDictsList") == [CJK, MARKUP, LONG], "its dictionaries")


def test_deleting_asks_natively_and_only_ok_deletes(program):
    driver = program.driver
    delete = driver.find_element(By.CSS_SELECTOR, ".group-controls .btn-danger")

    delete.click()
    box = wait_for_dialog(program)
    program.screen_screenshot("delete-confirm")
    x_key("Escape")                                           # Cancel
    wait_dialog_closed(program, box)
    assert program.invoke("get_protocol_base")
    assert list(groups_on_disk(program)) == [DEFAULT_GROUP, ENGLISH, EVERY]

    delete.click()
    box = wait_for_dialog(program)
    x_key("Return")                                           # OK
    wait_dialog_closed(program, box)
    wait_for(driver, lambda d: group_options(d, "groupSelectGroupView")[0] == [[ENGLISH, ENGLISH], [EVERY, EVERY]],
             "the group gone")
    saved = program.saved_config()
    assert list(saved["groups"]) == [ENGLISH, EVERY] and saved["current_group"] == ""
    # No group is current: both selects show none, the right panel is empty, every dictionary
    # is on the left, and choosing the first group makes it current.
    assert group_options(driver, "groupSelectGroupView")[1] is None
    assert group_options(driver, "groupSelect")[1] is None
    assert names(driver, "groupDictsList") == []
    assert names(driver, "allDictsList") == [CJK, MARKUP, LONG, OXFORD, COLLINS, BROKEN]
    program.screenshot("no-current-group")
    choose_group(driver, "groupSelectGroupView", ENGLISH)
    wait_for(driver, lambda d: names(d, "groupDictsList") == [OXFORD], "English 英文 current")
    assert program.saved_config()["current_group"] == ENGLISH
    confirm_delete(program)
    wait_for(driver, lambda d: [o[0] for o in group_options(d, "groupSelectGroupView")[0]] == [EVERY], "deleted")

    # With no current group, deleting removes nothing.
    confirm_delete(program)
    assert program.invoke("get_protocol_base")
    assert list(groups_on_disk(program)) == [EVERY]

    # Deleting the last group leaves "默认分组", empty and current, with the backend's notice.
    choose_group(driver, "groupSelectGroupView", EVERY)
    wait_for(driver, lambda d: names(d, "groupDictsList") == [OXFORD, COLLINS], "全部 current")
    confirm_delete(program)
    wait_for(driver, lambda d: d.find_element(By.ID, "errorModal").is_displayed(), "the notice")
    assert driver.find_element(By.ID, "errorModalTitle").text == "分组已全部删除"
    assert error_lines(driver) == ["⚠ 已自动重建「默认分组」，词典需要重新添加到分组中"]
    saved = program.saved_config()
    assert saved["groups"] == {DEFAULT_GROUP: []} and saved["current_group"] == DEFAULT_GROUP
    assert group_options(driver, "groupSelectGroupView") == [[[DEFAULT_GROUP, DEFAULT_GROUP]], DEFAULT_GROUP]
    assert names(driver, "groupDictsList") == []
    program.screenshot("all-groups-deleted")


def confirm_delete(program):
    program.driver.find_element(By.CSS_SELECTOR, ".group-controls .btn-danger").click()
    box = wait_for_dialog(program)
    x_key("Return")
    wait_dialog_closed(program, box)


def test_a_dictionary_that_fails_to_load_is_shown_with_its_error(program):
    driver = program.driver
    broken = ids(program, BROKEN)[0]
    before = program.saved_config()
    [button] = [b for b in item_named(driver, "allDictsList", BROKEN).find_elements(By.CSS_SELECTOR, "button")
                if b.text == "+"]
    button.click()
    wait_for(driver, lambda d: d.find_element(By.ID, "errorModal").is_displayed(), "the loading error")
    assert driver.find_element(By.ID, "errorModalTitle").text == "添加词典到分组失败"
    [line] = error_lines(driver)
    assert line.startswith(f"⚠ {broken}：") and len(line) > len(f"⚠ {broken}：")
    program.screenshot("load-error")
    assert program.saved_config() == before
    close_error_dialog(driver)
    assert names(driver, "allDictsList") == [OXFORD, COLLINS, BROKEN]


def test_two_broken_dictionaries_of_the_group_show_two_lines_at_start():
    def config(paths):
        return {"all_dicts": [{"id": p, "name": f"坏{i}"} for i, p in enumerate(paths)],
                "groups": {DEFAULT_GROUP: paths}, "current_group": DEFAULT_GROUP, "excluded": []}
    with Program("groups-broken-at-start", broken=["坏一.mdx", "坏二.mdx"], config=config) as program:
        driver = program.driver
        wait_for(driver, lambda d: len(error_lines(d)) == 2, "two lines")
        assert driver.find_element(By.ID, "errorModalTitle").text == "词典加载失败"
        assert [line.split(": ")[0] for line in error_lines(driver)] == ["⚠ " + p for p in program.dict_paths]
        program.screenshot("broken-at-start")


def test_names_survive_a_restart_unchanged(program):
    driver = program.driver
    group = "长分组名" + "「引号\"'」<i>斜</i> & 很长" * 20
    field = new_group_dialog(driver)
    field.send_keys(group, Keys.ENTER)
    wait_for(driver, lambda d: group in [o[0] for o in group_options(d, "groupSelectGroupView")[0]], "new group")
    choose_group(driver, "groupSelectGroupView", group)
    wait_for(driver, lambda d: group_options(d, "groupSelectGroupView")[1] == group, "the new group current")
    click_mark(driver, "allDictsList", MARKUP, "+")
    click_mark(driver, "allDictsList", LONG, "+")
    saved = program.saved_config()

    program.restart()
    driver = program.driver
    open_group_view(driver)
    assert program.saved_config() == saved
    assert group_options(driver, "groupSelectGroupView") == \
        [[[g, g] for g in (DEFAULT_GROUP, ENGLISH, EVERY, group)], group]
    assert names(driver, "groupDictsList") == [MARKUP, LONG]
    assert names(driver, "allDictsList") == [CJK, OXFORD, COLLINS, BROKEN]
    assert driver.find_elements(By.CSS_SELECTOR, "#groupView i, #groupView img, .toolbar i") == []
    assert driver.execute_script("return window.__nameRan") is None
    program.screenshot("after-restart")
