"""Tests of scripts/layer-guard: a small tree of three folders that passes,
each fault that must fail it, and the project's own tree; and a small built
tree of the message-store layer and the three programs, whose programs must
carry none of the layer but its ids."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SOURCE = os.environ.get("MIVEX_SOURCE_DIR",
                        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
BUILD = os.environ.get("MIVEX_BUILD_DIR", os.path.join(SOURCE, "build-test"))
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

NO_COMPILER_CHECKS = ("set(CMAKE_CXX_COMPILER_ID_RUN 1)\nset(CMAKE_CXX_COMPILER_ID GNU)\n"
                      "set(CMAKE_CXX_COMPILER_FORCED 1)\nset(CMAKE_CXX_ABI_COMPILED 1)\n")

FILES = {
    # The guard reads only the compilation database of a configure: the
    # compiler's checks are left out, so that each tree configures in a blink.
    "CMakeLists.txt": "cmake_minimum_required(VERSION 3.20)\n" + NO_COMPILER_CHECKS + "project(tiny CXX)\n"
                      "add_subdirectory(src/base)\nadd_subdirectory(src/middle)\nadd_subdirectory(src/top)\n",
    "src/base/base.h": "#pragma once\n",
    "src/base/CMakeLists.txt": "add_library(base STATIC ${CMAKE_CURRENT_SOURCE_DIR}/base.cpp)\n"
                               "target_include_directories(base PUBLIC ${PROJECT_SOURCE_DIR}/src)\n",
    "src/base/base.cpp": '#include "base/base.h"\n#include "base.h"\n',
    "src/middle/middle.h": '#pragma once\n#include "base/base.h"\n',
    "src/middle/part/part.cpp": '#include "middle/middle.h"\n',
    "src/middle/CMakeLists.txt": "file(GLOB S ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp\n"
                                 "  ${CMAKE_CURRENT_SOURCE_DIR}/part/*.cpp)\n"
                                 "add_library(middle STATIC ${S})\ntarget_link_libraries(middle PUBLIC base)\n",
    "src/top/main.cpp": '#include "middle/middle.h"\n#include "base/base.h"\n#include <vector>\n#include "local.h"\n'
                        "int main() { return 0; }\n",
    "src/top/local.h": "#pragma once\n",
    "src/top/CMakeLists.txt": "add_executable(top main.cpp)\ntarget_link_libraries(top middle)\n",
}


class Tree(unittest.TestCase):
    """A small tree of sources in a temporary folder."""

    def make_tree(self, files):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.root = self.folder.name
        for path, text in files.items():
            self.write(path, text)

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


class SourceChecks(Tree):
    def setUp(self):
        files = {"docs/architecture.md": TABLE}
        files.update({"src/%s/README.md" % name: text for name, text in README.items()})
        files.update(FILES)
        self.make_tree(files)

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
            ("an include that climbs out of its folder",
             {"src/base/base.cpp": '#include "../middle/middle.h"\n'},
             'base may not include middle (1 includes), e.g. src/base/base.cpp:1 includes "../middle/middle.h"'),
            ("an include in angle brackets",
             {"src/base/base.cpp": "#include <middle/middle.h>\n"},
             "base may not include middle (1 includes), e.g. src/base/base.cpp:1 includes <middle/middle.h>"),
            ("an include without a space",
             {"src/base/base.cpp": '// the names\n  #  include"middle/middle.h"\n'},
             'base may not include middle (1 includes), e.g. src/base/base.cpp:2 includes "middle/middle.h"'),
            ("an include after a comment that ends on an earlier line",
             {"src/base/base.cpp": '/* one\n   two */\n#include "middle/middle.h"\n'},
             "base may not include middle (1 includes), e.g. src/base/base.cpp:3"),
            ("a build list that names another folder's file from the project's root",
             {"src/middle/CMakeLists.txt": FILES["src/middle/CMakeLists.txt"] +
              "add_library(m STATIC ${CMAKE_SOURCE_DIR}/src/base/base.cpp)\n"},
             "src/base/base.cpp is compiled by m of src/middle/CMakeLists.txt, but src/base/CMakeLists.txt is the "
             "build list of its folder"),
            ("a build list that climbs out of its folder",
             {"src/middle/CMakeLists.txt": FILES["src/middle/CMakeLists.txt"] +
              "add_library(m STATIC ../base/base.cpp)\n"},
             "src/base/base.cpp is compiled by 2 targets: base (src/base/CMakeLists.txt), m "
             "(src/middle/CMakeLists.txt)"),
            ("a build list that reaches another folder through a variable",
             {"src/middle/CMakeLists.txt": FILES["src/middle/CMakeLists.txt"] +
              "set(NEXT_DOOR ${CMAKE_CURRENT_SOURCE_DIR}/..)\nadd_library(m STATIC ${NEXT_DOOR}/base/base.cpp)\n"},
             "src/base/base.cpp is compiled by m of src/middle/CMakeLists.txt"),
            ("a build list that adds its file to another folder's target",
             {"src/middle/CMakeLists.txt": FILES["src/middle/CMakeLists.txt"] +
              "target_sources(base PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/extra.cpp)\n",
              "src/middle/extra.cpp": "int extra() { return 1; }\n"},
             "src/middle/extra.cpp is compiled by base of src/base/CMakeLists.txt, but src/middle/CMakeLists.txt "
             "is the build list of its folder"),
            ("a build list that takes a subfolder with a list of its own by a plain path",
             {"src/middle/CMakeLists.txt": "add_library(middle STATIC part/part.cpp)\n"
                                           "target_link_libraries(middle PUBLIC base)\n",
              "src/middle/part/CMakeLists.txt": "# built by nobody yet\n"},
             "src/middle/part/part.cpp is compiled by middle of src/middle/CMakeLists.txt, but "
             "src/middle/part/CMakeLists.txt is the build list of its folder"),
            ("a build list that globs into a subfolder with a list of its own",
             {"CMakeLists.txt": FILES["CMakeLists.txt"] + "add_subdirectory(src/top/sub)\n",
              "src/top/CMakeLists.txt": "file(GLOB_RECURSE T ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)\n"
                                        "add_executable(top ${T})\ntarget_link_libraries(top middle)\n",
              "src/top/sub/CMakeLists.txt": "add_library(sub STATIC sub.cpp)\n",
              "src/top/sub/sub.cpp": "int sub() { return 2; }\n"},
             "src/top/sub/sub.cpp is compiled by 2 targets: top (src/top/CMakeLists.txt), sub "
             "(src/top/sub/CMakeLists.txt)"),
            ("a source that no target compiles",
             {"src/base/orphan.cpp": "int orphan() { return 3; }\n"},
             "src/base/orphan.cpp is compiled by no target"),
        ]
        for name, changes, expected in faults:
            with self.subTest(name):
                # A fresh tree for each fault.
                self.setUp()
                for path, text in changes.items():
                    self.write(path, text)
                code, output = self.run_guard()
                self.assertEqual(code, 1, output)
                self.assertIn(expected, output)

    def test_what_the_compiler_does_not_read_is_no_include(self):
        self.write("src/base/base.cpp", '#include "base/base.h"\n/* the old way:\n#include "middle/middle.h"\n*/\n'
                   '// #include "top/local.h"\nconst char* kNote = "#include \\"middle/middle.h\\"";\n'
                   'const char* kRaw = R"x(\n#include "middle/middle.h"\n)x";\n')
        code, output = self.run_guard()
        self.assertEqual(code, 0, output)

    def test_an_unused_arrow_is_noted_without_failing(self):
        self.write("src/top/main.cpp", '#include "middle/middle.h"\n')
        code, output = self.run_guard()
        self.assertEqual(code, 0, output)
        self.assertIn("note: the folder table lets top use base, which no include does", output)

    def test_a_tree_that_does_not_configure_is_a_usage_fault(self):
        self.write("src/top/CMakeLists.txt", "add_executable(top missing.cpp)\n")
        code, output = self.run_guard()
        self.assertEqual(code, 2, output)
        self.assertIn("the sources do not configure", output)

    def test_a_missing_table_is_a_usage_fault(self):
        os.remove(os.path.join(self.root, "docs/architecture.md"))
        code, output = self.run_guard()
        self.assertEqual(code, 2, output)

    def test_the_project_tree_passes(self):
        # The tree CTest runs in is a configure of the project's sources.
        done = subprocess.run([sys.executable, GUARD, "--sources", SOURCE, "--tree", BUILD], capture_output=True,
                              text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


LAYER_TABLE = """\
<!-- folder table begin -->
    folder         may include
    mapi           -
    mivex_ui       mapi
    dashery        mapi
    settings_tool  mapi
<!-- folder table end -->
"""

PROGRAM = {"mivex_ui": "mivex", "dashery": "dashery", "settings_tool": "mivex-settings"}

LAYER_FILES = {
    "docs/architecture.md": LAYER_TABLE,
    "CMakeLists.txt": "cmake_minimum_required(VERSION 3.20)\nproject(layer CXX)\n"
                      "set(CMAKE_EXPORT_COMPILE_COMMANDS ON)\ninclude_directories(${PROJECT_SOURCE_DIR}/src)\n" +
                      "".join("add_subdirectory(src/%s)\n" % f for f in ["mapi"] + sorted(PROGRAM)),
    "src/mapi/README.md": "# mapi\n\nUses: nothing.\n\nUsed by: `mivex_ui/`, `dashery/`, `settings_tool/`.\n",
    "src/mapi/CMakeLists.txt": "add_library(vxmapi_objects STATIC mapi_guids.cpp rtf.cpp)\n"
                               "set_target_properties(vxmapi_objects PROPERTIES CXX_VISIBILITY_PRESET hidden)\n",
    "src/mapi/guids.h": "#pragma once\nextern const char kProvider[];\nint DecompressRtf(int size);\n",
    "src/mapi/mapi_guids.cpp": '#include "mapi/guids.h"\nconst char kProvider[] = "vxmapi";\n',
    # A file-local helper and a function of hidden visibility: once linked
    # into a program, both are local symbols there.
    "src/mapi/rtf.cpp": '#include "mapi/guids.h"\nstatic int RtfWindow(int size) { return size * 3 + 1; }\n'
                        "int DecompressRtf(int size) { return RtfWindow(size) + 7; }\n",
}
for folder, program in PROGRAM.items():
    LAYER_FILES["src/%s/README.md" % folder] = "# %s\n\nUses: `mapi/`.\n\nUsed by: no folder.\n" % folder
    LAYER_FILES["src/%s/CMakeLists.txt" % folder] = (
        "add_executable(%s main.cpp)\ntarget_link_libraries(%s vxmapi_objects)\n" % (program, program))
    LAYER_FILES["src/%s/main.cpp" % folder] = (
        '#include "mapi/guids.h"\n#include <cstdio>\nint main() { std::puts(kProvider); return 0; }\n')


class ProgramChecks(Tree):
    """The programs of a built tree take the layer's ids and nothing else."""

    def build(self):
        for command in (["cmake", "-S", self.root, "-B", self.tree, "-G", "Ninja"],
                        ["cmake", "--build", self.tree]):
            done = subprocess.run(command, capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        done = subprocess.run([sys.executable, GUARD, self.tree], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr

    def test_a_program_that_links_the_layer_fails_and_names_what_it_carries(self):
        self.make_tree(LAYER_FILES)
        self.tree = os.path.join(self.root, "build")
        code, output = self.build()
        self.assertEqual(code, 0, output)
        self.assertIn("the programs link none of the message-store layer but its ids", output)

        self.write("src/mivex_ui/main.cpp", '#include "mapi/guids.h"\n#include <cstdio>\n'
                   "int main(int argc, char**) { std::puts(kProvider); return DecompressRtf(argc); }\n")
        code, output = self.build()
        self.assertEqual(code, 1, output)
        self.assertIn("src/mivex_ui/mivex carries 2 symbols of the message-store layer", output)
        self.assertIn("DecompressRtf(int)", output)
        self.assertIn("RtfWindow(int)", output)
        self.assertNotIn("src/dashery/dashery carries", output)


if __name__ == "__main__":
    unittest.main()
