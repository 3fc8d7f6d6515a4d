"""The program as it is installed: `cmake --install` into a prefix the user cannot write (see
InstalledProgram), started from there by a new user. Its files go to the user's XDG folders,
a dictionary imported through the open-file dialog is there again after a restart, and the
terminal shows no library's warning on the way. The installed desktop entry passes the
validator and names the program that is installed."""

import os
import re
import shutil
import subprocess

from selenium.webdriver.common.by import By

from page_helpers import names, open_group_view, show_entry_of
from quillory_e2e import FixtureDict, InstalledProgram, choose_in_dialog, wait_for_dialog

# A line of our own log on standard error: "[YYYY-MM-DD hh:mm:ss] ...".
LOG_LINE = re.compile(r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] ")


def printed_by_libraries(text):
    """The lines of standard error that are not our log's."""
    return [line for line in text.splitlines() if line and not LOG_LINE.match(line)]


def test_the_installed_program_keeps_its_library_in_the_users_folders_across_a_restart():
    dicts = [FixtureDict("English Dict.mdx", [(f"word{i}", f"<p>word {i}</p>") for i in range(3)])]
    with InstalledProgram("installed", dicts=dicts) as program:
        prefix, config, state = program.prefix, program.config_folder(), program.state_folder()
        assert sorted(os.listdir(prefix / "bin")) == ["quillory"]
        entry = prefix / "share" / "applications" / "quillory.desktop"
        checked = subprocess.run([shutil.which("desktop-file-validate"), str(entry)], capture_output=True, text=True)
        assert (checked.returncode, checked.stdout + checked.stderr) == (0, "")
        assert "\nExec=quillory\n" in entry.read_text(encoding="utf-8")
        for size in (16, 24, 32, 48, 64, 128, 256):
            assert (prefix / "share" / "icons" / "hicolor" / f"{size}x{size}" / "apps" / "quillory.png").is_file()

        # A new user: the folders are made for the user alone, the start line names them.
        assert f"Quillory 启动 | base_dir={config} | variants=0 | dicts=0" in program.log_text()
        for folder in (config, state):
            assert folder.stat().st_mode & 0o777 == 0o700
        assert program.saved_config()["all_dicts"] == []
        assert printed_by_libraries(program.stderr_text()) == []

        # GTK's file chooser prints a critical of its own at the first key typed into it here,
        # where no window manager gives it the focus: the dialog's part is left out below.
        chosen = program.dict_paths[0]
        driver = program.driver
        driver.find_element(By.CSS_SELECTOR, ".menu-btn").click()
        driver.find_element(By.XPATH, "//div[@class='dropdown-item' and text()='打开文件']").click()
        box = wait_for_dialog(program)
        choose_in_dialog(program, box, chosen, lambda: [d["id"] for d in program.saved_config()["all_dicts"]] == [chosen])
        assert "导入词典: English Dict (3 条)" in program.log_text()
        before_restart = len(program.stderr_text())

        program.restart()
        driver = program.driver
        assert program.saved_config()["all_dicts"] == [{"id": chosen, "name": "English Dict"}]
        open_group_view(driver)
        assert names(driver, "groupDictsList") == ["English Dict"]
        driver.find_element(By.CSS_SELECTOR, ".btn-back").click()
        show_entry_of(driver, "word1")              # the search runs on the pool
        with program.frame(lambda f: "entry" in (f.get_attribute("src") or "")):
            assert driver.find_element(By.TAG_NAME, "p").text == "word 1"
        program.screenshot("installed-after-restart")

        # Nothing was written beside the executable, and only the user's files went home.
        assert sorted(os.listdir(prefix / "bin")) == ["quillory"]
        assert sorted(os.listdir(config)) == ["dict_groups.json"]
        assert sorted(os.listdir(state)) == ["quillory.log"]
        # A start, a search and an entry print nothing but our log's lines.
        assert printed_by_libraries(program.stderr_text()[before_restart:]) == []
        assert "TBB" not in program.stderr_text()
