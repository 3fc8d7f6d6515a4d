"""pytest set-up of the end-to-end tests: a failed test prints the log, standard error and
WebDriver log of every program still running and keeps a screenshot of its page and of the
whole screen under <build>/e2e-output/screenshots/<run>/failure-<test>.png. The fixture `web`
is a local http server standing for the web."""

import shutil
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))

import quillory_e2e  # noqa: E402
from loopback_web import Web  # noqa: E402


@pytest.fixture(scope="module")
def web():
    """A local http server standing for the web (loopback_web.py), for one module's tests."""
    with Web() as server:
        yield server


def pytest_sessionstart(session):
    # Screenshots of this run only.
    shutil.rmtree(quillory_e2e.SCREENSHOTS, ignore_errors=True)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when != "call" or not report.failed:
        return
    reports = list(quillory_e2e.failed)
    quillory_e2e.failed.clear()
    for program in list(quillory_e2e.running):
        reports.append((program, program.keep_failure_screenshots(f"failure-{item.name}")))
    for program, kept in reports:
        report.sections.append((f"program {program.name}",
                                program.report() + "\n-- screenshots\n" + "\n".join(map(str, kept))))


def pytest_runtest_setup(item):
    quillory_e2e.failed.clear()
