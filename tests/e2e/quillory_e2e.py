"""Helpers of the end-to-end tests: the real program in a folder of its own, driven through
WebKitGTK's WebDriver (WebKitWebDriver) by Selenium, under Xvfb.

    with Program("search", dicts=[FixtureDict("a.mdx", [("apple", "<b>apple</b>")])]) as app:
        app.invoke("get_protocol_base")          # a command through ShellIpc
        app.press_keys("apple", Keys.ENTER)      # real key presses into the page
        with app.frame(lambda f: "entry" in f.get_attribute("src")):
            ...
        app.screenshot("entries")                # kept under <build>/e2e-output/screenshots/

Each Program gets its own folder under <build>/e2e-output/runs/ holding a link to the
executable, its own dict_groups.json (so the program keeps its files there, beside its
executable, as a portable copy does), the fixture dictionaries (written by the write_dicts tool)
and its own XDG folders, so runs share no state. The program is started through a small launcher
that records its standard error and its exit code. InstalledProgram runs the copy that
`cmake --install` puts into a prefix instead. Nothing under <build>/e2e-output is committed.
"""

import hashlib
import json
import os
import shutil
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Iterable, Optional, Sequence

from selenium import webdriver
from selenium.common.exceptions import JavascriptException, WebDriverException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.support.ui import WebDriverWait

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("QUILLORY_BUILD_DIR", REPO / "build")).resolve()
OUTPUT = BUILD / "e2e-output"
SCREENSHOTS = OUTPUT / "screenshots"
DRIVER = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"
PAGE_ORIGIN = "quillory://localhost"
DEFAULT_GROUP = "默认分组"
READY_TIMEOUT = 30

# A fixed 1-pixel element whose alpha flips between two values that both round to nothing.
REPAINT_START = """
const doc = document;
if (!window.__e2eRepaint) {
  const dot = doc.createElement('div');
  dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
  (doc.body || doc.documentElement).appendChild(dot);
  let flip = false;
  const step = () => {
    flip = !flip;
    dot.style.background = flip ? 'rgba(128,128,128,0.01)' : 'rgba(128,128,128,0.02)';
    window.__e2eRepaint.frame = requestAnimationFrame(step);
  };
  window.__e2eRepaint = {dot, frame: requestAnimationFrame(step)};
}
"""
REPAINT_STOP = """
if (window.__e2eRepaint) {
  cancelAnimationFrame(window.__e2eRepaint.frame);
  window.__e2eRepaint.dot.remove();
  delete window.__e2eRepaint;
}
"""

# The user's files whose presence beside the executable makes a portable copy.
PORTABLE_FILES = ("dict_groups.json", "quillory.json", "variants.json", "custom.css")

# Programs started and not yet quit, and (program, screenshots) of programs that a failing test
# quit on its way out, for the failure report of conftest.py.
running: list = []
failed: list = []


@dataclass
class FixtureDict:
    """A dictionary for write_dicts: entries are (headword, record HTML) pairs; resources are
    {"path": ..., "text": ...} or {"path": ..., "hex": ...} objects stored in its .mdd;
    cut_short cuts the .mdx halfway through its last record block; generate ({"count",
    "prefix", "record"}) adds count entries keyed prefix + a seven-digit number, each record
    the template with {} standing for its key."""
    file: str
    entries: Sequence = ()
    engine: int = 2
    encoding: Optional[str] = None
    title: str = ""
    stylesheet: str = ""
    resources: Sequence = ()
    description: str = ""
    cut_short: bool = False
    generate: Optional[dict] = None

    def spec(self) -> dict:
        spec = {"file": self.file, "engine": self.engine, "title": self.title,
                "description": self.description, "stylesheet": self.stylesheet, "entries": [list(e) for e in self.entries],
                "resources": list(self.resources), "cut_short": self.cut_short}
        if self.generate:
            spec["generate"] = dict(self.generate)
        if self.encoding:
            spec["encoding"] = self.encoding
        return spec


def dictionary_origin(dict_id: str) -> str:
    """The origin of a dictionary's entry pages and resources: its host is the first 128 bits of
    the SHA-256 digest of the dictionary id, in lower-case hex."""
    return "mdx://" + hashlib.sha256(dict_id.encode("utf-8")).hexdigest()[:32]


class CommandRejected(Exception):
    """A command call of the page that the shell or the dispatcher rejected."""


class Program:
    """One run of the program. `executable` is "quillory" (the program with pages/) or
    "quillory-probe" (the same program serving the shell's probe pages). `dicts` are written
    into <folder>/dicts; `broken` names files written there with bytes no reader accepts.
    The configuration puts every dictionary, in order (dicts, then broken), into all_dicts and
    into the current group "默认分组"; `config` replaces it (a dict, or a function of the
    list of dictionary paths returning one; False writes none). `files` are extra files beside
    the executable (name -> text), e.g. custom.css or variants.json. `prepare`, when given, is
    called with the folder last, before the program starts (to run another fixture tool there,
    say `build/write_page_dicts`, with config=False). `home` gives the run a home folder of its
    own, <folder>/home, where what the program or WebKit writes to ~ lands."""

    def __init__(self, name: str, executable: str = "quillory", dicts: Iterable[FixtureDict] = (),
                 broken: Iterable[str] = (), config=None, files: Optional[dict] = None,
                 prepare: Optional[Callable[[Path], None]] = None, home: bool = False):
        self.name = name
        self.executable = executable
        self.dicts = list(dicts)
        self.broken = list(broken)
        self.config = config
        self.files = dict(files or {})
        self.prepare = prepare
        self.folder = OUTPUT / "runs" / name
        self.home = self.folder / "home" if home else None
        self.driver: Optional[webdriver.Remote] = None
        self.dict_paths: list = []
        # The driver of a session made by reconnect, whose window the test has to close.
        self.reconnected_service = None

    # --- start and stop -------------------------------------------------------------------

    def __enter__(self) -> "Program":
        return self.start()

    def __exit__(self, exc_type, exc, trace) -> None:
        if exc_type is not None:
            # The test failed inside `with`: keep what the failure report needs before the
            # window goes.
            failed.append((self, self.keep_failure_screenshots("failure")))
        self.quit()

    def keep_failure_screenshots(self, name: str) -> list:
        kept = []
        try:
            if self.driver is not None:
                kept.append(self.screenshot(name))
        except Exception as error:  # the window may be gone: keep what can be kept
            kept.append(f"(no page screenshot: {error})")
        try:
            kept.append(self.screen_screenshot(name + "-screen"))
        except Exception as error:
            kept.append(f"(no screen screenshot: {error})")
        return kept

    def start(self) -> "Program":
        if self.folder.exists():
            shutil.rmtree(self.folder)
        (self.folder / "dicts").mkdir(parents=True)
        self._place_executable()
        self.dict_paths = self._write_dicts()
        self._write_config()
        for name, text in self.files.items():
            (self.folder / name).write_text(text, encoding="utf-8")
        if self.prepare is not None:
            self.prepare(self.folder)
        return self._launch()

    def restart(self) -> "Program":
        """Quits and starts the program again in the same folder, with everything it kept."""
        self.quit()
        (self.folder / "exit-code").unlink(missing_ok=True)
        return self._launch()

    def _launch(self) -> "Program":
        # The driver starts the program; it inherits the driver's environment.
        env = {
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "XDG_CACHE_HOME": str(self.folder / "xdg" / "cache"),
            "XDG_DATA_HOME": str(self.folder / "xdg" / "data"),
            "XDG_CONFIG_HOME": str(self.folder / "xdg" / "config"),
            "XDG_STATE_HOME": str(self.folder / "xdg" / "state"),
            "GTK_A11Y": "none",
            "GSETTINGS_BACKEND": "memory",  # no dconf (and no D-Bus) under the tests
            "NO_AT_BRIDGE": "1",
        }
        os.environ.update(env)
        options = webdriver.WebKitGTKOptions()
        options.binary_location = str(self.folder / "launch")
        options.add_argument("--automation")
        options.set_capability("browserName", "Quillory")
        running.append(self)
        self.driver = webdriver.WebKitGTK(executable_path=DRIVER, options=options,
                                          service_log_path=str(self.folder / "webdriver.log"))
        self.wait_ready()
        return self

    def _place_executable(self) -> None:
        source = BUILD / self.executable
        target = self.folder / self.executable
        try:
            os.link(source, target)
        except OSError:
            shutil.copy2(source, target)
        launcher = self.folder / "launch"
        launcher.write_text(
            "#!/bin/sh\n"
            "# Runs the program beside this launcher, keeping its standard error and exit code.\n"
            'dir=$(dirname "$0")\n'
            + ('export HOME="$dir/home"\n' if self.home is not None else "") +
            f'"$dir/{self.executable}" "$@" 2>>"$dir/stderr.log"\n'
            'echo $? >"$dir/exit-code"\n')
        launcher.chmod(0o755)
        if self.home is not None:
            self.home.mkdir(exist_ok=True)

    def _write_dicts(self) -> list:
        dict_dir = self.folder / "dicts"
        paths = []
        if self.dicts:
            spec_file = self.folder / "dicts.json"
            spec_file.write_text(json.dumps({"dir": str(dict_dir), "dicts": [d.spec() for d in self.dicts]}),
                                 encoding="utf-8")
            subprocess.run([str(BUILD / "write_dicts"), str(spec_file)], check=True, capture_output=True)
            paths += [str(dict_dir / d.file) for d in self.dicts]
        for name in self.broken:
            (dict_dir / name).write_bytes(b"\x00\x00\x00\x10not a dictionary at all")
            paths.append(str(dict_dir / name))
        return paths

    def _write_config(self) -> None:
        if callable(self.config):
            config = self.config(self.dict_paths)
        elif self.config is not None:
            config = self.config
        else:
            config = {
                "all_dicts": [{"id": p, "name": Path(p).stem} for p in self.dict_paths],
                "groups": {DEFAULT_GROUP: list(self.dict_paths)},
                "current_group": DEFAULT_GROUP,
                "excluded": [],
            }
        if config is not False:
            (self.folder / "dict_groups.json").write_text(json.dumps(config, ensure_ascii=False),
                                                           encoding="utf-8")

    def wait_ready(self, timeout: float = READY_TIMEOUT) -> None:
        """Waits for the program's own page (a new session does not navigate) to finish loading."""
        def ready(driver):
            try:
                return driver.execute_script(
                    "return location.href.startsWith(arguments[0]) && document.readyState === 'complete'",
                    PAGE_ORIGIN + "/")
            except JavascriptException:
                return False
        WebDriverWait(self.driver, timeout).until(ready)

    def reload_page(self):
        """Loads the main page again (the backend keeps its state) and waits for it; the driver."""
        self.driver.refresh()
        self.wait_ready()
        return self.driver

    def reconnect(self) -> "Program":
        """A new session with the running program, once its web process was replaced: WebKit's
        driver ends a session whose page crashed or hung. The new driver reaches the program
        through the inspector server the first one gave it (WEBKIT_INSPECTOR_SERVER)."""
        environment = (Path("/proc") / str(self.pid()) / "environ").read_bytes().split(b"\0")
        server = next(e.split(b"=", 1)[1].decode() for e in environment if e.startswith(b"WEBKIT_INSPECTOR_SERVER="))
        if self.driver is not None:
            try:
                self.driver.quit()  # the session is gone already; this stops its driver
            except WebDriverException:
                pass
        from selenium.webdriver.webkitgtk.service import Service
        self.reconnected_service = Service(DRIVER, log_path=str(self.folder / "webdriver-reconnected.log"),
                                           service_args=[f"--target={server}"])
        self.reconnected_service.start()
        options = webdriver.WebKitGTKOptions()
        options.set_capability("browserName", "Quillory")
        self.driver = webdriver.Remote(command_executor=self.reconnected_service.service_url, options=options)
        self.wait_ready()
        return self

    def close_reconnected_window(self) -> None:
        """A reconnected session did not start the program: closing the window ends it. When
        that session is gone too (its page crashed or hung again), the program is ended."""
        try:
            self.driver.close()
        except WebDriverException:
            try:
                os.kill(self.pid(), 15)
            except (AssertionError, OSError):  # ended meanwhile
                pass

    def quit(self, timeout: float = 30) -> Optional[int]:
        """Ends the session, which closes the window; returns the program's exit code."""
        if self.driver is not None:
            try:
                if self.reconnected_service is not None:
                    self.close_reconnected_window()
                self.driver.quit()
            finally:
                self.driver = None
                if self.reconnected_service is not None:
                    self.reconnected_service.stop()
                    self.reconnected_service = None
        if self in running:
            running.remove(self)
        return self.exit_code(timeout)

    def exit_code(self, timeout: float = 30) -> Optional[int]:
        """The program's exit code once it has ended, or None when it is still running after
        `timeout` seconds."""
        path = self.folder / "exit-code"
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if path.exists() and path.read_text().strip():
                return int(path.read_text().strip())
            time.sleep(0.05)  # polling a file the launcher writes once
        return None

    # --- the page -------------------------------------------------------------------------

    def script(self, source: str, *args):
        return self.driver.execute_script(source, *args)

    def async_script(self, source: str, *args):
        """Runs source with `done` bound to the completion callback."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];\n" + source, *args)

    def invoke(self, command: str, args: Optional[dict] = None):
        """Calls a command through ShellIpc.core.invoke; raises CommandRejected with the
        rejection's message."""
        answer = self.async_script(
            "ShellIpc.core.invoke(arguments[0], arguments[1]).then("
            "  (value) => done({ok: true, value}),"
            "  (error) => done({ok: false, message: String(error && error.message)}));",
            command, {} if args is None else args)
        if not answer["ok"]:
            raise CommandRejected(answer["message"])
        return answer["value"]

    def wait_until(self, predicate: Callable[[], object], timeout: float = 20, message: str = ""):
        """Polls predicate (through the driver's wait) until it returns a true value."""
        return WebDriverWait(self.driver, timeout, poll_frequency=0.1).until(lambda _: predicate(), message)

    def press_keys(self, *keys) -> None:
        """Real key presses into the focused element of the page (WebDriver actions)."""
        ActionChains(self.driver).send_keys(*keys).perform()

    def frames(self) -> list:
        return self.driver.find_elements("css selector", "iframe")

    def frame(self, choose: Callable = lambda element: True):
        """A context that switches into the first iframe element `choose` accepts and back to
        the top frame afterwards."""
        program = self

        class _Frame:
            def __enter__(self_inner):
                for element in program.frames():
                    if choose(element):
                        program.driver.switch_to.frame(element)
                        return element
                raise AssertionError("no such frame")

            def __exit__(self_inner, *exc):
                program.driver.switch_to.default_content()
        return _Frame()

    # --- outside the page -----------------------------------------------------------------

    def screenshot(self, name: str, element=None) -> Path:
        """The webview's viewport (or one element of it) as a PNG, kept under
        <build>/e2e-output/screenshots/."""
        path = screenshot_path(self.name, name)
        with self.repainting():
            if element is None:
                self.driver.get_screenshot_as_file(str(path))
            else:
                element.screenshot(str(path))
        return path

    def repainting(self):
        """A context during which the page repaints one invisible pixel every frame. WebKit
        answers a screenshot after its next presentation update, which a page that does not
        change never has: without this, a screenshot of a still page never returns."""
        program = self

        class _Repainting:
            def __enter__(self_inner):
                program.script(REPAINT_START)

            def __exit__(self_inner, *exc):
                if program.driver is not None:
                    try:
                        program.script(REPAINT_STOP)
                    except Exception:  # the page may have gone with the test's failure
                        pass
        return _Repainting()

    def screen_screenshot(self, name: str) -> Path:
        """The whole X screen (native dialogs included) as a PNG."""
        return take_screen_screenshot(screenshot_path(self.name, name))

    def config_folder(self) -> Path:
        """Where the program keeps dict_groups.json: beside its executable when the folder holds
        one of the user's files (every run but one with config=False and no such file), else the
        XDG configuration folder."""
        if any((self.folder / name).exists() for name in PORTABLE_FILES):
            return self.folder
        return self.folder / "xdg" / "config" / "quillory"

    def state_folder(self) -> Path:
        """Where the program keeps quillory.log."""
        if self.config_folder() == self.folder:
            return self.folder
        return self.folder / "xdg" / "state" / "quillory"

    def log_text(self) -> str:
        return read_text(self.state_folder() / "quillory.log")

    def saved_config(self) -> dict:
        """dict_groups.json as the program last wrote it (it replaces the file whole)."""
        return json.loads((self.config_folder() / "dict_groups.json").read_text(encoding="utf-8"))

    def stderr_text(self) -> str:
        return read_text(self.folder / "stderr.log")

    def pid(self) -> int:
        """The program's process id (the launcher's child)."""
        executable = str(self.folder / self.executable)
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    if os.readlink(entry / "exe") == executable:
                        return int(entry.name)
                except OSError:  # gone, or not ours to read
                    continue
        raise AssertionError(f"{executable} is not running")

    def web_processes(self) -> list:
        """The process ids of the program's WebKit web processes (children named WebKitWebProcess)."""
        parent = self.pid()
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            # pid (comm) state ppid ...: the name may hold blanks, so split after its ")".
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            if ppid == parent and name.startswith("WebKitWebProces"):
                found.append(int(entry.name))
        return found

    def report(self) -> str:
        """Everything a failed test prints about this run."""
        parts = [f"== program {self.name} in {self.folder}"]
        for title, path in (("quillory.log", self.state_folder() / "quillory.log"),
                            ("standard error", self.folder / "stderr.log"),
                            ("webdriver log", self.folder / "webdriver.log"),
                            ("exit code", self.folder / "exit-code")):
            parts.append(f"-- {title}\n{read_text(path)}")
        return "\n".join(parts)


class InstalledProgram(Program):
    """The program as `cmake --install` puts it into <folder>/prefix, run from there by an
    ordinary user who cannot write beside it: as root, the user nobody (file modes do not stop
    root); otherwise the prefix is made read-only. The user has a home of its own
    (<folder>/home) and no XDG variables, so the program keeps its files in ~/.config/quillory
    and ~/.local/state/quillory. No configuration is written beforehand (a new user)."""

    USER = 65534  # nobody

    def __init__(self, name: str, dicts: Iterable[FixtureDict] = ()):
        super().__init__(name, dicts=dicts, config=False)
        self.prefix = self.folder / "prefix"
        self.home = self.folder / "home"

    def start(self) -> "Program":
        # A read-only prefix left by an earlier run must become removable again.
        if self.prefix.exists():
            for folder, _, _ in os.walk(self.prefix):
                os.chmod(folder, 0o755)
        return super().start()

    def config_folder(self) -> Path:
        return self.home / ".config" / "quillory"

    def state_folder(self) -> Path:
        return self.home / ".local" / "state" / "quillory"

    def _place_executable(self) -> None:
        subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(self.prefix)],
                       check=True, capture_output=True)
        self.home.mkdir()
        as_root = os.geteuid() == 0
        if as_root:
            os.chown(self.home, self.USER, self.USER)
        else:
            for folder, _, _ in os.walk(self.prefix):
                os.chmod(folder, 0o555)
        launcher = self.folder / "launch"
        launcher.write_text(
            "#!/bin/sh\n"
            "# Runs the installed program as an ordinary user with a home of its own, keeping its\n"
            "# standard error and exit code.\n"
            'dir=$(dirname "$0")\n'
            "drop=\n"
            'if [ "$(id -u)" = 0 ]; then\n'
            "  # The X server's cookie, readable by the user too.\n"
            '  if [ -n "$XAUTHORITY" ]; then\n'
            f'    cp "$XAUTHORITY" "$dir/xauthority" && chown {self.USER} "$dir/xauthority"\n'
            '    export XAUTHORITY="$dir/xauthority"\n'
            "  fi\n"
            f'  drop="setpriv --reuid={self.USER} --regid={self.USER} --clear-groups"\n'
            "fi\n"
            'HOME="$dir/home" $drop env -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME \\\n'
            '  "$dir/prefix/bin/quillory" "$@" 2>>"$dir/stderr.log"\n'
            'echo $? >"$dir/exit-code"\n')
        launcher.chmod(0o755)


def read_text(path: Path) -> str:
    try:
        return path.read_text(encoding="utf-8", errors="replace")
    except OSError:
        return "(none)"


def screenshot_path(run: str, name: str) -> Path:
    folder = SCREENSHOTS / run
    folder.mkdir(parents=True, exist_ok=True)
    return folder / f"{name}.png"


def take_screen_screenshot(path: Path) -> Path:
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk
    root = Gdk.get_default_root_window()
    pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    pixbuf.savev(str(path), "png", [], [])
    return path


# --- X windows (for what WebDriver cannot reach: native dialogs, window placement) -------

def xdotool(*args: str) -> str:
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True).stdout


def visible_windows(title: str) -> list:
    try:
        return xdotool("search", "--onlyvisible", "--name", f"^{title}$").split()
    except subprocess.CalledProcessError:  # no match
        return []


def window_geometry(window: str) -> dict:
    """{"X", "Y", "WIDTH", "HEIGHT"} of an X window."""
    values = {}
    for line in xdotool("getwindowgeometry", "--shell", window).splitlines():
        key, _, value = line.partition("=")
        values[key] = int(value) if value.lstrip("-").isdigit() else value
    return values


def x_key(*keys: str) -> None:
    """Real X key presses (XTest) into the window that has the keyboard focus."""
    xdotool("key", "--clearmodifiers", *keys)


def open_dialogs(title: str = "Quillory") -> list:
    """The native dialog windows with that title shown beside the main window."""
    return [w for w in visible_windows(title) if window_geometry(w)["WIDTH"] != 1280]


def wait_for_dialog(program: Program, title: str = "Quillory", timeout: float = 20) -> str:
    """The native dialog window with that title beside the main window, given the keyboard
    focus."""
    program.wait_until(lambda: len(open_dialogs(title)) == 1, timeout=timeout, message="no dialog shown")
    box = open_dialogs(title)[0]
    # Without a window manager nobody gives the new window the keyboard focus: do what one would.
    xdotool("windowfocus", "--sync", box)
    return box


def choose_in_dialog(program: Program, box: str, path: str, done: Callable[[], object]) -> None:
    """Types path into the open-file or folder dialog's location field and presses Return until
    done() holds: the field completes the path in the background and takes Return only once it
    has."""
    x_key("ctrl+l")
    xdotool("type", "--delay", "5", path)

    def chosen():
        if done():
            return True
        if box in visible_windows("Quillory"):
            x_key("Return")
        return False
    program.wait_until(chosen, message=f"{path} was not imported")
    program.wait_until(lambda: box not in visible_windows("Quillory"), message="the dialog stays open")


def wait_dialog_closed(program: Program, box: str) -> None:
    program.wait_until(lambda: box not in visible_windows("Quillory"), message="the dialog stays open")
