"""The shell itself, driven in the probe program (the real program serving the probe pages of
probe_pages/ instead of pages/): window, ShellIpc, commands, events, the mdx scheme, the dialog
boxes, start-up loading errors, the channel's safety and the end of the process."""

import json

import pytest

from quillory_e2e import (CommandRejected, FixtureDict, Program, dictionary_origin, visible_windows,
                          wait_for_dialog, window_geometry, x_key, xdotool)

PROBE = "quillory-probe"

APPLE = FixtureDict("apple.mdx", [("apple", "<p>apple 苹果</p>"), ("banana", "<p>banana 香蕉</p>")],
                    title="Fruit")


@pytest.fixture(scope="module")
def probe():
    """One probe program for the tests that need no fresh state."""
    with Program("shell", executable=PROBE, dicts=[APPLE]) as program:
        yield program


def test_window_has_its_title_size_and_place(probe):
    assert probe.driver.title == "Quillory"
    size = probe.driver.get_window_size()
    assert (size["width"], size["height"]) == (1280, 820)
    windows = visible_windows("Quillory")
    assert len(windows) == 1
    geometry = window_geometry(windows[0])
    screen_width, screen_height = (int(n) for n in probe.script("return [screen.width, screen.height]"))
    # Centred on the screen at creation.
    assert abs(geometry["X"] * 2 + 1280 - screen_width) <= 2
    assert abs(geometry["Y"] * 2 + 820 - screen_height) <= 2
    probe.screenshot("window")


def test_window_cannot_be_made_smaller_than_its_minimum(probe):
    try:
        probe.driver.set_window_size(700, 400)
        size = probe.driver.get_window_size()
        assert size["width"] >= 960 and size["height"] >= 620
    finally:
        probe.driver.set_window_size(1280, 820)


def test_shell_ipc_is_there_before_the_first_page_script(probe):
    state = probe.script("return window.__probe")
    assert state["shellIpcAtFirstScript"] == "object"
    assert state["invokeAtFirstScript"] == "function"
    assert state["listenAtFirstScript"] == "function"
    assert state["alertReplaced"] and state["confirmReplaced"]
    # The token stays in the script's closure.
    assert probe.script("return Object.keys(ShellIpc).concat(Object.keys(ShellIpc.core),"
                        " Object.keys(ShellIpc.event))") == ["core", "event", "invoke", "listen", "unlisten", "emit"]
    assert probe.script("return 'token' in window || Object.isFrozen(ShellIpc) === false") is False
    # The main world reaches the shell only through ShellIpc: the message handler is not there.
    assert probe.script("return typeof (window.webkit && window.webkit.messageHandlers"
                        " && window.webkit.messageHandlers.quillory)") == "undefined"


def test_a_command_goes_round_the_channel(probe):
    assert probe.invoke("get_protocol_base") == "mdx://localhost"
    with pytest.raises(CommandRejected, match="not_a_command"):
        probe.invoke("not_a_command")
    # Names are exact.
    with pytest.raises(CommandRejected):
        probe.invoke("Get_protocol_base")


def test_the_shells_own_commands_are_checked_against_the_permissions(probe):
    with pytest.raises(CommandRejected, match="not allowed"):
        probe.invoke("shell:fs|read_file", {"path": "/etc/passwd"})


def test_listen_then_emit_reaches_the_listener(probe):
    received = probe.async_script(
        "const got = [];"
        "ShellIpc.event.listen('probe-ping', (e) => { got.push(e); if (got.length === 2) done(got); })"
        "  .then((id) => { window.__pingId = id;"
        "    return ShellIpc.event.emit('probe-ping', {n: 1, text: '词'})"
        "      .then(() => ShellIpc.event.emit('probe-ping', [2])); })"
        "  .catch((error) => done(String(error)));")
    assert [e["payload"] for e in received] == [{"n": 1, "text": "词"}, [2]]
    assert all(e["event"] == "probe-ping" for e in received)
    # After unlisten nothing is delivered.
    left = probe.async_script(
        "let calls = 0;"
        "ShellIpc.event.listen('probe-ping', () => { calls++; })"
        "  .then((id) => ShellIpc.event.unlisten(id))"
        "  .then(() => ShellIpc.event.emit('probe-ping', 3))"
        "  .then(() => ShellIpc.core.invoke('get_protocol_base'))"  # one more exchange
        "  .then(() => done(calls));")
    assert left == 0


def test_mdx_requests_are_answered_with_status_and_headers(probe):
    dict_id = probe.dict_paths[0]
    answers = probe.async_script(
        "const get = (url) => fetch(url).then(async (r) => ({status: r.status,"
        "  type: r.headers.get('content-type'), body: await r.text()}));"
        "Promise.all(arguments[0].map(get)).then(done, (e) => done(String(e)));",
        ["mdx://localhost/static/custom.css",
         "mdx://localhost/nowhere",
         entry_url(dict_id, "banana")])
    css, unknown, entry = answers
    # A cross-origin fetch succeeds only with Access-Control-Allow-Origin, which names the main
    # page, so these prove it too.
    assert css == {"status": 200, "type": "text/css; charset=utf-8",
                   "body": "/* 将 custom.css 放在 exe 同目录即可覆盖词典字体 */"}
    assert unknown == {"status": 404, "type": "text/plain; charset=utf-8", "body": "未知的 mdx 协议路径"}
    assert entry["status"] == 200 and entry["type"] == "text/html; charset=utf-8"
    assert "banana 香蕉" in entry["body"]


def test_alert_returns_at_once_and_confirm_answers_ok_and_cancel(probe):
    assert probe.script("return window.alert('提示 hello')") is None
    box = wait_for_dialog(probe)
    probe.screen_screenshot("alert")
    x_key("Return")
    probe.wait_until(lambda: box not in visible_windows("Quillory"), message="the alert stays open")

    for key, expected in (("Return", True), ("Escape", False)):
        probe.script("window.__answer = undefined;"
                     "window.confirm('删除这个分组？').then((ok) => { window.__answer = ok; });")
        wait_for_dialog(probe)
        probe.screen_screenshot(f"confirm-{key}")
        assert probe.script("return window.__answer") is None  # nothing answered yet
        x_key(key)
        probe.wait_until(lambda: probe.script("return window.__answer") is not None,
                         message=f"confirm not answered after {key}")
        assert probe.script("return window.__answer") is expected


def test_the_file_dialog_hands_the_chosen_file_to_the_import():
    empty = {"all_dicts": [], "groups": {"默认分组": []}, "current_group": "默认分组", "excluded": []}
    with Program("file-dialog", executable=PROBE, dicts=[APPLE], config=empty) as program:
        chosen = program.dict_paths[0]
        assert program.invoke("open_file") is None  # answered before the dialog closes
        box = wait_for_dialog(program)
        program.screen_screenshot("file-dialog")
        x_key("ctrl+l")  # the dialog's location field
        xdotool("type", "--delay", "5", chosen)
        program.screen_screenshot("file-dialog-typed")

        def imported():
            config = json.loads((program.folder / "dict_groups.json").read_text(encoding="utf-8"))
            if [d["id"] for d in config["all_dicts"]] == [chosen]:
                return True
            # The field completes the path in the background and takes Return only once it has:
            # press it again until the dialog answers.
            if box in visible_windows("Quillory"):
                x_key("Return")
            return False
        program.wait_until(imported, message="the chosen file was not imported")
        assert box not in visible_windows("Quillory")


def test_a_dictionary_that_fails_to_load_is_queued_as_a_pending_error():
    with Program("load-errors", executable=PROBE, dicts=[APPLE], broken=["broken.mdx"]) as program:
        errors = []

        def collected():
            errors.extend(program.invoke("get_pending_errors"))
            return errors
        program.wait_until(collected, message="no pending error")
        broken = program.dict_paths[1]
        assert len(errors) == 1
        title, message, level = errors[0]
        assert title == "词典加载失败" and level == "warning"
        assert message.startswith(broken + ": ")
        assert broken in message[len(broken) + 2:]  # the loader's own text names the file too
        assert "ERROR 词典加载失败: " + broken in program.log_text()


HOSTILE = FixtureDict("hostile.mdx", [("attack", """<p id="w">hostile entry</p>
<p><a id="escape" href="mdx://localhost/static/custom.css" target="_top">leave</a></p>
<script>
'use strict';
const report = (what, value) => parent.postMessage({probe: what, value}, '*');
report('shellIpc', typeof window.ShellIpc);
let topIpc;
try { topIpc = typeof top.ShellIpc; } catch (error) { topIpc = 'blocked'; }
report('topShellIpc', topIpc);
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillory;
report('handler', typeof handler);
const forged = JSON.stringify({token: 'f'.repeat(64), doc: 'x', cmd: 'get_protocol_base', args: {}});
const bare = JSON.stringify({cmd: 'get_protocol_base', args: {}});
const call = {cmd: 'get_protocol_base', args: {}};
const relayed = new Promise((resolve) => {
  // The shell's relay listens on the top window only; this window's own event goes nowhere.
  window.addEventListener('quillory-shell-answer', (e) => resolve('answered ' + e.detail));
  window.dispatchEvent(new CustomEvent('quillory-shell-call', {detail: JSON.stringify(Object.assign({id: 1}, call))}));
  setTimeout(() => resolve('no answer'), 500);
});
let toTop;
try { top.dispatchEvent(new CustomEvent('quillory-shell-call', {detail: '{"id":1,"cmd":"get_protocol_base"}'}));
      toTop = 'sent'; } catch (error) { toTop = 'blocked'; }
report('eventToTop', toTop);
Promise.all([forged, bare, call].map((message) =>
    handler ? handler.postMessage(message).then((v) => 'answered ' + v, (e) => 'refused ' + e)
            : Promise.resolve('no handler')).concat([relayed]))
  .then((outcomes) => {
    report('commands', outcomes);
    try { top.location.href = 'mdx://localhost/static/custom.css'; } catch (error) { }
    report('navigated', true);
  });
</script>""")])


def entry_url(dict_id, key, idx=-1):
    encoded = "".join(c if c.isascii() and c.isalnum() else "%%%02X" % ord(c) for c in dict_id)
    return f"{dictionary_origin(dict_id)}/entry/{encoded}?ifid=dict-iframe-0&idx={idx}&k={key}"


def test_an_entry_page_can_neither_call_commands_nor_navigate_the_top_frame():
    with Program("hostile-entry", executable=PROBE, dicts=[HOSTILE]) as program:
        program.script("const f = document.createElement('iframe'); f.src = arguments[0];"
                       "document.getElementById('frames').appendChild(f);",
                       entry_url(program.dict_paths[0], "attack"))

        def reports():
            return {m["data"]["probe"]: m["data"]["value"]
                    for m in program.script("return window.__probe.messages")
                    if isinstance(m["data"], dict) and "probe" in m["data"]}
        program.wait_until(lambda: "navigated" in reports(), message="the entry script did not run")
        seen = reports()
        assert seen["shellIpc"] == "undefined"
        assert seen["topShellIpc"] == "blocked"
        # The shell's message handler is not in the entry's reach at all, nor is the relay to it.
        assert seen["handler"] == "undefined"
        assert seen["eventToTop"] == "blocked"
        assert seen["commands"] == ["no handler"] * 3 + ["no answer"]
        assert "refused a message" not in program.stderr_text()

        # A user's click on a link of the entry that targets the top frame.
        with program.frame():
            assert program.driver.find_element("id", "w").text == "hostile entry"
            program.driver.find_element("id", "escape").click()
        program.wait_until(lambda: "refused to leave the page scheme" in program.stderr_text(),
                           message="the top navigation was not refused")
        # The same document is still there, on the page scheme, and still talks to the shell.
        assert program.script("return location.href") == "quillory://localhost/index.html"
        assert program.script("return 'navigated' in window.__probe.messages.reduce("
                              "(seen, m) => Object.assign(seen, {[m.data.probe]: 1}), {})")
        program.screenshot("hostile-entry")
        assert program.invoke("get_protocol_base") == "mdx://localhost"


# Each entry moves the top frame by script to its target, once loaded.
TOP_TARGETS = {
    "style": "quillory://localhost/style.css",        # a file of the page scheme (not the main page)
    "missing": "quillory://localhost/nowhere.html",   # a page the page scheme does not have
    "again": "quillory://localhost/index.html",       # the main page itself, reloaded by a frame
}
JUMPS = FixtureDict("jumps.mdx", [
    (key, f"<p>{key}</p><script>setTimeout(function () {{ top.location.href = '{target}'; }}, 100);</script>")
    for key, target in TOP_TARGETS.items()])


def test_no_frame_moves_the_top_frame_on_the_page_scheme_and_each_refusal_is_logged():
    with Program("top-frame", executable=PROBE, dicts=[JUMPS]) as program:
        for count, (key, target) in enumerate(TOP_TARGETS.items(), start=1):
            program.script("window.__same = arguments[0]; const f = document.createElement('iframe');"
                           "f.src = arguments[1]; document.getElementById('frames').appendChild(f);",
                           key, entry_url(program.dict_paths[0], key))
            program.wait_until(lambda: program.log_text().count("shell: refused a navigation to") == count,
                               message=f"the navigation to {target} was not refused")
            assert f'refused a navigation to "{target}": the top frame shows only the main page' in program.log_text()
            # The very same document, still talking to the shell.
            assert program.script("return [location.href, window.__same]") == ["quillory://localhost/index.html", key]
            assert program.invoke("get_protocol_base") == "mdx://localhost"
        program.screenshot("top-frame-kept")


def test_closing_the_window_ends_the_process_cleanly():
    program = Program("close", executable=PROBE, dicts=[APPLE]).start()
    assert program.quit() == 0
    assert "Segmentation" not in program.stderr_text()
