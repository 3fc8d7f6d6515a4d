#!/usr/bin/env python3
"""Tests of scripts/check-layers over small trees written for each case."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layers")

# A tree that keeps every rule: the ground floor (platform/text <- platform/os) includes only
# itself, each layer and each backend floor includes what lies below it (the library's layers
# the ground as well), the ui layers see the backend's face and what the face includes, tests see tests/ (and a
# folder's tests count apart from it), the program's floor sees everything below it, the ui
# layers included, and HTML samples in C++ strings are no JavaScript.
GOOD_TREE = {
    "platform/os/result.h": "",
    "platform/os/files.h": '#include "platform/os/result.h"\n#include <string>',
    "platform/os/files.cpp": ('#include <fcntl.h>\n#include <sys/stat.h>\n#include "platform/os/files.h"\n'
                              '#include "platform/text/utf8.h"'),
    "ui/hotkey/x11_key_hook.cpp": '#include <poll.h>\n#include <sys/eventfd.h>\n#include <unistd.h>',
    "app/core/log_test.cpp": '#include <unistd.h>\n#include "app/core/log.h"',
    "platform/text/utf8.h": "",
    "platform/text/utf8.cpp": '#include "platform/text/utf8.h"\n#include <cstring>',
    "mdx/utils/error.h": "",
    "mdx/utils/encoding.cpp": '#include "mdx/utils/error.h"\n#include "platform/text/utf8.h"',
    "mdx/utils/result.h": '#include "mdx/utils/error.h"\n#include "platform/os/result.h"',
    "mdx/crypto/digest.h": '#include "mdx/utils/result.h"',
    "mdx/storage/db_info.h": '#include "mdx/crypto/digest.h"\n#include <string>',
    "mdx/storage/zip_archive.cpp": '#include "mdx/storage/db_info.h"\n#include "platform/os/files.h"',
    "mdx/readers/db_header.h": '#include "mdx/storage/db_info.h"',
    "mdx/readers/fts_index.cpp": '#include "mdx/readers/db_header.h"\n#include "platform/os/files.h"',
    "mdx/storage/key_unit_test.cpp": '#include "tests/fixtures/writer.h"',
    "tests/fixtures/writer.h": '#include "mdx/readers/db_header.h"',
    "platform/os/clock.h": '#include "platform/os/result.h"',
    "shell_config/page_assets.h": '#include "platform/os/clock.h"',
    "app/base/text_result.h": '#include "mdx/utils/result.h"',
    "app/config/app_config.h": '#include "app/base/text_result.h"',
    # path arithmetic above the ground floor, file system calls on it and in tests
    "app/config/config_copies.cpp": ('namespace fs = std::filesystem;\n'
                                     'fs::path copy_path(const fs::path& p) { return p.parent_path() / "c"; }\n'
                                     '// fs::remove(p) in a comment is no call'),
    "platform/os/folder_listing.cpp": 'bool f(const char* p) { return std::filesystem::is_directory(p); }',
    "app/config/config_copies_test.cpp": 'namespace fs = std::filesystem;\nvoid f() { fs::remove_all("/tmp/x"); }',
    "app/state/app_state.h": '#include "app/config/app_config.h"',
    "app/core/app_handle.h": '#include "app/state/app_state.h"\n#include "mdx/utils/result.h"',
    "app/core/desktop.h": '#include "platform/os/clock.h"\n#include "platform/text/utf8.h"',
    "app/core/log.h": '#include "app/state/app_state.h"',
    "app/html/entry_page.cpp": ('#include "app/core/log.h"\n'
                                'const char kSample[] = "<script>t</script><D a=>";'),
    "app/dict/search.h": '#include "app/html/entry_page.cpp"\n#include "mdx/readers/db_header.h"',
    "app/commands/search_command.cpp": ('#include "app/dict/search.h"\n'
                                        '// function () { } in a comment is no string'),
    "app/lookup/global_lookup.h": '#include "app/core/desktop.h"',
    "app/commands/command_dispatcher.cpp": '#include "app/lookup/global_lookup.h"',
    "app/server/mdx_scheme_server.h": '#include "app/state/app_state.h"',
    "app/server/mdx_scheme_server.cpp": ('#include "app/server/mdx_scheme_server.h"\n'
                                         '#include "app/dict/search.h"\n'
                                         '#include "shell_config/page_assets.h"'),
    "program/startup.cpp": ('#include "app/commands/search_command.cpp"\n'
                            '#include "app/server/mdx_scheme_server.h"'),
    "program/startup_test.cpp": ('#include "program/startup.cpp"\n'
                                 '#include "tests/support/command_fixture.h"'),
    "app/dict/search_test.cpp": '#include "tests/support/command_fixture.h"',
    "tests/support/command_fixture.h": '#include "app/commands/search_command.cpp"',
    "ui/webview/shell_app.cpp": ('#include "app/core/app_handle.h"\n'
                                 '#include "app/state/app_state.h"\n'
                                 '#include "mdx/utils/result.h"\n'
                                 '#include "shell_app.h"'),
    "ui/webview/shell_app.h": '#include "platform/os/clock.h"\n#include "shell_config/page_assets.h"',
    "ui/webview/shell_ipc.cpp": '#include "platform/text/utf8.h"',
    "ui/webview/shell_app_test.cpp": '#include "tests/support/recording_app_handle.h"',
    "ui/hotkey/x11_desktop.h": '#include "app/core/desktop.h"',
    "ui/hotkey/x11_lookup_test.cpp": ('#include "app/lookup/global_lookup.h"\n'
                                      '#include "ui/hotkey/testing/x11_support.h"'),
    "ui/hotkey/testing/x11_support.h": '#include "ui/hotkey/x11_desktop.h"',
    "tests/support/recording_app_handle.h": '#include "app/core/log.h"',
    "program/main.cpp": ('#include "ui/webview/shell_app.h"\n#include "ui/hotkey/x11_desktop.h"\n'
                         '#include "program/startup.cpp"\n#include "shell_config/page_assets.h"'),
    "bench/bench.cpp": '#include "ui/webview/shell_app.h"',
    "pages/search.js": "function search() {}",
}


def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text + "\n")
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckLayersTest(unittest.TestCase):
    def assert_fails_with(self, files, message):
        code, out = run_check({**GOOD_TREE, **files})
        self.assertEqual(code, 1)
        self.assertIn(message, out)

    def test_a_tree_that_keeps_the_layers_passes(self):
        code, out = run_check(GOOD_TREE)
        self.assertEqual((code, out), (0, ""))

    def test_each_include_that_points_up_fails_at_its_line(self):
        cases = [
            # storage seeing the header parser of the readers above it
            ("mdx/storage/key_unit.cpp", '#include <vector>\n#include "mdx/readers/db_header.h"',
             "mdx/storage/key_unit.cpp:2: includes mdx/readers/db_header.h, above mdx/storage"),
            ("mdx/utils/io.cpp", '#include "mdx/crypto/digest.h"', "above mdx/utils"),
            # the library past the ground floor
            ("mdx/readers/x.cpp", '#include "app/core/log.h"', "above mdx/readers"),
            ("mdx/utils/io.cpp", '#include "app/base/text_result.h"', "above mdx/utils"),
            ("mdx/storage/x.cpp", '#include "shell_config/page_assets.h"', "above mdx/storage"),
            ("mdx/storage/x_test.cpp", '#include "app/core/log.h"', "above mdx/storage"),
            # the ground floor seeing anything of ours above it, the library included
            ("platform/os/paths.cpp", '#include "app/core/log.h"', "above platform/os"),
            ("platform/os/files.cpp", '#include "mdx/readers/db_header.h"', "above platform/os"),
            ("platform/os/result.h", '#include "mdx/utils/error.h"',
             "platform/os/result.h:1: includes mdx/utils/error.h, above platform/os "
             "(which sees platform/text, platform/os)"),
            ("platform/os/files_test.cpp", '#include "mdx/utils/result.h"', "above platform/os"),
            # the ground floor's text room under its system calls
            ("platform/text/utf8.cpp", '#include "mdx/utils/error.h"', "above platform/text"),
            ("platform/text/utf8.cpp", '#include "platform/os/files.h"',
             "platform/text/utf8.cpp:1: includes platform/os/files.h, above platform/text (which sees platform/text)"),
            ("shell_config/x.cpp", '#include "app/base/text_result.h"', "above shell_config"),
            # the backend's floors, one way
            ("app/base/regex.cpp", '#include "app/state/app_state.h"', "above app/base"),
            ("app/config/config_file.cpp", '#include "app/state/app_state.h"', "above app/config"),
            ("app/state/app_state.cpp", '#include "app/core/log.h"', "above app/state"),
            ("app/core/config.cpp", '#include "app/dict/search.h"', "above app/core"),
            ("app/html/page.cpp", '#include "app/dict/search.h"', "above app/html"),
            ("app/dict/search.cpp", '#include "app/commands/search_command.cpp"', "above app/dict"),
            ("app/dict/info_test.cpp", '#include "app/commands/search_command.cpp"', "above app/dict"),
            ("app/dict/lookup.cpp", '#include "app/lookup/global_lookup.h"', "above app/dict"),
            ("app/lookup/x.cpp", '#include "app/commands/search_command.cpp"', "above app/lookup"),
            ("app/lookup/y.cpp", '#include "app/dict/search.h"', "above app/lookup"),
            ("app/commands/x.cpp", '#include "app/server/mdx_scheme_server.h"', "above app/commands"),
            ("app/server/x.cpp", '#include "app/commands/search_command.cpp"', "above app/server"),
            ("app/server/y.cpp", '#include "app/lookup/global_lookup.h"', "above app/server"),
            ("app/core/x.cpp", '#include "ui/hotkey/x11_desktop.h"', "above app/core"),
            ("app/commands/ui.cpp", '#include "ui/webview/shell_app.h"', "above app/commands"),
            # nothing below the program's floor sees it, nor does it see tests/ or bench/
            ("app/server/start.cpp", '#include "program/startup.cpp"', "above app/server"),
            ("app/commands/start.h", '#include "program/main.cpp"', "above app/commands"),
            ("ui/webview/start.cpp", '#include "program/startup.cpp"', "above ui/webview"),
            ("ui/hotkey/start_test.cpp", '#include "program/startup.cpp"', "above ui/hotkey"),
            ("shell_config/start.cpp", '#include "program/startup.cpp"', "above shell_config"),
            ("program/fixture.cpp", '#include "tests/support/command_fixture.h"', "above program"),
            ("program/bench_hook.cpp", '#include "bench/bench.cpp"', "above program"),
            # a main.cpp is held to its folder's rule like any other file
            ("app/core/main.cpp", '#include "ui/webview/shell_app.h"',
             "app/core/main.cpp:1: includes ui/webview/shell_app.h, above app/core"),
            ("ui/webview/main.cpp", '#include "program/startup.cpp"',
             "ui/webview/main.cpp:1: includes program/startup.cpp, above ui/webview"),
            # the ui layers past the backend's face, or into each other
            ("ui/webview/window.cpp", '#include "app/core/log.h"', "above ui/webview"),
            ("ui/webview/keys.cpp", '#include "ui/hotkey/x11_desktop.h"', "above ui/webview"),
            ("ui/hotkey/keys.cpp", '#include "mdx/crypto/digest.h"', "above ui/hotkey"),
            ("tests/fixtures/w.cpp", '#include "app/core/log.h"', "above tests/fixtures"),
        ]
        for path, text, message in cases:
            with self.subTest(path=path):
                self.assert_fails_with({path: text}, message)

    def test_a_system_header_outside_the_ground_floor_fails_at_its_line(self):
        cases = [
            ("mdx/utils/io_utils.cpp", '#include <string>\n#include <fcntl.h>', 2, "fcntl.h"),
            ("mdx/storage/zip.cpp", '#  include <sys/stat.h>', 1, "sys/stat.h"),
            ("app/commands/dict_import.cpp", '#include <dirent.h>', 1, "dirent.h"),
            ("app/core/log.cpp", '#include <unistd.h>', 1, "unistd.h"),
            ("program/main.cpp", '#include <pthread.h>', 1, "pthread.h"),
            ("ui/webview/shell_ipc.cpp", '#include <sys/random.h>', 1, "sys/random.h"),
            ("shell_config/x.cpp", '#include <linux/limits.h>', 1, "linux/limits.h"),
        ]
        for path, text, line, header in cases:
            with self.subTest(path=path):
                self.assert_fails_with({path: text},
                                       f"{path}:{line}: includes <{header}>; system calls belong in platform/os")

    def test_a_filesystem_call_outside_the_ground_floor_fails_at_its_line(self):
        cases = [
            ("app/config/config_copies.cpp",
             'namespace fs = std::filesystem;\nvoid f() {\n  for (fs::directory_iterator it("d"); ;) {}\n}',
             3, "directory_iterator"),
            ("app/dict/reader_cache.cpp", 'auto cwd = std::filesystem::current_path(ec);', 1, "current_path"),
            ("mdx/storage/zip.cpp", 'bool b = ::std::filesystem::exists(p);', 1, "exists"),
            ("ui/webview/shell_app.cpp", 'namespace files = std::filesystem;\nvoid f() { files::remove(p, ec); }',
             2, "remove"),
            ("program/startup.cpp", 'auto k = std::filesystem::symlink_status(p).type();', 1, "symlink_status"),
            ("platform/text/utf8.cpp", 'auto n = std::filesystem::file_size(p);', 1, "file_size"),
        ]
        for path, text, line, name in cases:
            with self.subTest(path=path):
                self.assert_fails_with(
                    {path: text},
                    f"{path}:{line}: calls std::filesystem::{name}; file system calls belong in platform/os")

    def test_includes_in_a_circle_fail(self):
        self.assert_fails_with({"app/core/a.h": '#include "app/core/b.h"',
                                "app/core/b.h": '#include "app/core/a.h"'},
                               "include cycle: app/core/a.h -> app/core/b.h -> app/core/a.h")

    def test_folders_that_include_each_other_fail_also_without_a_file_cycle(self):
        # Both may include anything, and no file includes itself round: only the folders
        # run in a circle.
        self.assert_fails_with({"tests/support/a.h": '#include "bench/b.h"',
                                "bench/b.h": '#include "tests/support/c.h"',
                                "tests/support/c.h": ""},
                               "folders include each other: tests/support -> bench -> tests/support")

    def test_a_folder_name_used_twice_fails(self):
        self.assert_fails_with({"app/dict/utils/x.h": ""},
                               "folder name utils used twice: app/dict/utils, mdx/utils")
        self.assert_fails_with({"bench/startup/pages.cmake": "", "tests/e2e/startup/a.py": ""},
                               "folder name startup used twice: bench/startup, tests/e2e/startup")

    def test_javascript_in_a_cpp_file_fails_at_its_line(self):
        cases = [
            ('const char k[] =\n    "<script>(function(){var a=1;})();</script>";', 2),
            ('auto s = "document.addEventListener(\'keydown\', f)";', 1),
            ('auto s = "list.map(x => x.id)";', 1),
            ('constexpr char kHarness[] = R"js(\nassert.ok(1);\n)js";', 1),
        ]
        for text, line in cases:
            with self.subTest(text=text):
                self.assert_fails_with({"app/html/page.cpp": text},
                                       f"app/html/page.cpp:{line}: JavaScript in a C++ string")
        # Tests are held to it too.
        self.assert_fails_with({"app/html/page_test.cpp": 'auto s = "var f = function (e) {};";'},
                               "app/html/page_test.cpp:1: JavaScript in a C++ string")

    def test_a_file_in_no_layer_fails(self):
        for path in ["mdx/index/trie.cpp", "mdx/error.h", "app/extra/x.cpp", "ui/x11/keys.cpp",
                     "app/main/main.cpp", "tools/main.cpp"]:
            with self.subTest(path=path):
                self.assert_fails_with({path: ""}, f"{path}: in no layer")


if __name__ == "__main__":
    unittest.main()
