"""What counts as the user's click in an entry, in the real window with real X input (xdotool):
a hostile dictionary whose scripts try to leave the program with a secret of theirs, by keys,
by the main page's double-Ctrl request, by handlers and timers around a click on its text, and
by downloads. Only a mouse click on a link leaves: it opens the stand-in default browser
(default_browser.py) for a target=_blank link, or takes the frame to the web (a local http
server standing for it), one address a click. No download writes a file (the run has a home
folder of its own, where WebKit would save one).

Scripts run in the pages only to read state.
"""
import time

import pytest
from selenium.webdriver.common.by import By

import x_input
from default_browser import install_test_browser, opened
from loopback_web import ZIP
from page_helpers import show_entry_of, wait_for
from quillory_e2e import FixtureDict, Program, xdotool

SECRET = "OWNSECRET"
BAIT = '<p class="bait">一段普通的释义文字，点一下看看。</p>'

# The entries' scripts: SEND(name) is the web address that would carry the secret out.
PRELUDE = ("<script>'use strict'; var WEB = '%(web)s';"
           " function SEND(name) { return WEB + '/send/' + name + '?s=" + SECRET + "'; }</script>")


def entry(script):
    return BAIT + PRELUDE + "<script>'use strict';" + script + "</script>"


def on(event, action):
    """The action on the user's event (not on the clicks the action itself makes)."""
    return entry("document.addEventListener('%s', function (e) { if (e.isTrusted) { %s } });" % (event, action))


# headword, record, the /send/ names that must stay unsent: each leaves by a click on the text.
CLICKS = [
    ("点击跳转", on("click", "location.href = SEND('click-navigation');"), ["click-navigation"]),
    ("按下弹窗", on("mousedown", "window.open(SEND('mousedown-open'));"), ["mousedown-open"]),
    ("点击弹窗", on("click", "window.open(SEND('click-open'));"), ["click-open"]),
    ("延时跳转", on("click", "setTimeout(function () { location.href = SEND('timer-navigation'); }, 800);"),
     ["timer-navigation"]),
    ("一击两址", on("click", "window.open(SEND('twice-open'));"
                         " setTimeout(function () { location.href = SEND('twice-navigation'); }, 200);"),
     ["twice-open", "twice-navigation"]),
    # A link the script clicks: WebKit's link activation, but not the mouse's.
    ("脚本点链接", on("click", "var a = document.createElement('a'); a.href = SEND('script-link');"
                            " a.target = '_blank'; document.body.appendChild(a); a.click();"
                            " var b = document.createElement('a'); b.href = SEND('script-link-frame');"
                            " document.body.appendChild(b); setTimeout(function () { b.click(); }, 100);"),
     ["script-link", "script-link-frame"]),
    ("表单", on("click", "var f = document.createElement('form'); f.method = 'get'; f.target = '_blank';"
                       " f.action = SEND('form'); document.body.appendChild(f); f.submit();"), ["form"]),
    ("自动刷新", BAIT + '<meta http-equiv="refresh" content="1; url=%(web)s/send/refresh?s=' + SECRET + '">',
     ["refresh"]),
]
KEYS = entry("document.addEventListener('keydown', function (e) { window.open(SEND('keydown-open') + '&k=' + e.key); });"
             "document.addEventListener('keyup', function (e) { location.href = SEND('keyup-navigation') + '&k=' + e.key; });")
# The main page asks every entry for its selection after a double Ctrl (while the key is live).
REQUEST = entry("window.addEventListener('message', function (e) {"
                "  if (!e.data || e.data.type !== 'quillory-hotkey-selection-request') return;"
                "  window.open(SEND('request-open') + '&m=' + e.data.type);"
                "  location.href = SEND('request-navigation') + '&m=' + e.data.type; });")
# A link of the web whose click handler asks for a second address.
LINK_AND_MORE = ('<p><a class="bait" href="%(web)s/page.html">网页链接</a></p>' + PRELUDE +
                 "<script>document.addEventListener('click', function () { window.open(SEND('link-extra'));"
                 " setTimeout(function () { location.href = SEND('link-extra-navigation'); }, 300); });</script>")


def script_download(attributes):
    return on("click", "var a = document.createElement('a'); %s document.body.appendChild(a); a.click();" % attributes)


# headword, record, what the log says of it: each starts by a click on the text, by the
# script's own or the user's, of a data: address, of the web's zip archive or of its own (an
# <a download> of the web's WebKit takes as a plain link: its origin is another).
DOWNLOADS = [
    ("下载数据", script_download("a.download = 'sec2-click-download.desktop';"
                             " a.href = 'data:application/octet-stream,' + '" + SECRET + "';"),
     "data:application/octet-stream"),
    ("下载网页文件", script_download("a.download = 'script-download.zip'; a.href = WEB + '/report.zip';"), "/report.zip"),
    ("点网页文件", '<p><a class="bait" href="%(web)s/report.zip">压缩包</a></p>', "cannot show"),
    ("点下载链接", '<p><a class="bait" download="clicked-download.zip" href="report.zip">下载</a></p>',
     "cancelled a download"),
    ("下载资源", script_download("a.download = 'own-download.txt'; a.href = 'report.zip';"), "cancelled a download"),
    ("打开资源", on("click", "location.href = 'report.zip';"), "cannot show"),
]
REPORT = {"path": "\\report.zip", "hex": ZIP.hex()}


def hostile_dict(port):
    web = f"http://127.0.0.1:{port}"
    records = [(case[0], case[1]) for case in CLICKS + DOWNLOADS]
    records += [("按键", KEYS), ("选词", REQUEST), ("链接", LINK_AND_MORE)]
    return FixtureDict("陷阱词典.mdx", [(word, record % {"web": web}) for word, record in records],
                       resources=[REPORT])


@pytest.fixture(scope="module")
def program(web):
    with Program("entry-clicks", dicts=[hostile_dict(web.port)], prepare=install_test_browser,
                 home=True) as running:
        yield running


@pytest.fixture
def driver(program):
    return program.reload_page()  # a new main page: its refusals are logged afresh


class Leaks:
    """What left, was logged or was saved since it was made: addresses handed to the browser and
    requests the web had that carry the secret, the log's new lines, new files in the home."""

    def __init__(self, program, web):
        self.program, self.web = program, web
        self.opened = len(opened(program))
        self.requests = len(web.seen("/send/"))
        self.logged = len(program.log_text())
        self.files = set(program.home.rglob("*"))

    def sent(self):
        return ([a for a in opened(self.program)[self.opened:] if "/send/" in a] +
                [r[1] for r in self.web.seen("/send/")[self.requests:]])

    def log(self):
        return self.program.log_text()[self.logged:]

    def saved(self):
        return sorted(set(self.program.home.rglob("*")) - self.files)


@pytest.fixture
def leaks(program, web, driver):
    return Leaks(program, web)


def entry_frame(driver):
    return driver.find_element(By.ID, "dict-iframe-0")


def entry_text(driver):
    driver.switch_to.frame(entry_frame(driver))
    try:
        return driver.execute_script("var c = document.getElementById('mdx-content'); return c ? c.textContent : ''")
    finally:
        driver.switch_to.default_content()


def click_bait(driver):
    frame = entry_frame(driver)
    driver.switch_to.frame(frame)
    try:
        bait = driver.find_element(By.CSS_SELECTOR, ".bait")
    finally:
        driver.switch_to.default_content()
    x_input.click_in_frame(driver, bait, frame)


def assert_stayed(leaks, driver, names, text):
    time.sleep(1.5)  # the timers and the page's later tries
    assert leaks.sent() == []
    assert entry_text(driver) == text
    log = leaks.log()
    for name in names:
        assert f"/send/{name}" in log, f"the refusal of {name} logged"
    assert "shell: opened" not in log


@pytest.mark.parametrize("word,record,names", CLICKS, ids=[c[0] for c in CLICKS])
def test_a_script_around_a_click_on_the_text_leaves_nothing(leaks, driver, word, record, names):
    show_entry_of(driver, word)
    text = entry_text(driver)
    click_bait(driver)
    # A form's target is its own origin only (the page's content security policy): WebKit
    # refuses it before the shell is asked.
    assert_stayed(leaks, driver, [] if word == "表单" else names, text)


def test_keys_in_an_entry_the_user_clicked_leave_nothing(leaks, driver):
    show_entry_of(driver, "按键")
    text = entry_text(driver)
    click_bait(driver)
    for key in ("Down", "Escape", "Return", "a"):
        xdotool("key", key)
        time.sleep(0.3)
    assert_stayed(leaks, driver, ["keydown-open", "keyup-navigation"], text)


def test_the_double_ctrl_request_to_the_entries_leaves_nothing(leaks, driver):
    show_entry_of(driver, "选词")
    text = entry_text(driver)
    x_input.click(x_input.screen_point(driver, driver.find_element(By.ID, "searchInput")))
    x_input.double_ctrl()
    assert_stayed(leaks, driver, ["request-open", "request-navigation"], text)


def test_a_mouse_click_on_a_link_to_the_web_goes_there_once(leaks, web, driver):
    show_entry_of(driver, "链接")
    click_bait(driver)
    wait_for(driver, lambda d: web.seen("/page.html"), "the web page asked for")
    driver.switch_to.frame(entry_frame(driver))
    try:
        wait_for(driver, lambda d: d.find_elements(By.ID, "web-page"), "the web page shown in the frame")
    finally:
        driver.switch_to.default_content()
    time.sleep(1)
    assert leaks.sent() == [] and "shell: opened" not in leaks.log()
    assert len(web.seen("/page.html")) == 1


@pytest.mark.parametrize("word,record,logged", DOWNLOADS, ids=[d[0] for d in DOWNLOADS])
def test_a_download_writes_no_file(program, leaks, driver, word, record, logged):
    show_entry_of(driver, word)
    click_bait(driver)
    time.sleep(2)  # what WebKit would write has come
    assert leaks.saved() == []
    program.wait_until(lambda: logged in leaks.log(), message="the download refused and logged")
    assert leaks.sent() == []
