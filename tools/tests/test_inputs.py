"""Whatever is thrown at the runner ends in exit 0 with whole files, or in one line and a
non-zero exit: never a traceback, a hang or a half-written result folder."""

import errno
import io
import json
import os
import tempfile
import time
import unittest
from pathlib import Path
from unittest import mock

from suite import files
from suite.commands import cmd_compare, cmd_plot, cmd_run
from tests.support import make_fakes

try:
    from hypothesis import HealthCheck, given, settings, strategies as st
except ImportError:  # the interpreter first on PATH may not see Debian's packages
    given = None

QUICK = {"btree_find_int": 'printf "8.000000,"', "seg_btree_float": 'printf "2.000000,"'}


def run(command, argv):
    out, err = io.StringIO(), io.StringIO()
    start = time.monotonic()
    status = command(argv, out, err)
    return status, out.getvalue(), err.getvalue(), time.monotonic() - start


class Inputs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.root = Path(cls.tmp.name)
        cls.bin = cls.root / "bin"
        make_fakes(cls.bin, QUICK)
        cls.common = ["--bin", str(cls.bin), "--repetitions", "1", "--warmup", "0",
                      "--no-plot"]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def assert_one_line(self, status, err, code, message=""):
        self.assertEqual(status, code, err)
        self.assertNotIn("Traceback", err)
        lines = err.strip().splitlines()
        self.assertEqual(len(lines), 1, err)
        self.assertTrue(lines[0].startswith("suite: "), err)
        self.assertIn(message, lines[0])

    def assert_whole(self, folder):
        """Only whole result files: no temporary names left, and each file reads in full."""
        names = sorted(p.name for p in Path(folder).iterdir())
        self.assertFalse([n for n in names if n.endswith(".tmp")], names)
        if "results.json" in names:
            doc = json.loads((Path(folder) / "results.json").read_text())
            self.assertIsNone(files.result_problem(doc))
            for name, rows in (("runs.csv", doc["runs"]), ("summary.csv", doc["benchmarks"])):
                if name in names:
                    text = (Path(folder) / name).read_text()
                    self.assertEqual(len(text.splitlines()), len(rows) + 1, name)


class RunInputTest(Inputs):
    def test_bad_options_are_one_line_and_exit_2(self):
        (self.root / "a_file").write_text("")
        cases = [
            (["--keys", "1e400"], "too large"), (["--queries", "1e400"], "too large"),
            (["--keys", "10^1000000"], "too large"), (["--keys", "10^999999999"], "too large"),
            (["--keys", "1" * 5000], "too large"), (["--keys", "1,000"], "commas separate"),
            (["--queries", "10^-1"], "not a whole number"),
            (["--queries", "0.5"], "not a whole number"),
            (["--queries", "0"], "at least one query"),
            (["--queries", "1,000"], "1000 or 1_000"),
            (["--timeout", "nan"], "--timeout"), (["--timeout", "inf"], "--timeout"),
            (["--timeout", "1e300"], "--timeout"), (["--timeout", "0"], "--timeout"),
            (["--memory-limit", "99999999T"], "more than this machine's memory"),
            (["--memory-limit", "0"], "positive"),
            (["--out", "/dev/null"], "not a folder"),
            (["--out", str(self.root / "a_file")], "not a folder"),
            (["--out", "/proc/suite-results"], "cannot make the folder"),
            (["--markdown", str(self.root)], "is a folder"),
            (["--markdown", str(self.root / "missing" / "t.md")], "no folder"),
            (["--markdown", "/dev/null"], "not a regular file"),
            (["--markdown", "/proc/t.md"], "cannot write there"),
            (["seg_btre_float"], "did you mean seg_btree_float"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, out, err, took = run(cmd_run, args + self.common + [
                    "--out", str(self.root / "never")] if "--out" not in args else
                    args + self.common)
                self.assert_one_line(status, err, 2, message)
                self.assertLess(took, 5)
                self.assertEqual(out, "")
        self.assertFalse((self.root / "never").exists())

    def test_a_full_disk_is_one_line_and_exit_1_with_only_whole_files(self):
        for failing in ("runs.csv", "summary.csv", "results.json"):
            with self.subTest(file=failing):
                out_dir = self.root / f"full-{failing}"
                real = os.replace

                def replace(src, dst):
                    if Path(dst).name == failing:
                        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
                    return real(src, dst)

                with mock.patch.object(files.os, "replace", replace):
                    status, out, err, _ = run(cmd_run, ["--keys", "10"] + self.common +
                                              ["--out", str(out_dir)])
                self.assertEqual(status, 1, err)
                self.assertIn(f"suite: cannot write {out_dir / failing}: No space left on "
                              f"device", err)
                self.assertNotIn("Traceback", err)
                self.assert_whole(out_dir)

    def test_nothing_asked_for_could_run(self):
        status, out, err, _ = run(cmd_run, ["seg_btree_float", "--keys", "20000000"] +
                                  self.common + ["--out", str(self.root / "none")])
        self.assertEqual(status, 1, err)
        self.assertIn("above its capacity", out)
        status, out, err, _ = run(cmd_run, ["seg_btree_float", "--no-baselines", "--keys",
                                            "10"] + self.common + ["--out",
                                                                   str(self.root / "alone")])
        self.assertEqual(status, 0, err)
        self.assertNotIn("btree_find_int", out)
        self.assertIn("speed-up: empty, the baseline did not run", out)


def result_doc(**change):
    doc = {"context": {}, "benchmarks": [
        {"program": "p", "value_cnt": 10, "query_cnt": 10, "answered": 10, "form": "time",
         "status": "ok"}], "runs": [
        {"program": "p", "value_cnt": 10, "status": "ok", "warmup": False, "ms": 1.0}]}
    doc.update(change)
    return doc


class ResultFileTest(Inputs):
    def write(self, name, doc):
        path = self.root / name
        path.write_text(doc if isinstance(doc, str) else json.dumps(doc))
        return str(path)

    def test_broken_result_files_are_refused_with_the_first_problem(self):
        good = self.write("good.json", result_doc())
        point = result_doc()["benchmarks"][0]
        cases = [
            (result_doc(benchmarks=3), "'benchmarks' is not a list"),
            (result_doc(runs=3), "'runs' is not a list"),
            (result_doc(benchmarks=[{k: v for k, v in point.items() if k != "program"}]),
             "benchmarks[0] has no str 'program'"),
            (result_doc(context=None), "'context' is not an object"),
            (result_doc(runs=[dict(result_doc()["runs"][0], ms="1.0")]),
             "runs[0] 'ms' is not a number"),
            ([1, 2], "not a JSON object"), ("{cut off", "not JSON"),
        ]
        for i, (doc, message) in enumerate(cases):
            path = self.write(f"bad{i}.json", doc)
            for command, argv in ((cmd_compare, [good, path]), (cmd_plot, [path])):
                with self.subTest(doc=str(doc)[:60], command=command.__name__):
                    status, _, err, _ = run(command, argv)
                    self.assert_one_line(status, err, 2, message)
        status, _, err, _ = run(cmd_plot, [self.write("runs.csv", "program,kind\n")])
        self.assert_one_line(status, err, 2, "give results.json or its folder")
        status, out, err, _ = run(cmd_compare, [good, good])
        self.assertEqual(status, 0, err)

    def test_compare_refuses_a_meaningless_threshold(self):
        good = self.write("good.json", result_doc())
        for args in (["--min-effect", "nan"], ["--min-effect", "-1"]):
            with self.subTest(args=args):
                status, _, err, _ = run(cmd_compare, [good, good] + args)
                self.assert_one_line(status, err, 2)


if given is not None:
    class GeneratedInputTest(Inputs):
        """Generated option values: each run ends in exit 0 with whole files, or in one line
        and a non-zero exit."""

        @settings(max_examples=30, deadline=None, database=None,
                  suppress_health_check=[HealthCheck.too_slow])
        @given(keys=st.one_of(st.text(max_size=12), st.from_regex(
                   r"\A[0-9_.eE^,+-]{1,10}\Z")),
               queries=st.one_of(st.text(max_size=8), st.from_regex(r"\A[0-9_.eE^-]{1,8}\Z")),
               timeout=st.one_of(st.floats(allow_nan=True), st.sampled_from(["1", "2.5"])),
               memory=st.from_regex(r"\A[0-9.]{1,6}[kMGT]?\Z"))
        def test_generated_options(self, keys, queries, timeout, memory):
            with tempfile.TemporaryDirectory() as d:
                argv = ["--keys", keys, "--queries", queries, "--timeout", str(timeout),
                        "--memory-limit", memory] + self.common + ["--out", d]
                try:
                    with mock.patch("sys.stderr", new_callable=io.StringIO) as stderr:
                        status, out, err, took = run(cmd_run, argv)
                except SystemExit as e:  # the option parser's refusal: one line too
                    self.assertEqual(e.code, 2)
                    self.assertEqual(len(stderr.getvalue().strip().splitlines()), 1)
                    return
                self.assertNotIn("Traceback", err)
                self.assertLess(took, 60)
                if status == 0:
                    self.assert_whole(d)
                    self.assertTrue((Path(d) / "results.json").is_file())
                else:
                    self.assertIn(status, (1, 2), err)
                    if status == 2:
                        self.assert_one_line(status, err, 2)
