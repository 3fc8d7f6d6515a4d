"""The real program with its own pages: the window opens on pages/index.html with ShellIpc and
ends cleanly when it closes; the mdx scheme's static route answers the main page's script and
sheet, each the files index.html loads joined in its order; a configuration that start-up cannot keep whole is kept as a copy
that the error dialog names, and its message quotes only a piece of the file; copies dated after
now (a clock once set wrong) are the first to make room for new ones; a configuration
folder that cannot be made leaves the program working, saying that nothing will be saved. The
pages' own behaviour is tested beside this file by their tests."""

import json
import re
import time
from html.parser import HTMLParser

import pytest
from selenium.webdriver.common.by import By

from page_helpers import wait_for
from quillory_e2e import DEFAULT_GROUP, REPO, FixtureDict, Program, visible_windows, window_geometry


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


class PageLoads(HTMLParser):
    """The scripts and sheets a page loads, as its HTML names them, in document order."""

    def __init__(self, html):
        super().__init__()
        self.scripts, self.sheets = [], []
        self.feed(html)

    def handle_starttag(self, tag, attrs):
        named = dict(attrs)
        if tag == "script" and named.get("src"):
            self.scripts.append(named["src"])
        elif tag == "link" and "stylesheet" in (named.get("rel") or "").lower().split() and named.get("href"):
            self.sheets.append(named["href"])


def test_the_static_route_answers_the_main_pages_script_and_sheet_as_index_html_loads_them():
    pages = REPO / "pages"
    loads = PageLoads((pages / "index.html").read_text(encoding="utf-8"))
    # The bridge and the selection script it takes are no part of the page's own logic.
    own_scripts = [name for name in loads.scripts if name not in ("deskhost-bridge.js", "selection.js")]
    assert own_scripts[0] == "base.js" and len(own_scripts) > 1 and loads.sheets[0] == "base.css"

    def joined(names):
        return "".join((pages / name).read_text(encoding="utf-8") for name in names)
    expected = {
        "app.js": (200, "application/javascript; charset=utf-8", joined(own_scripts)),
        "style.css": (200, "text/css; charset=utf-8", joined(loads.sheets)),
        # The other names answer as they did.
        "entry.js": (200, "application/javascript; charset=utf-8", joined(["entry.js"])),
        "search.css": (200, "text/css; charset=utf-8", joined(["search.css"])),
        "index.html": (404, "text/plain; charset=utf-8", "未知静态资源"),
        "deskhost-bridge.js": (404, "text/plain; charset=utf-8", "未知静态资源"),
    }
    with Program("static-route", dicts=[FixtureDict("a.mdx", [("a", "<p>a</p>")])]) as program:
        answers = program.async_script(
            "const get = (name) => fetch('mdx://localhost/static/' + name).then(async (r) =>"
            "  [r.status, r.headers.get('content-type'), await r.text()]);"
            "Promise.all(arguments[0].map(get)).then(done, (e) => done(String(e)));",
            list(expected))
    assert isinstance(answers, list), answers
    for name, answer in zip(expected, answers):
        assert tuple(answer) == expected[name], name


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


def test_copies_dated_after_now_make_room_first_so_two_bad_starts_in_a_row_keep_both_copies():
    # A clock once set wrong left four copies dated in 2099; each of two starts in a row keeps a
    # file it cannot read as a copy: both copies of the user's real files stay.
    bogus = [f"dict_groups.json.209912{day:02d}-120000.bak" for day in (1, 2, 3, 4)]
    damaged = [b'{"all_dicts": [{"id": "/first', b'{"groups": {"second']

    def prepare(folder):
        for name in bogus:
            (folder / name).write_text("{}", encoding="utf-8")
        (folder / "dict_groups.json").write_bytes(damaged[0])

    def copies(folder):
        return {p.name: p.read_bytes() for p in folder.glob("dict_groups.json.*.bak")}
    with Program("future-dated-copies", config=False, prepare=prepare) as program:
        assert error_lines(program.driver)[0] == "配置文件读取失败"
        program.quit()
        (program.folder / "dict_groups.json").write_bytes(damaged[1])
        program.restart()
        assert error_lines(program.driver)[0] == "配置文件读取失败"

        kept = copies(program.folder)
        real = {name: data for name, data in kept.items() if name not in bogus}
        assert sorted(real.values()) == sorted(damaged), sorted(kept)
        # The one dated furthest ahead made room.
        assert sorted(name for name in kept if name in bogus) == bogus[:3]


def error_lines(driver):
    """The title and the messages of the error dialog, once it shows."""
    wait_for(driver, lambda d: d.find_element(By.ID, "errorModal").is_displayed(), "the error dialog")
    return (driver.find_element(By.ID, "errorModalTitle").text,
            [e.text.removeprefix("⚠ ") for e in driver.find_elements(By.CSS_SELECTOR, "#errorModalBody .error-entry")])


def test_a_string_left_open_over_megabytes_is_quoted_in_a_short_piece_and_the_page_keeps_working():
    written = {}

    def prepare(folder):
        # A path whose closing quote was lost: the rest of the file, 8 MB, is one string.
        written["bytes"] = b'{"all_dicts": [{"id": "/dicts/' + b"a" * (8 << 20)
        (folder / "dict_groups.json").write_bytes(written["bytes"])
    with Program("long-open-string", config=False, prepare=prepare) as program:
        driver = program.driver
        web_process = program.web_processes()
        title, [line] = error_lines(driver)
        assert title == "配置文件读取失败"
        quoted = "'\"/dicts/" + "a" * 92 + "…" + "a" * 100 + "'"
        assert line.startswith("dict_groups.json 解析失败：syntax error while parsing value - invalid string: "
                               "missing closing quote; last read: " + quoted + " at line 1 column "), line[:400]
        assert len(line) < 600
        named = re.search(r"原文件已备份为 (\S+\.bak)$", line)
        assert named and (program.folder / named.group(1).rsplit("/", 1)[-1]).read_bytes() == written["bytes"]
        # The log carries the same short message.
        assert "ERROR 配置文件读取失败: " + line + "\n" in program.log_text()
        assert len(program.log_text()) < 10_000
        program.screenshot("long-open-string")

        # Well past the time the shell gives a page that stops answering, the same page answers
        # and nothing asks the user to wait.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            assert program.script("return document.getElementById('errorModal').style.display") == "flex"
            assert program.web_processes() == web_process
            time.sleep(0.5)  # polling the page
        assert [w for w in visible_windows("Quillory") if window_geometry(w)["WIDTH"] != 1280] == []
        assert "shell: the web process" not in program.log_text()


def test_a_configuration_folder_that_cannot_be_made_leaves_the_program_working_and_saying_nothing_is_saved():
    def prepare(folder):
        # Files stand where the XDG folders of the configuration and of the log should be.
        (folder / "xdg").mkdir()
        for name in ("config", "state"):
            (folder / "xdg" / name).write_text("not a folder", encoding="utf-8")
    with Program("folders-not-made", config=False, prepare=prepare) as program:
        driver = program.driver
        config, state = program.folder / "xdg" / "config" / "quillory", program.folder / "xdg" / "state" / "quillory"
        title, [line] = error_lines(driver)
        assert title == "无法创建配置文件夹"
        assert line == (f"无法创建文件夹 {config}（Not a directory）和 {state}（Not a directory），已改用默认配置；"
                        "本次运行不会保存任何内容（配置不会写入，日志只输出到终端）")
        program.screenshot("folders-not-made")
        # The log went to the terminal, and the window shows the default library.
        assert f"] Quillory 启动 | base_dir={config} | variants=0 | dicts=0" in program.stderr_text()
        assert "] ERROR 无法创建配置文件夹: " + line in program.stderr_text()
        driver.find_element(By.CSS_SELECTOR, "#errorModal button").click()
        wait_for(driver, lambda d: not d.find_element(By.ID, "errorModal").is_displayed(), "the dialog closed")
        wait_for(driver, lambda d: [o.text for o in d.find_elements(By.CSS_SELECTOR, "#groupSelect option")]
                 == [DEFAULT_GROUP], "the default group")
        for name in ("config", "state"):
            assert (program.folder / "xdg" / name).read_text(encoding="utf-8") == "not a folder"
        assert sorted(p.name for p in program.folder.iterdir() if p.name.endswith(".json")) == []
    assert program.exit_code() == 0
