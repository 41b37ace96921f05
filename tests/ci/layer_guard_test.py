"""Tests of the source checks of scripts/layer-guard: a small tree of three
folders that passes, each fault that must fail it, and the project's own
tree."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SOURCE = os.environ.get("MIVEX_SOURCE_DIR",
                        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
GUARD = os.path.join(SOURCE, "scripts", "layer-guard")

TABLE = """\
# Architecture

<!-- folder table begin -->
    folder   may include
    base     -
    middle   base
    top      base middle
<!-- folder table end -->
"""

README = {
    "base": "# base\n\nUses: nothing.\n\nUsed by: `middle/`, `top/`.\n",
    "middle": "# middle\n\nUses: `base/`.\n\nUsed by: `top/`.\n",
    "top": "# top\n\nUses: `base/`,\n`middle/`.\n\nUsed by: no folder.\n",
}

FILES = {
    "base/base.h": "#pragma once\n",
    "base/CMakeLists.txt": "add_library(base STATIC ${CMAKE_CURRENT_SOURCE_DIR}/base.cpp)\n",
    "base/base.cpp": '#include "base/base.h"\n',
    "middle/middle.h": '#pragma once\n#include "base/base.h"\n',
    "middle/part/part.cpp": '#include "middle/middle.h"\n',
    "middle/CMakeLists.txt": "file(GLOB S ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/part/*.cpp)\n",
    "top/main.cpp": '#include "middle/middle.h"\n#include "base/base.h"\n#include <vector>\n#include "local.h"\n',
    "top/CMakeLists.txt": "add_executable(top main.cpp)\ntarget_include_directories(top PUBLIC ${PROJECT_SOURCE_DIR}/src)\n",
}


class SourceChecks(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.root = self.folder.name
        self.write("docs/architecture.md", TABLE)
        for name, text in README.items():
            self.write("src/%s/README.md" % name, text)
        for path, text in FILES.items():
            self.write("src/" + path, text)

    def tearDown(self):
        self.folder.cleanup()

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def run_guard(self, root=None):
        done = subprocess.run([sys.executable, GUARD, "--sources", root or self.root], capture_output=True,
                              text=True)
        return done.returncode, done.stdout + done.stderr

    def test_the_sound_tree_passes(self):
        code, output = self.run_guard()
        self.assertEqual(code, 0, output)
        self.assertIn("the 3 folders of src/ include and build along the folder table", output)

    def test_each_fault_fails_and_is_named(self):
        faults = [
            ("an include the table does not list",
             {"src/base/base.cpp": '#include "middle/middle.h"\n'},
             "base may not include middle (1 includes), e.g. src/base/base.cpp:1"),
            ("a cycle of includes",
             {"src/base/base.cpp": '#include "top/top.h"\n', "src/top/top.h": '#include "base/base.h"\n'},
             "the includes make a folder cycle among base, middle, top"),
            ("a cycle in the table",
             {"docs/architecture.md": TABLE.replace("base     -", "base     top")},
             "the folder table has a cycle among base, middle, top"),
            ("a folder the table leaves out",
             {"src/extra/README.md": "# extra\n"},
             "src/extra/ is not in the folder table"),
            ("a table row for no folder",
             {"docs/architecture.md": TABLE.replace("<!-- folder table end -->",
                                                    "    gone     base\n<!-- folder table end -->")},
             "the folder table lists gone, which is no folder of src/"),
            ("a README that leaves out a use",
             {"src/top/README.md": "# top\n\nUses: `base/`.\n\nUsed by: no folder.\n"},
             "src/top/README.md \"Uses:\" differs from the folder table: leaves out middle"),
            ("a README that names a user the table does not",
             {"src/middle/README.md": "# middle\n\nUses: `base/`.\n\nUsed by: `top/`, `base/`.\n"},
             "src/middle/README.md \"Used by:\" differs from the folder table: names base"),
            ("a README without the paragraph",
             {"src/base/README.md": "# base\n\nUsed by: `middle/`, `top/`.\n"},
             "src/base/README.md has no paragraph \"Uses: ...\""),
            ("a build list that names another folder's file",
             {"src/middle/CMakeLists.txt": "add_library(m STATIC ${PROJECT_SOURCE_DIR}/src/base/base.cpp)\n"},
             "src/middle/CMakeLists.txt:1 names ${PROJECT_SOURCE_DIR}/src/base/base.cpp from the project's root"),
            ("a build list that climbs out of its folder",
             {"src/middle/CMakeLists.txt": "add_library(m STATIC ../base/base.cpp)\n"},
             "src/middle/CMakeLists.txt:1 names a file above its folder"),
            ("a build list that takes a subfolder with a list of its own",
             {"src/middle/part/CMakeLists.txt": "add_library(part STATIC part.cpp)\n"},
             "src/middle/CMakeLists.txt:1 names ${CMAKE_CURRENT_SOURCE_DIR}/part/*.cpp, which "
             "src/middle/part/CMakeLists.txt builds"),
        ]
        for name, changes, expected in faults:
            with self.subTest(name):
                # A fresh tree for each fault.
                self.tearDown()
                self.setUp()
                for path, text in changes.items():
                    self.write(path, text)
                code, output = self.run_guard()
                self.assertEqual(code, 1, output)
                self.assertIn(expected, output)

    def test_an_unused_arrow_is_noted_without_failing(self):
        self.write("src/top/main.cpp", '#include "middle/middle.h"\n')
        code, output = self.run_guard()
        self.assertEqual(code, 0, output)
        self.assertIn("note: the folder table lets top use base, which no include does", output)

    def test_a_missing_table_is_a_usage_fault(self):
        os.remove(os.path.join(self.root, "docs/architecture.md"))
        code, output = self.run_guard()
        self.assertEqual(code, 2, output)

    def test_the_project_tree_passes(self):
        code, output = self.run_guard(SOURCE)
        self.assertEqual(code, 0, output)


if __name__ == "__main__":
    unittest.main()
