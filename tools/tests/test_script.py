"""./suite itself, and a quick run on the real programs."""

import json
import re
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

from suite.process import program_args, run_once
from suite.cli import MAX_KEYS
from suite.registry import Registry, default_bin_dir
from tests.support import make_fakes, suite_command, suite_env, TOOLS


class ScriptTest(unittest.TestCase):
    """./suite checks the options before it builds, and the build says one line (or its
    errors). cmake is a fake that logs its calls."""

    def run_script(self, args, cmake):
        with tempfile.TemporaryDirectory() as d:
            path, progs = Path(d) / "path", Path(d) / "bin"
            make_fakes(path, {"cmake": f'echo "$*" >> "$0.log"; {cmake}'})
            make_fakes(progs, {"btree_find_int": 'printf "8.000000,"'})
            env = dict(os.environ, PATH=f"{path}{os.pathsep}{os.environ['PATH']}")
            env.pop("SUITE_NO_BUILD", None)
            proc = subprocess.run(
                [str(TOOLS.parent / "suite"), *[a.replace("BIN", str(progs)) for a in args],
                 "--out", str(Path(d) / "out")], env=env, capture_output=True, text=True,
                timeout=120)
            log = path / "cmake.log"
            return proc, log.read_text().splitlines() if log.exists() else []

    def test_bad_options_stop_before_the_build(self):
        cases = [(["--keys", ""], "gives no key count"), (["--queries", "many"], "not a count"),
                 (["no_such_program"], "no program matches 'no_such_program' (see: ./suite "
                                       "list)"),
                 (["--memory-limit", "lots"], "not a memory size")]
        for args, message in cases:
            with self.subTest(args=args):
                proc, calls = self.run_script(args, "exit 0")
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertIn(message, proc.stderr)
                self.assertEqual(calls, [])
        proc, calls = self.run_script(["--quick", "--help"], "exit 0")
        self.assertEqual((proc.returncode, calls), (0, []))
        self.assertIn("--no-verify", proc.stdout)

    def test_the_build_says_one_line_or_its_errors(self):
        noisy = 'i=0; while [ $i -lt 18 ]; do echo "[100%] Built target p$i"; i=$((i+1)); done'
        args = ["btree_find_int", "--bin", "BIN", "--keys", "10", "--repetitions", "1",
                "--no-plot"]
        proc, calls = self.run_script(args, noisy)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(len(calls), 2)  # configure, build
        self.assertNotIn("Built target", proc.stderr + proc.stdout)
        self.assertEqual(len([ln for ln in proc.stderr.splitlines() if "built" in ln]), 1)
        self.assertRegex(proc.stderr, r"suite: built the programs in \d+s")
        failing = noisy + '; case "$1" in --build) echo "a.cpp:3:7: error: boom"; exit 2;; esac'
        proc, _ = self.run_script(args, failing)
        self.assertEqual(proc.returncode, 1)  # the runs went well, the build did not
        self.assertIn("some programs failed to build", proc.stderr)
        self.assertIn("a.cpp:3:7: error: boom", proc.stderr)
        self.assertNotIn("Built target", proc.stderr)
        self.assertIn("10^1 keys", proc.stdout)


class EndToEndTest(unittest.TestCase):
    """--quick on the real programs; programs that are not built yet are left out."""

    @staticmethod
    def built():
        """The real programs that describe themselves, and their folder."""
        bin_dir = os.environ.get("SUITE_BIN_DIR") or default_bin_dir()
        return Registry(bin_dir).programs(), bin_dir

    def test_quick(self):
        programs, bin_dir = self.built()
        if not any(p.kind == "baseline" for p in programs):
            self.skipTest(f"no built programs that describe themselves in {bin_dir}")
        with tempfile.TemporaryDirectory() as d:
            proc = subprocess.run(
                suite_command("--quick", "--bin", bin_dir, "--out", d), env=suite_env(),
                capture_output=True, text=True, timeout=540)
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
            self.assertIn("10^3 keys, 100000 queries", proc.stdout)
            self.assertIn("10^5 keys, 100000 queries", proc.stdout)
            doc = json.loads(Path(d, "results.json").read_text())
            built = [p.name for p in programs]
            self.assertEqual(doc["context"]["grid"]["programs"], built)
            for p in doc["benchmarks"]:
                if p["status"] == "ok" and p["form"] == "time":
                    self.assertGreater(p["ns_per_query"], 0)
                    self.assertIsNotNone(p["speedup"])
                    self.assertGreaterEqual(p["vs_fastest"], 1.0)
                if p["status"] == "ok":
                    self.assertTrue(p["verified"], p["name"])
            for name in ("runs.csv", "summary.csv"):
                self.assertTrue(Path(d, name).is_file())
            plots = Path(d, "ns_per_query.png").is_file() and Path(d, "speedup.png").is_file()
            self.assertTrue(plots or "plots not drawn" in proc.stderr, proc.stderr)

    def test_capacities_match_the_programs(self):
        # The runner skips key counts above a capacity; the program must agree on the limit.
        programs, bin_dir = self.built()
        limited = [p for p in programs if p.capacity < MAX_KEYS]
        if not limited:
            self.skipTest(f"no program with a capacity is built in {bin_dir}")
        for prog in limited:
            with self.subTest(program=prog.name):
                path = Path(bin_dir) / prog.name
                at = run_once(path, prog.form, program_args(prog.capacity, 64, 0), 120)
                self.assertEqual(at["status"], "ok", at["error"])
                above = run_once(path, prog.form, program_args(prog.capacity + 1, 64, 0), 120)
                self.assertEqual(above["status"], "failed")
                self.assertTrue(above["error"].startswith("exit status 2:"), above["error"])


class ReadmeTest(unittest.TestCase):
    """The README's table of programs says what the programs say of themselves."""

    def test_program_table_matches_the_descriptions(self):
        programs, bin_dir = EndToEndTest.built()
        if not programs:
            self.skipTest(f"no built programs that describe themselves in {bin_dir}")
        readme = (TOOLS.parent / "README.md").read_text()
        rows = {}
        for line in readme.splitlines():
            m = re.match(r"\| `(\w+)` \|(.*)\|$", line)
            if m:
                cells = [c.strip() for c in m.group(2).split("|")]
                if len(cells) == 5:  # source tree, layout, keys, threads, report
                    rows[m.group(1)] = cells
        self.assertEqual(sorted(rows), sorted(p.name for p in programs))
        for p in programs:
            with self.subTest(program=p.name):
                source, layout, key, threads, report = rows[p.name]
                self.assertEqual((key, threads, report), (p.key, str(p.threads), p.form))
                self.assertIn(p.kind == "peer", (layout.startswith("peer"),))
