"""A stand-in for the user's default browser and mail program: a run's XDG data folder names a
small script as the default program for http, https and mailto, and the script notes every
address it is handed in the run's opened.txt."""

DESKTOP_ENTRY = """[Desktop Entry]
Type=Application
Name=Test browser
Exec={browser} %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;
NoDisplay=true
"""
DEFAULTS = """[Default Applications]
x-scheme-handler/http=quillory-test-browser.desktop
x-scheme-handler/https=quillory-test-browser.desktop
x-scheme-handler/mailto=quillory-test-browser.desktop
"""


def install_test_browser(folder):
    """The run's default program for web and mail addresses: it notes its argument in opened.txt."""
    browser = folder / "test-browser"
    browser.write_text('#!/bin/sh\nprintf \'%s\\n\' "$1" >>"$(dirname "$0")/opened.txt"\n')
    browser.chmod(0o755)
    applications = folder / "xdg" / "data" / "applications"
    applications.mkdir(parents=True)
    (applications / "quillory-test-browser.desktop").write_text(DESKTOP_ENTRY.format(browser=browser))
    (applications / "mimeapps.list").write_text(DEFAULTS)


def opened(program):
    path = program.folder / "opened.txt"
    return path.read_text().split() if path.exists() else []
