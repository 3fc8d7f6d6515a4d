"""A second start on a configuration folder in use ends and hands over to the copy that runs
there, so nothing either start changes is lost: with a session bus (a bus of the test's own:
there is none under xvfb-run) the running window comes to the front; without one, the second
start says that the program is already running. Copies on other folders run beside it.

The second start is started as a user starts it (no WebDriver): it has no window to drive.
There is no window manager under Xvfb: the running window is unmapped before the second start,
and coming to the front is its being mapped again with the keyboard focus.
"""
import os
import signal
import subprocess

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from page_helpers import group_options, names, open_group_view, wait_for
from quillory_e2e import (DEFAULT_GROUP, FixtureDict, Program, choose_in_dialog, visible_windows, wait_for_dialog,
                          window_geometry, xdotool)

EMPTY = {"all_dicts": [], "groups": {DEFAULT_GROUP: []}, "current_group": DEFAULT_GROUP, "excluded": []}
NEW_GROUP = "第二次启动时新建"


# A session bus that starts no services (the webview would start the accessibility bus, which
# would outlive the test).
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={folder}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


@pytest.fixture(params=["session bus", "no session bus"])
def bus(request, tmp_path):
    """The session bus the programs of the test reach, or an address that leads nowhere."""
    before = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
    daemon = None
    if request.param == "session bus":
        config = tmp_path / "bus.conf"
        config.write_text(BUS_CONFIG.format(folder=tmp_path), encoding="utf-8")
        daemon = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile",
                                   "--print-address=1"], stdout=subprocess.PIPE, text=True)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = daemon.stdout.readline().strip()
    else:
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={tmp_path / 'no-bus'}"
    yield request.param
    if before is None:
        os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)
    else:
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = before
    if daemon is not None:
        daemon.terminate()
        daemon.wait()


def main_window_of(program):
    """The program's 1280-pixel window (its dialogs are smaller)."""
    found = xdotool("search", "--all", "--onlyvisible", "--pid", str(program.pid()), "--name", "^Quillory$").split()
    [window] = [w for w in found if window_geometry(w)["WIDTH"] == 1280]
    return window


def start_again(program, timeout=20):
    """Starts the program on the same folder as a user does; (exit code, standard error), the
    code None when it was still running after timeout (it is then ended)."""
    # A file, not a pipe: the web processes of a start that runs would hold a pipe open.
    err_path = program.folder / "second-start-stderr.log"
    with open(err_path, "wb") as err_file:
        second = subprocess.Popen([str(program.folder / program.executable)], env=dict(os.environ),
                                  stdout=subprocess.DEVNULL, stderr=err_file)
        try:
            code = second.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            second.send_signal(signal.SIGTERM)
            second.wait()
            code = None
    return code, err_path.read_text(encoding="utf-8", errors="replace")


def import_through_the_dialog(program, path):
    driver = program.driver
    driver.find_element(By.CSS_SELECTOR, ".menu-btn").click()
    driver.find_element(By.XPATH, "//div[@class='dropdown-item' and text()='打开文件']").click()
    box = wait_for_dialog(program)
    choose_in_dialog(program, box, path, lambda: [d["id"] for d in program.saved_config()["all_dicts"]] == [path])
    driver.find_element(By.CSS_SELECTOR, ".sidebar").click()          # closes the menu


def add_group_in_the_page(driver, name):
    open_group_view(driver)
    driver.find_element(By.XPATH, "//div[@class='group-controls']/button[text()='新建分组']").click()
    field = driver.find_element(By.ID, "newGroupName")
    wait_for(driver, lambda d: d.switch_to.active_element == field, "the name field focused")
    field.send_keys(name, Keys.ENTER)
    wait_for(driver, lambda d: not d.find_element(By.ID, "addGroupModal").is_displayed(), "dialog closed")


def test_a_second_start_on_a_folder_in_use_hands_over_and_both_changes_stay(bus):
    dicts = [FixtureDict("Imported.mdx", [("apple", "<p>apple</p>")])]
    with Program("second-start", dicts=dicts, config=EMPTY) as program, \
            Program("second-start-other-folder", dicts=[FixtureDict("b.mdx", [("b", "<p>b</p>")])]) as other:
        imported = program.dict_paths[0]
        import_through_the_dialog(program, imported)
        log_before = program.log_text()
        assert "导入词典: Imported (1 条)" in log_before

        window = main_window_of(program)
        xdotool("windowunmap", "--sync", window)
        assert window not in visible_windows("Quillory")
        try:
            code, err = start_again(program)
            assert code is not None, f"the second start kept running beside the first: {err}"
            assert code == 0, err
            assert f"Quillory 已在运行（配置文件夹 {program.folder}）" in err, err
            if bus == "session bus":
                # The running window came to the front, with the keyboard focus.
                program.wait_until(lambda: window in visible_windows("Quillory"), message="the window stays hidden")
                program.wait_until(lambda: xdotool("getwindowfocus").strip() == window,
                                   message="the window has no focus")
                assert "又一次启动转到了正在运行的窗口" in program.log_text()
            else:
                assert "没有找到会话总线" in err, err
        finally:
            if window not in visible_windows("Quillory"):
                xdotool("windowmap", "--sync", window)  # a window that is not shown cannot be closed
        # The second start neither emptied the log nor touched the configuration.
        assert program.log_text().startswith(log_before)
        assert [d["id"] for d in program.saved_config()["all_dicts"]] == [imported]

        # The other change, in the one window there is.
        add_group_in_the_page(program.driver, NEW_GROUP)
        program.screenshot("handed-over")
        # The copy on another folder ran all along.
        assert other.invoke("get_protocol_base")

        assert program.quit() == 0
        saved = program.saved_config()
        assert [d["id"] for d in saved["all_dicts"]] == [imported]
        assert list(saved["groups"]) == [DEFAULT_GROUP, NEW_GROUP]
        assert saved["groups"][DEFAULT_GROUP] == [imported]

        # Both stay for the next start.
        program.restart()
        open_group_view(program.driver)
        assert names(program.driver, "groupDictsList") == ["Imported"]
        assert [text for text, _ in group_options(program.driver, "groupSelectGroupView")[0]] == [DEFAULT_GROUP, NEW_GROUP]
