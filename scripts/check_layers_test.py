#!/usr/bin/env python3
"""Tests of scripts/check-layers over small trees written for each case."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layers")

# A tree that keeps every rule: each layer includes what lies below it, the shell sees the
# backend's face and what the face includes, tests see tests/, the program sees everything.
GOOD_TREE = {
    "mdx/utils/error.h": "",
    "mdx/utils/result.h": '#include "mdx/utils/error.h"',
    "mdx/crypto/digest.h": '#include "mdx/utils/result.h"',
    "mdx/storage/db_info.h": '#include "mdx/crypto/digest.h"\n#include <string>',
    "mdx/readers/db_header.h": '#include "mdx/storage/db_info.h"',
    "mdx/storage/key_unit_test.cpp": '#include "tests/fixtures/writer.h"',
    "tests/fixtures/writer.h": '#include "mdx/readers/db_header.h"',
    "platform/os/clock.h": "",
    "app/core/desktop.h": '#include "platform/os/clock.h"',
    "app/state/app_state.h": '#include "app/core/desktop.h"',
    "app/core/app_handle.h": '#include "app/state/app_state.h"\n#include "mdx/utils/result.h"',
    "app/core/log.h": '#include "app/state/app_state.h"',
    "ui/webview/shell_app.cpp": ('#include "app/core/app_handle.h"\n'
                                     '#include "app/state/app_state.h"\n'
                                     '#include "mdx/utils/result.h"\n'
                                     '#include "shell_app.h"'),
    "ui/webview/shell_app.h": '#include "platform/os/clock.h"',
    "ui/webview/shell_app_test.cpp": '#include "tests/support/recording_app_handle.h"',
    "tests/support/recording_app_handle.h": '#include "app/core/log.h"',
    "app/main/main.cpp": '#include "ui/webview/shell_app.h"\n#include "app/core/log.h"',
    "bench/bench.cpp": '#include "ui/webview/shell_app.h"',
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
    def test_a_tree_that_keeps_the_layers_passes(self):
        code, out = run_check(GOOD_TREE)
        self.assertEqual((code, out), (0, ""))

    def test_each_include_that_points_up_fails_at_its_line(self):
        cases = [
            # storage seeing the header parser of the readers above it
            ("mdx/storage/key_unit.cpp", '#include <vector>\n#include "mdx/readers/db_header.h"',
             "mdx/storage/key_unit.cpp:2: includes mdx/readers/db_header.h, above mdx/storage"),
            ("mdx/utils/io.cpp", '#include "mdx/crypto/digest.h"', "above mdx/utils"),
            ("mdx/readers/x.cpp", '#include "app/core/log.h"', "above mdx/readers"),
            ("mdx/storage/x_test.cpp", '#include "app/core/log.h"', "above mdx/storage"),
            ("platform/os/paths.cpp", '#include "app/core/log.h"', "above platform/os"),
            # the shell past the backend's face
            ("ui/webview/window.cpp", '#include "app/core/log.h"', "above ui/webview"),
            ("ui/hotkey/keys.cpp", '#include "mdx/crypto/digest.h"', "above ui/hotkey"),
            ("app/main/x.cpp", '#include "ui/webview/shell_app.h"', "above app"),
            ("tests/fixtures/w.cpp", '#include "app/core/log.h"', "above tests/fixtures"),
        ]
        for path, text, message in cases:
            with self.subTest(path=path):
                code, out = run_check({**GOOD_TREE, path: text})
                self.assertEqual(code, 1)
                self.assertIn(message, out)

    def test_includes_in_a_circle_fail(self):
        code, out = run_check({**GOOD_TREE, "app/main/a.h": '#include "app/main/b.h"',
                               "app/main/b.h": '#include "app/main/a.h"'})
        self.assertEqual(code, 1)
        self.assertIn("include cycle: app/main/a.h -> app/main/b.h -> app/main/a.h", out)

    def test_a_folder_without_a_layer_fails(self):
        code, out = run_check({**GOOD_TREE, "mdx/index/trie.cpp": ""})
        self.assertEqual(code, 1)
        self.assertIn("mdx/index/trie.cpp: in no layer", out)


if __name__ == "__main__":
    unittest.main()
