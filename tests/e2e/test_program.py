"""The real program with its own pages: the window opens on dist/index.html with ShellIpc and
ends cleanly when it closes. The pages' own behaviour is tested beside this file by their tests."""

from quillory_e2e import FixtureDict, Program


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
