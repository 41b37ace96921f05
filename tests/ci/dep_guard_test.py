"""Tests of scripts/dep-guard: its package logic on a small status file, and
the whole check on a real compile against this machine's dpkg database."""

import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

SOURCE = os.environ.get("MIVEX_SOURCE_DIR",
                        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
GUARD = os.path.join(SOURCE, "scripts", "dep-guard")


def load_guard():
    loader = importlib.machinery.SourceFileLoader("dep_guard", GUARD)
    spec = importlib.util.spec_from_loader("dep_guard", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


guard = load_guard()

STATUS = textwrap.dedent("""\
    Package: app-dev
    Status: install ok installed
    Depends: libapp1 (= 1.0-1), libfirst1 | libsecond1, mail-transport-agent,
     libcont1
    Pre-Depends: libpre1

    Package: libapp1
    Status: install ok installed

    Package: libfirst1
    Status: install ok installed

    Package: libsecond1
    Status: install ok installed

    Package: postfixish
    Status: install ok installed
    Provides: mail-transport-agent

    Package: libcont1
    Status: install ok installed
    Depends: libdeep1:any

    Package: libdeep1
    Status: install ok installed

    Package: libpre1
    Status: install ok installed

    Package: libc6
    Status: install ok installed
    Essential: yes
    Depends: libgcc-s1

    Package: libgcc-s1
    Status: install ok installed

    Package: libsasl2-dev
    Status: install ok installed
    Depends: libsasl2-2

    Package: libsasl2-2
    Status: install ok installed

    Package: removed-dev
    Status: deinstall ok config-files
    """)


class PackageLogicTest(unittest.TestCase):
    def setUp(self):
        self.packages = guard.parse_status(STATUS)

    def test_the_closure_follows_depends_the_first_alternative_providers_and_essentials(self):
        allowed = guard.closure(["app-dev"], self.packages)
        for brought in ("app-dev", "libapp1", "libfirst1", "postfixish", "libcont1",
                        "libdeep1", "libpre1", "libc6", "libgcc-s1"):
            self.assertIn(brought, allowed)
        # apt takes the first alternative; a package that only satisfies the
        # second one here was installed for another reason.
        self.assertNotIn("libsecond1", allowed)
        self.assertNotIn("libsasl2-dev", allowed)
        self.assertNotIn("removed-dev", self.packages)

    def test_files_are_checked_against_the_closure(self):
        owners = {
            "/usr/include/app.h": "app-dev",
            "/usr/include/deep.h": "libdeep1",
            "/usr/include/sasl/sasl.h": "libsasl2-dev",
            "/lib/x86_64-linux-gnu/libc.so.6": "libc6",
            "/usr/lib/x86_64-linux-gnu/libsasl2.so.2": "libsasl2-2",
        }
        files = {"/usr/include/app.h", "/usr/include/deep.h", "/usr/include/sasl/sasl.h",
                 "/usr/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libsasl2.so.2",
                 "/opt/handmade/include/x.h",
                 guard.UNPACKED_PREFIX + "usr/include/libetpan/libetpan.h"}
        cases = [
            # (named packages, files the guard must name)
            (["app-dev"], ["/opt/handmade/include/x.h", "/usr/include/sasl/sasl.h",
                           "/usr/lib/x86_64-linux-gnu/libsasl2.so.2"]),
            (["app-dev", "libsasl2-dev"], ["/opt/handmade/include/x.h"]),
        ]
        for named, expected in cases:
            with self.subTest(named=named):
                problems = guard.check(files, owners, guard.closure(named, self.packages))
                self.assertEqual([p.split(":")[0] for p in problems], expected)
        problems = guard.check({"/usr/include/sasl/sasl.h"}, owners,
                               guard.closure(["app-dev"], self.packages))
        self.assertIn("libsasl2-dev", problems[0])


class RealBuildTest(unittest.TestCase):
    """A one-file Ninja build that includes the SASL header, checked against
    this machine's dpkg database with and without the package in the list
    (scripts/install-deps brings both the header and ninja)."""

    def setUp(self):
        self.build = tempfile.mkdtemp(prefix="dep-guard-")
        self.addCleanup(shutil.rmtree, self.build)
        with open(os.path.join(self.build, "t.c"), "w") as f:
            f.write("#include <stddef.h>\n#include <sasl/sasl.h>\nint f(void) { return SASL_OK; }\n")
        with open(os.path.join(self.build, "build.ninja"), "w") as f:
            f.write("rule cc\n  command = cc -MD -MF $out.d -c $in -o $out\n"
                    "  deps = gcc\n  depfile = $out.d\nbuild t.o: cc t.c\n")
        subprocess.run(["ninja", "-C", self.build], check=True, capture_output=True)
        listed = subprocess.run([os.path.join(SOURCE, "scripts", "install-deps"), "--list"],
                                check=True, capture_output=True, text=True).stdout.split()
        self.assertIn("libsasl2-dev", listed)
        self.full = os.path.join(self.build, "full.txt")
        self.without = os.path.join(self.build, "without.txt")
        with open(self.full, "w") as f:
            f.write("\n".join(listed))
        with open(self.without, "w") as f:
            f.write("\n".join(p for p in listed if p != "libsasl2-dev"))

    def run_guard(self, packages_file):
        return subprocess.run([GUARD, self.build, "--packages-from", packages_file],
                              capture_output=True, text=True)

    def test_a_package_missing_from_the_list_fails_the_build_that_used_it(self):
        result = self.run_guard(self.without)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("/usr/include/sasl/sasl.h: from package libsasl2-dev", result.stderr)

    def test_the_full_list_accounts_for_every_file(self):
        result = self.run_guard(self.full)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"[1-9]\d* system headers")


if __name__ == "__main__":
    unittest.main()
