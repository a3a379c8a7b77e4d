"""Tests of the suite runner: report parsing, aggregation, capacity skipping, failure handling,
the CSV/JSON shape, compare, and one --quick run on the real programs (SUITE_BIN_DIR)."""

import csv
import io
import json
import os
import stat
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import suite

TOOLS = Path(suite.__file__).resolve().parent


class ParseReportTest(unittest.TestCase):
    def test_good_reports(self):
        cases = [
            ("time", "12.345678,", {"ms": 12.345678}),
            ("time", "0.000000,", {"ms": 0.0}),
            ("count", "1234567\n", {"count": 1234567}),
            ("count", "0\n", {"count": 0}),
            ("statistics", "branching factor: 32\ntree height: 3\naverage key count:31.5\n",
             {"branching_factor": 32, "tree_height": 3, "average_key_count": 31.5}),
            ("statistics", "branching factor: 32\ntree height: 1\naverage key count:1e+06\n",
             {"branching_factor": 32, "tree_height": 1, "average_key_count": 1e6}),
        ]
        for form, out, want in cases:
            with self.subTest(form=form, out=out):
                self.assertEqual(suite.parse_report(form, out), want)

    def test_bad_reports(self):
        cases = [
            ("time", ""),
            ("time", "12.345678"),  # no comma
            ("time", "12.345678,\n"),  # the time form has no newline
            ("time", "12.34,"),  # not printed with %f
            ("time", "1.000000,2.000000,"),  # two reports
            ("time", "Usage: ./test value_cnt 100 query_cnt 100 build_order 0\n1.000000,"),
            ("time", "nan,"),
            ("count", "12"),  # no newline
            ("count", "12\n13\n"),
            ("count", "1.5\n"),
            ("count", "1.000000,"),  # a time report from a count program
            ("statistics", "branching factor: 32\ntree height: 3\n"),
            ("statistics", "branching factor: 32\ntree height: 3\naverage key count: 31.5\n"),
            ("statistics", "branching factor: 32\ntree height: 3\naverage key count:x.\n"),
        ]
        for form, out in cases:
            with self.subTest(form=form, out=out):
                with self.assertRaises(suite.ReportError):
                    suite.parse_report(form, out)


def timed_runs(times, warmup=1):
    return [{"status": "ok", "error": "", "ms": t, "warmup": i < warmup}
            for i, t in enumerate(times)]


class AggregateTest(unittest.TestCase):
    def test_median_spread_and_warmup_left_out(self):
        p = suite.aggregate(suite.BY_NAME["btree_find_int"], 1000, 1000,
                            timed_runs([100.0, 4.0, 2.0, 3.0, 5.0, 6.0]))
        self.assertEqual(p["status"], "ok")
        self.assertEqual(p["runs"], 5)
        self.assertEqual((p["median_ms"], p["min_ms"], p["max_ms"]), (4.0, 2.0, 6.0))
        self.assertEqual(p["spread"], 3.0)
        self.assertEqual(p["ns_per_query"], 4000.0)  # 4 ms over 1000 queries
        self.assertEqual(p["queries_per_s"], 250000)

    def test_ns_per_answered_query(self):
        # Batch programs answer only whole batches: divide by what they answer.
        cases = [("vbp_btree_int_omp", 1000, 512), ("vbp_balbin_double_omp", 1000, 768),
                 ("vbp_randbin_float_omp", 1000, 896), ("vbp_balbin_int_omp", 1000, 896),
                 ("vbp_randbin_int_seq", 1001, 1000), ("vbp_balbin_double_seq", 15, 8),
                 ("gather_bptree_double_omp", 1003, 1000),
                 ("gather_randbin_int_omp", 1001, 1000), ("gather_balbin_int_omp", 1007, 1000),
                 ("seg_btree_float", 1001, 1001), ("fast_randbin_double", 7, 7)]
        for name, queries, answered in cases:
            with self.subTest(name=name):
                prog = suite.BY_NAME[name]
                self.assertEqual(prog.answered(queries), answered)
                if prog.form == "time":
                    p = suite.aggregate(prog, 100, queries, timed_runs([1.0, 1.0], warmup=0))
                    self.assertAlmostEqual(p["ns_per_query"], 1e6 / answered, places=3)

    def test_fewer_queries_than_a_batch(self):
        p = suite.aggregate(suite.BY_NAME["vbp_btree_int_omp"], 100, 100, timed_runs([1.0, 1.0]))
        self.assertEqual(p["status"], "ok")
        self.assertIsNone(p["ns_per_query"])
        self.assertIn("answers no query", p["note"])

    def test_deterministic_reports(self):
        prog = suite.BY_NAME["seg_bptree_double"]
        same = [{"status": "ok", "count": 7}, {"status": "ok", "count": 7}]
        self.assertEqual(suite.aggregate(prog, 10, 10, same)["count"], 7)
        differ = [{"status": "ok", "count": 7}, {"status": "ok", "count": 8}]
        p = suite.aggregate(prog, 10, 10, differ)
        self.assertEqual(p["status"], "not_deterministic")
        self.assertIn("7 then 8", p["note"])

    def test_failed_run_fails_the_point(self):
        runs = timed_runs([1.0]) + [{"status": "timeout", "error": "timed out after 3 s"}]
        p = suite.aggregate(suite.BY_NAME["btree_find_int"], 10, 10, runs)
        self.assertEqual((p["status"], p["note"]), ("timeout", "timed out after 3 s"))

    def test_speedup_against_baseline_at_same_key_count(self):
        base = suite.aggregate(suite.BY_NAME["btree_find_int"], 1000, 1000, timed_runs([4, 4]))
        other = suite.aggregate(suite.BY_NAME["seg_btree_float"], 1000, 1000, timed_runs([1, 1]))
        lone = suite.aggregate(suite.BY_NAME["seg_btree_float"], 2000, 1000, timed_runs([1, 1]))
        suite.add_speedups([base, other, lone])
        self.assertEqual((base["speedup"], other["speedup"], lone["speedup"]), (1.0, 4.0, None))


class PlanTest(unittest.TestCase):
    def test_capacity_skipping(self):
        progs = [suite.BY_NAME[n] for n in
                 ("btree_find_int", "fast_randbin_double", "gather_randbin_int_omp",
                  "gather_balbin_int_omp")]
        tasks, skipped = suite.plan(progs, [16383, 16384, 10**6, 10**6 + 1], 100, 5, 1)
        ran = {(t.prog.name, t.value_cnt) for t in tasks}
        self.assertIn(("fast_randbin_double", 16383), ran)
        self.assertIn(("gather_balbin_int_omp", 10**6), ran)
        self.assertEqual(sorted((s["program"], s["value_cnt"]) for s in skipped), [
            ("fast_randbin_double", 16384), ("fast_randbin_double", 10**6),
            ("fast_randbin_double", 10**6 + 1), ("gather_balbin_int_omp", 10**6 + 1),
            ("gather_randbin_int_omp", 16383), ("gather_randbin_int_omp", 16384),
            ("gather_randbin_int_omp", 10**6), ("gather_randbin_int_omp", 10**6 + 1)])
        self.assertTrue(all(s["status"] == "skipped" for s in skipped))
        runs = {t.prog.form: t.runs for t in tasks}
        self.assertEqual(runs, {"time": 6, "count": 2})

    def test_counts(self):
        self.assertEqual(suite.parse_counts("1000, 1e6,10^7,1_000"), [1000, 10**6, 10**7, 1000])
        for bad in ("ten", "-5", "1.5e0"):
            with self.assertRaises(suite.UsageError):
                suite.parse_count(bad)


# Fake programs: each prints what a real one might, good or bad.
FAKES = {
    "btree_find_int": 'printf "8.000000,"',
    "seg_btree_float": 'printf "2.000000,"',
    "vbp_btree_int_omp": 'echo "vbp_btree_int_omp: error: out of memory while searching" >&2; '
                         'exit 1',
    "gather_bptree_double_omp": 'printf "oops\\n"',
    "vbp_balbin_int_omp": 'sleep 5; printf "1.000000,"',
    "seg_bptree_double": 'echo "$2"',  # the count is the value_cnt
    "vbp_btree_int_stats": 'printf "branching factor: 32\\ntree height: 2\\n'
                           'average key count:12.5\\n"',
    "fast_randbin_double": 'if [ -e "$0.ran" ]; then echo 2; else touch "$0.ran"; echo 1; fi',
    "vbp_randbin_int_seq": 'kill -SEGV $$',
}


class FakeSuiteTest(unittest.TestCase):
    """Runs the runner on fake programs: the rest of the suite runs past every failure."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.bin = Path(cls.tmp.name) / "bin"
        cls.bin.mkdir()
        for name, body in FAKES.items():
            path = cls.bin / name
            path.write_text(f"#!/bin/sh\n{body}\n")
            path.chmod(path.stat().st_mode | stat.S_IXUSR)
        cls.out_dir = Path(cls.tmp.name) / "out"
        cls.status, cls.stdout, cls.stderr = cls.run_suite(
            ["--bin", str(cls.bin), "--keys", "10,20000", "--queries", "1000",
             "--repetitions", "2", "--timeout", "1", "--out", str(cls.out_dir), "--no-plot"])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @staticmethod
    def run_suite(argv):
        out, err = io.StringIO(), io.StringIO()
        status = suite.cmd_run(argv, out, err)
        return status, out.getvalue(), err.getvalue()

    def points(self):
        doc = json.loads((self.out_dir / "results.json").read_text())
        return {(p["program"], p["value_cnt"]): p for p in doc["benchmarks"]}

    def test_failures_are_listed_and_the_exit_is_non_zero(self):
        self.assertEqual(self.status, 1)
        p = self.points()
        want = {
            "vbp_btree_int_omp": ("failed", "exit status 1: vbp_btree_int_omp: error: out of "
                                            "memory while searching"),
            "gather_bptree_double_omp": ("bad_output", "not a time report"),
            "vbp_balbin_int_omp": ("timeout", "timed out after 1 s"),
            "fast_randbin_double": ("not_deterministic", "runs differ: 1 then 2"),
            "vbp_randbin_int_seq": ("failed", "killed by SIGSEGV"),
        }
        for name, (status, note) in want.items():
            with self.subTest(name=name):
                self.assertEqual(p[(name, 10)]["status"], status)
                self.assertIn(note, p[(name, 10)]["note"])
                self.assertIn(f"{name} at 10 keys: {status}", self.stderr)

    def test_rest_of_the_suite_still_runs(self):
        p = self.points()
        self.assertEqual(p[("seg_btree_float", 20000)]["speedup"], 4.0)
        self.assertEqual(p[("seg_bptree_double", 20000)]["count"], 20000)
        self.assertEqual(p[("vbp_btree_int_stats", 10)]["average_key_count"], 12.5)
        self.assertEqual(p[("fast_randbin_double", 20000)]["status"], "skipped")

    def test_tables(self):
        self.assertIn("10^1 keys, 1000 queries", self.stdout)
        self.assertIn("20,000 keys, 1000 queries", self.stdout)
        line = next(ln for ln in self.stdout.splitlines() if ln.strip().startswith(
            "seg_btree_float"))
        self.assertEqual(line.split()[-5:], ["2.000", "2000.0", "500.00k", "1.00", "4.00x"])
        self.assertIn("count 20000", self.stdout)
        self.assertIn("fast_randbin_double: skipped: above its capacity of 16383 keys",
                      self.stdout)

    def test_csv_and_json_shape(self):
        doc = json.loads((self.out_dir / "results.json").read_text())
        self.assertEqual(set(doc), {"context", "benchmarks", "runs"})
        c = doc["context"]
        for key in ("date", "host_name", "cpu_model", "cpu_flags", "num_cpus", "compiler",
                    "compile_flags", "git_commit", "grid", "load_avg", "caches"):
            self.assertIn(key, c)
        self.assertEqual(c["grid"]["key_counts"], [10, 20000])
        self.assertEqual(c["grid"]["query_cnt"], 1000)
        self.assertEqual(c["grid"]["not_built"], ["gather_randbin_int_omp",
                                                  "gather_balbin_int_omp",
                                                  "vbp_balbin_double_omp",
                                                  "vbp_randbin_float_omp",
                                                  "vbp_balbin_double_seq"])
        with open(self.out_dir / "runs.csv", newline="") as f:
            runs = list(csv.DictReader(f))
        self.assertEqual(list(runs[0]), suite.RUN_COLUMNS)
        self.assertEqual(len(runs), len(doc["runs"]))
        base = [r for r in runs if r["program"] == "btree_find_int" and r["value_cnt"] == "10"]
        self.assertEqual([r["warmup"] for r in base], ["True", "False", "False"])
        with open(self.out_dir / "summary.csv", newline="") as f:
            summary = list(csv.DictReader(f))
        self.assertEqual(list(summary[0]), suite.POINT_COLUMNS)
        self.assertEqual(len(summary), len(doc["benchmarks"]))
        row = next(r for r in summary if r["program"] == "btree_find_int")
        self.assertEqual((row["median_ms"], row["ns_per_query"]), ("8.0", "8000.0"))

    def test_named_missing_program_is_an_error_and_glob_is_not(self):
        common = ["--bin", str(self.bin), "--keys", "10", "--queries", "10", "--repetitions",
                  "1", "--warmup", "0", "--no-plot"]
        with tempfile.TemporaryDirectory() as d:
            status, _, err = self.run_suite(
                ["seg_btree_float", "gather_*_int_omp", "--out", d] + common)
            self.assertEqual(status, 0, err)
            self.assertIn("not built, left out: gather_randbin_int_omp", err)
            status, _, err = self.run_suite(["vbp_balbin_double_omp", "--out", d] + common)
            self.assertEqual(status, 1)
            self.assertIn("vbp_balbin_double_omp: not built", err)
            status, _, err = self.run_suite(["no_such_*", "--out", d] + common)
            self.assertEqual(status, 2)
            self.assertIn("no program matches", err)

    def test_compare(self):
        doc = json.loads((self.out_dir / "results.json").read_text())
        new = json.loads(json.dumps(doc))
        for p in new["benchmarks"]:
            if p["program"] == "btree_find_int" and p["value_cnt"] == 10:
                for f in ("ns_per_query", "min_ns_per_query", "max_ns_per_query"):
                    p[f] *= 2  # clearly slower: the ranges do not overlap
            if p["program"] == "seg_btree_float" and p["value_cnt"] == 10:
                p["ns_per_query"] *= 1.01  # inside its own range
                p["max_ns_per_query"] *= 1.02
            if p["program"] == "seg_bptree_double" and p["value_cnt"] == 10:
                p["count"] = 11
        lines = suite.compare(doc, new)
        row = {(ln.split()[0], ln.split()[1]): ln for ln in lines if ln[:1].islower()}
        self.assertIn("2.000", row[("btree_find_int", "10")])
        self.assertIn("SLOWER", row[("btree_find_int", "10")])
        self.assertIn("within spread", row[("seg_btree_float", "10")])
        self.assertIn("CHANGED", row[("seg_bptree_double", "10")])
        self.assertIn("same", row[("seg_bptree_double", "20000")])


class EndToEndTest(unittest.TestCase):
    """--quick on the real programs; programs that are not built yet are left out."""

    def test_quick(self):
        bin_dir = os.environ.get("SUITE_BIN_DIR") or suite.default_bin_dir()
        if not suite.is_built(bin_dir, "btree_find_int"):
            self.skipTest(f"no built programs in {bin_dir}")
        with tempfile.TemporaryDirectory() as d:
            proc = subprocess.run(
                [sys.executable, str(TOOLS / "suite.py"), "--quick", "--bin", bin_dir,
                 "--out", d], capture_output=True, text=True, timeout=540)
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
            self.assertIn("10^3 keys, 100000 queries", proc.stdout)
            self.assertIn("10^5 keys, 100000 queries", proc.stdout)
            doc = json.loads(Path(d, "results.json").read_text())
            built = [p.name for p in suite.PROGRAMS if suite.is_built(bin_dir, p.name)]
            self.assertEqual(doc["context"]["grid"]["programs"], built)
            for p in doc["benchmarks"]:
                if p["status"] == "ok" and p["form"] == "time":
                    self.assertGreater(p["ns_per_query"], 0)
                    self.assertIsNotNone(p["speedup"])
            for name in ("runs.csv", "summary.csv"):
                self.assertTrue(Path(d, name).is_file())
            plots = Path(d, "ns_per_query.png").is_file() and Path(d, "speedup.png").is_file()
            self.assertTrue(plots or "plots not drawn" in proc.stderr, proc.stderr)


    def test_capacities_match_the_programs(self):
        # The runner skips key counts above a capacity; the program must agree on the limit.
        bin_dir = os.environ.get("SUITE_BIN_DIR") or suite.default_bin_dir()
        limited = [p for p in suite.PROGRAMS if p.capacity < suite.MAX_KEYS
                   and suite.is_built(bin_dir, p.name)]
        if not limited:
            self.skipTest(f"no program with a capacity is built in {bin_dir}")
        for prog in limited:
            with self.subTest(program=prog.name):
                path = Path(bin_dir) / prog.name
                at = suite.run_once(path, prog.form, suite.program_args(prog.capacity, 64, 0), 120)
                self.assertEqual(at["status"], "ok", at["error"])
                above = suite.run_once(path, prog.form,
                                       suite.program_args(prog.capacity + 1, 64, 0), 120)
                self.assertEqual(above["status"], "failed")
                self.assertTrue(above["error"].startswith("exit status 2:"), above["error"])


class PlotTest(unittest.TestCase):
    def test_says_so_when_it_cannot_plot(self):
        old = os.environ.get("SUITE_PLOT_PYTHON")
        os.environ["SUITE_PLOT_PYTHON"] = "/nonexistent/python3"
        try:
            ok, message = suite.make_plots("x.json", ".")
        finally:
            if old is None:
                del os.environ["SUITE_PLOT_PYTHON"]
            else:
                os.environ["SUITE_PLOT_PYTHON"] = old
        self.assertFalse(ok)
        self.assertIn("plots not drawn", message)


if __name__ == "__main__":
    unittest.main()
