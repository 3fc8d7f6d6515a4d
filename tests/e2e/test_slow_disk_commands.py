"""Commands that open a dictionary on a disk that does not answer: adding it to a group and
restoring an excluded one, with the dictionary in a folder whose every read waits 8 seconds
(stalled_folder.py, a FUSE file system). The window goes on answering all the while; each
command answers once the file has been read, as if the disk had been quick.
"""
import json
import subprocess
import sys
import time
from pathlib import Path

import pytest

from quillory_e2e import BUILD, DEFAULT_GROUP, OUTPUT, FixtureDict, Program

STALL_S = 8
HERE = Path(__file__).resolve().parent


def stalled_prepare(mounts):
    """prepare for Program: writes slow.mdx and gone.mdx into <run>/backing and shows that folder,
    stalled, at <run>/stalled."""
    def prepare(folder):
        backing, mount = folder / "backing", folder / "stalled"
        backing.mkdir()
        mount.mkdir()
        spec = folder / "backing.json"
        spec.write_text(json.dumps({"dir": str(backing), "dicts": [
            FixtureDict("slow.mdx", [("slow", "<p>慢</p>")]).spec(),
            FixtureDict("gone.mdx", [("gone", "<p>排除</p>")]).spec()]}), encoding="utf-8")
        subprocess.run([str(BUILD / "write_dicts"), str(spec)], check=True, capture_output=True)
        server = subprocess.Popen([sys.executable, str(HERE / "stalled_folder.py"), str(backing), str(mount), str(STALL_S)],
                                  stderr=subprocess.PIPE)
        mounts.append((server, mount))
        deadline = time.monotonic() + 10
        while not mount.is_mount():
            assert server.poll() is None, server.stderr.read().decode()
            assert time.monotonic() < deadline, "the stalled folder was not mounted"
            time.sleep(0.05)
    return prepare


def unmount(mounts):
    for server, mount in mounts:
        subprocess.run(["fusermount3", "-u", str(mount)], capture_output=True)
        if mount.is_mount():
            subprocess.run(["umount", "-l", str(mount)], capture_output=True)
        server.wait(timeout=10)


@pytest.fixture
def program():
    mounts = []
    name = "slow-disk"

    def config(paths):
        [quick] = paths
        stalled = OUTPUT / "runs" / name / "stalled"
        slow, gone = str(stalled / "slow.mdx"), str(stalled / "gone.mdx")
        return {"all_dicts": [{"id": p, "name": Path(p).stem} for p in (quick, slow, gone)],
                "groups": {DEFAULT_GROUP: [quick]}, "current_group": DEFAULT_GROUP, "excluded": [gone]}
    try:
        with Program(name, dicts=[FixtureDict("quick.mdx", [("quick", "<p>快</p>")])], config=config,
                     prepare=stalled_prepare(mounts)) as running:
            yield running
    finally:
        unmount(mounts)


def answered_while_the_window_answers(app, command, dict_id):
    """Calls the command as the page does and, until it answers, asks the window for something
    else again and again. [the answer, seconds until it came, the slowest other answer]."""
    start = time.monotonic()
    app.script("window.__answer = undefined; deskhost.api[arguments[0]](arguments[1])"
               ".then(r => { window.__answer = JSON.stringify(r); }, e => { window.__answer = 'failed: ' + e; });",
               command, dict_id)
    waits = [time.monotonic() - start]  # the page's own call answered too, before its answer came
    while True:
        asked = time.monotonic()
        assert app.invoke("get_protocol_base") == "mdx://localhost"
        waits.append(time.monotonic() - asked)
        answer = app.script("return window.__answer")
        if answer is not None:
            print("waits (ms):", sorted(round(w * 1000) for w in waits)[-8:], "median", round(sorted(waits)[len(waits) // 2] * 1000))
            return json.loads(answer), time.monotonic() - start, max(waits)
        assert time.monotonic() - start < 120, f"{command} never answered"
        time.sleep(0.05)


@pytest.mark.parametrize("command, file, answer", [
    ("add_dict_to_group", "slow.mdx", {"ok": True}),
    ("reload_excluded_dict", "gone.mdx", None),
])
def test_a_command_reading_a_stalled_disk_leaves_the_window_answering(program, command, file, answer):
    dict_id = str(program.folder / "stalled" / file)
    got, took, slowest = answered_while_the_window_answers(program, command, dict_id)
    print(f"{command}: answered after {took:.1f} s; the window's slowest answer meanwhile {slowest * 1000:.0f} ms")
    assert got == answer
    assert took >= STALL_S  # after the stall, not before the file was read
    assert slowest < 1.0, f"the window stopped answering for {slowest:.1f} s"
    saved = program.saved_config()
    if command == "add_dict_to_group":
        assert saved["groups"][DEFAULT_GROUP] == [program.dict_paths[0], dict_id]
    else:
        assert saved["excluded"] == []
    assert "失败" not in program.log_text(), program.log_text()
