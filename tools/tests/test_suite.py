"""Tests of the suite runner: report parsing, aggregation, capacity skipping, failure handling,
the CSV/JSON shape, compare, and one --quick run on the real programs (SUITE_BIN_DIR)."""

import csv
import io
import itertools
import json
import os
import random
import signal
import stat
import subprocess
import sys
import tempfile
import time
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

    def test_one_counted_run_has_no_spread(self):
        p = suite.aggregate(suite.BY_NAME["btree_find_int"], 1000, 1000, timed_runs([9.0, 4.0]))
        self.assertEqual((p["runs"], p["median_ms"]), (1, 4.0))
        self.assertIsNone(p["spread"])
        self.assertIsNone(p["cv"])
        self.assertFalse(p["noisy"])
        line = next(ln for ln in suite.tables([p]) if "btree_find_int" in ln)
        self.assertNotIn("1.00 ", line)

    def test_noisy_mark_and_cv(self):
        cases = [([10.0, 10.5, 10.9], False), ([10.0, 10.5, 11.2], True)]
        for times, noisy in cases:
            with self.subTest(times=times):
                p = suite.aggregate(suite.BY_NAME["btree_find_int"], 10, 10,
                                    timed_runs(times, warmup=0))
                self.assertEqual(p["noisy"], noisy)
                mean = sum(times) / 3
                sd = (sum((t - mean) ** 2 for t in times) / 2) ** 0.5
                self.assertAlmostEqual(p["cv"], sd / mean, places=4)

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

    def test_key_counts(self):
        self.assertEqual(suite.parse_key_counts("1e4,1000"), ([1000, 10000], ""))
        keys, message = suite.parse_key_counts("1000,1e3,10^3,10")
        self.assertEqual(keys, [10, 1000])
        self.assertIn("1000 given more than once", message)
        for bad in ("", " , ", "0", "214748366"):
            with self.subTest(keys=bad), self.assertRaises(suite.UsageError):
                suite.parse_key_counts(bad)


class InterleaveTest(unittest.TestCase):
    @staticmethod
    def order(seed, fail=None):
        progs = [suite.BY_NAME[n] for n in ("btree_find_int", "seg_btree_float",
                                             "vbp_randbin_int_seq", "seg_bptree_double")]
        tasks, _ = suite.plan(progs, [1000], 100, 3, 1)
        seen = []
        for t in suite.interleaved(tasks, suite.random.Random(seed)):
            seen.append((t.prog.name, len(t.done)))
            t.done.append({})
            if t.prog.name == fail:
                t.stopped = True
        return seen

    def test_round_robin_in_shuffled_order(self):
        seen = self.order(7)
        # Four runs of three programs and two of the count program, a round at a time.
        self.assertEqual(len(seen), 14)
        rounds = [seen[0:4], seen[4:8], seen[8:11], seen[11:14]]
        for r, names in enumerate(rounds):
            self.assertEqual({i for _, i in names}, {r})
            self.assertEqual(len({n for n, _ in names}), len(names))
        self.assertEqual(seen, self.order(7))
        orders = {tuple(n for n, _ in self.order(seed)[:4]) for seed in range(10)}
        self.assertGreater(len(orders), 1)

    def test_a_failed_task_drops_out(self):
        seen = self.order(3, fail="seg_btree_float")
        self.assertEqual([i for n, i in seen if n == "seg_btree_float"], [0])
        self.assertEqual(len(seen), 11)


class ProgressTest(unittest.TestCase):
    def test_time_left_follows_the_growth_of_measured_runs(self):
        prog = suite.BY_NAME["btree_find_int"]
        tasks, _ = suite.plan([prog], [10**4, 10**5, 10**6], 10**6, 5, 1)
        progress = suite.Progress(tasks, 10**6, io.StringIO())
        # Runs that take 0.1 s at 10^4 keys and 1 s at 10^5: a build that grows like n log n.
        for t, wall in zip(tasks[:2], (0.1, 1.0)):
            for _ in range(t.runs):
                t.done.append({})
                progress.finished_run(t, wall)
        left = progress.seconds_left()
        self.assertGreater(left, 6 * 10.0)  # at least ten times the 10^5 runs' time, six runs
        self.assertLess(left, 6 * 14.0)


# Fake programs: each prints what a real one might, good or bad.
FAKES = {
    "btree_find_int": 'echo "${SUITE_VERIFY:-}" >> "$0.log"; printf "8.000000,"',
    "seg_btree_float": 'printf "2.000000,"',
    "vbp_btree_int_omp": 'echo "vbp_btree_int_omp: error: cannot start 8 threads" >&2; exit 1',
    "gather_bptree_double_omp": 'printf "oops\\n"',
    "vbp_balbin_int_omp": 'sleep 5; printf "1.000000,"',
    "seg_bptree_double": 'echo "$2"',  # the count is the value_cnt
    "vbp_btree_int_stats": 'printf "branching factor: 32\\ntree height: 2\\n'
                           'average key count:12.5\\n"',
    "fast_randbin_double": 'if [ -e "$0.ran" ]; then echo 2; else touch "$0.ran"; echo 1; fi',
    "vbp_randbin_int_seq": 'kill -SEGV $$',
    "peer_sorted_array_int": 'printf "4.000000,"',
    # Right in the timed runs, wrong when it checks itself.
    "peer_eytzinger_int": 'if [ "${SUITE_VERIFY:-}" = 1 ]; then echo "peer_eytzinger_int: error: '
                          'wrong answer for query 3 (17): got 100, expected 170" >&2; exit 4; fi; '
                          'printf "1.000000,"',
}


def make_fakes(folder, fakes):
    folder.mkdir()
    for name, body in fakes.items():
        path = folder / name
        path.write_text(body if body.startswith("#!") else f"#!/bin/sh\n{body}\n")
        path.chmod(path.stat().st_mode | stat.S_IXUSR)


class FakeSuiteTest(unittest.TestCase):
    """Runs the runner on fake programs: the rest of the suite runs past every failure."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.bin = Path(cls.tmp.name) / "bin"
        make_fakes(cls.bin, FAKES)
        cls.out_dir = Path(cls.tmp.name) / "out"
        cls.markdown = Path(cls.tmp.name) / "tables.md"
        cls.status, cls.stdout, cls.stderr = cls.run_suite(
            ["--bin", str(cls.bin), "--keys", "10,20000", "--queries", "1000",
             "--repetitions", "2", "--timeout", "1", "--out", str(cls.out_dir), "--no-plot",
             "--markdown", str(cls.markdown)])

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
            "vbp_btree_int_omp": ("failed", "exit status 1: vbp_btree_int_omp: error: cannot "
                                            "start 8 threads"),
            "gather_bptree_double_omp": ("bad_output", "not a time report"),
            "vbp_balbin_int_omp": ("timeout", "timed out after 1 s"),
            "fast_randbin_double": ("not_deterministic", "runs differ: 1 then 2"),
            "vbp_randbin_int_seq": ("failed", "killed by SIGSEGV"),
            "peer_eytzinger_int": ("wrong_answer", "exit status 4: peer_eytzinger_int: error: "
                                                   "wrong answer for query 3 (17)"),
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

    def test_one_verified_run_per_point(self):
        log = (self.bin / "btree_find_int.log").read_text().splitlines()
        # Per key count: the warm-up checks its answers, the counted runs do not.
        self.assertEqual(log[:6], ["1", "", "", "1", "", ""])
        p = self.points()
        self.assertTrue(p[("btree_find_int", 10)]["verified"])
        self.assertFalse(p[("peer_eytzinger_int", 10)]["verified"])
        doc = json.loads((self.out_dir / "results.json").read_text())
        base = [r for r in doc["runs"] if r["program"] == "btree_find_int"]
        self.assertEqual([r["verify"] for r in base], [True, False, False] * 2)
        self.assertTrue(all(r["warmup"] for r in base if r["verify"]))

    def test_not_verified_on_request(self):
        with tempfile.TemporaryDirectory() as d:
            before = len((self.bin / "btree_find_int.log").read_text().splitlines())
            status, out, err = self.run_suite(
                ["peer_eytzinger_int", "--no-verify", "--bin", str(self.bin), "--keys", "10",
                 "--queries", "10", "--repetitions", "1", "--out", d, "--no-plot"])
            self.assertEqual(status, 0, err)
            self.assertIn("not verified", out)
            log = (self.bin / "btree_find_int.log").read_text().splitlines()
            self.assertEqual(log[before:], ["", ""])

    def test_runs_of_a_key_count_are_interleaved(self):
        doc = json.loads((self.out_dir / "results.json").read_text())
        runs = [r for r in doc["runs"] if r["value_cnt"] == 10]
        first = {r["program"] for r in runs}
        # Every program's first run comes before any program's second.
        self.assertEqual({r["repetition"] for r in runs[:len(first)]}, {0})
        self.assertEqual({r["program"] for r in runs[:len(first)]}, first)

    def test_tables(self):
        self.assertIn("10^1 keys, 1000 queries", self.stdout)
        self.assertIn("20,000 keys, 1000 queries", self.stdout)
        line = next(ln for ln in self.stdout.splitlines() if ln.strip().startswith(
            "seg_btree_float"))
        # median ms, ns/query, spread, vs fastest, speed-up, vs sorted; peak, B/key, marks
        cells = line.split()
        self.assertEqual(cells[-10:-4], ["2.000", "2000.0", "1.00", "1.00x", "4.00x", "2.00x"])
        self.assertTrue(cells[-4].startswith("<"), line)
        self.assertEqual(cells[-3:], ["-", "verified", "fastest"])
        peer = next(ln for ln in self.stdout.splitlines() if ln.strip().startswith(
            "peer_sorted_array_int"))
        self.assertEqual(peer.split()[1], "peer")
        self.assertIn("more threads than the", self.stdout)
        self.assertIn("count 20000", self.stdout)
        self.assertIn("fast_randbin_double: skipped: above its capacity of 16383 keys",
                      self.stdout)

    def test_csv_and_json_shape(self):
        doc = json.loads((self.out_dir / "results.json").read_text())
        self.assertEqual(set(doc), {"context", "benchmarks", "runs"})
        c = doc["context"]
        for key in ("date", "host_name", "cpu_model", "cpu_flags", "num_cpus", "compiler",
                    "compile_flags", "git_commit", "grid", "load_avg", "caches", "os", "kernel",
                    "memory_total_bytes", "openmp_env", "transparent_huge_pages",
                    "load_avg_after", "seed"):
            self.assertIn(key, c)
        self.assertEqual(c["huge_pages"], "on")
        self.assertIn("--keys 10,20000", c["command_line"])
        self.assertEqual(c["grid"]["key_counts"], [10, 20000])
        self.assertEqual(c["grid"]["query_cnt"], 1000)
        self.assertEqual(c["grid"]["not_built"], ["gather_randbin_int_omp",
                                                  "gather_balbin_int_omp",
                                                  "vbp_balbin_double_omp",
                                                  "vbp_randbin_float_omp",
                                                  "vbp_balbin_double_seq",
                                                  "peer_std_map_int",
                                                  "peer_static_btree_int"])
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
        self.assertEqual((row["kind"], row["verified"], row["vs_fastest"]),
                         ("layout", "True", "4.0"))

    def test_markdown(self):
        lines = self.markdown.read_text().splitlines()
        self.assertEqual(lines[0][:2], "# ")
        self.assertIn("## 10^1 keys, 1000 queries", lines)
        tables, i = [], 0
        while i < len(lines):
            if lines[i].startswith("|"):
                j = i
                while j < len(lines) and lines[j].startswith("|"):
                    j += 1
                tables.append(lines[i:j])
                i = j
            else:
                i += 1
        self.assertEqual(len(tables), 4)  # timed and reported programs at two key counts
        for t in tables:
            cells = [len(row.replace("\\|", "").split("|")) for row in t]
            self.assertEqual(set(cells), {cells[0]}, t)
            self.assertTrue(all(row.endswith("|") for row in t))
            self.assertRegex(t[1], r"^\|(:---|---:)(\|(:---|---:))*\|$")
        timed = tables[0]
        head = [c.strip() for c in timed[0].strip("|").split("|")]
        align = timed[1].strip("|").split("|")
        self.assertEqual(align[head.index("ns/query")], "---:")
        self.assertEqual(align[head.index("program")], ":---")
        row = next(r for r in timed if r.startswith("| seg_btree_float "))
        self.assertEqual([c.strip() for c in row.strip("|").split("|")][head.index("marks")],
                         "verified fastest")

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

    def test_compare_reports(self):
        doc = json.loads((self.out_dir / "results.json").read_text())
        new = json.loads(json.dumps(doc))
        for p in new["benchmarks"]:
            if p["program"] == "seg_bptree_double" and p["value_cnt"] == 10:
                p["count"] = 11
        lines = suite.compare(doc, new)
        row = {(ln.split()[0], ln.split()[1]): ln for ln in lines if ln[:1].islower()}
        self.assertIn("CHANGED", row[("seg_bptree_double", "10")])
        self.assertIn("same", row[("seg_bptree_double", "20000")])
        self.assertIn("not significant", row[("btree_find_int", "10")])
        # Two runs against two can never reach a significant p: say so.
        self.assertTrue(any("with 2 old and 2 new runs" in ln for ln in lines), lines)


def compare_doc(times, queries=1000):
    """A result document with counted runs of the given times (ms) per (program, value_cnt)."""
    points, runs = [], []
    for (name, n), ms in times.items():
        points.append({"program": name, "value_cnt": n, "query_cnt": queries,
                       "answered": queries, "form": "time", "status": "ok"})
        runs += [{"program": name, "value_cnt": n, "status": "ok", "warmup": False, "ms": t}
                 for t in ms]
    return {"context": {}, "benchmarks": points, "runs": runs}


class CompareTest(unittest.TestCase):
    def test_exact_p_matches_counting_every_split(self):
        rng = random.Random(1)
        for m, n in ((3, 3), (4, 5), (5, 5), (2, 7)):
            values = rng.sample(range(1000), m + n)
            x, y = values[:m], values[m:]
            u, p = suite.mann_whitney(x, y)
            us = []
            for picked in itertools.combinations(values, m):
                us.append(sum(1 for a in picked for b in values if b not in picked and a > b))
            below = sum(1 for v in us if v <= u) / len(us)
            above = sum(1 for v in us if v >= u) / len(us)
            with self.subTest(m=m, n=n):
                self.assertEqual(u, sum(1 for a in x for b in y if a > b))
                self.assertAlmostEqual(p, min(1.0, 2 * min(below, above)))
        self.assertAlmostEqual(suite.mann_whitney([1, 2, 3, 4, 5], [6, 7, 8, 9, 10])[1], 2 / 252)

    def test_ties_use_the_corrected_normal_approximation(self):
        # Ranks 1, 3, 3, 5 against 3, 6..9: U = 2, variance (20 / 12) (10 - 24 / 72), p by hand.
        self.assertAlmostEqual(suite.mann_whitney([1, 2, 2, 3], [2, 4, 5, 6, 7])[1], 0.0617,
                               places=3)
        self.assertEqual(suite.mann_whitney([5, 5, 5], [5, 5, 5])[1], 1.0)

    def test_runs_from_one_distribution_are_rarely_flagged(self):
        rng = random.Random(2)
        def runs():
            return [100 * rng.lognormvariate(0, 0.05) for _ in range(5)]
        keys = [(f"p{i}", 1000) for i in range(200)]
        old = compare_doc({k: runs() for k in keys})
        new = compare_doc({k: runs() for k in keys})
        flagged = [ln for ln in suite.compare(old, new) if ("SLOWER" in ln or "FASTER" in ln)
                   and ln.startswith("p")]
        self.assertLessEqual(len(flagged), 200 // 20)

    def test_a_ten_percent_shift_over_five_runs_is_flagged(self):
        rng = random.Random(3)
        base = {("btree_find_int", n): [100 * rng.uniform(0.98, 1.02) for _ in range(5)]
                for n in (10, 20, 30)}
        old = compare_doc(base)
        # Slower, faster, and significant but less than the minimum effect.
        new = compare_doc({k: [t * f for t in base[k]]
                           for k, f in zip(sorted(base), (1.10, 0.90, 1.03))})
        lines = suite.compare(old, new)
        row = {ln.split()[1]: ln for ln in lines if ln.startswith("btree_find_int")}
        self.assertIn("SLOWER", row["10"])
        self.assertIn("FASTER", row["20"])
        self.assertIn("below 5%", row["30"])
        self.assertIn("0.0079", row["10"])
        self.assertIn("1.100", row["10"])
        lo, hi = (float(v) for v in row["10"].split()[5].split("-"))
        self.assertLess(lo, 1.10)
        self.assertGreater(hi, 1.10)
        self.assertNotIn("SLOWER", "".join(suite.compare(old, new, min_effect=0.2)))


# Python fakes that really take memory: grow with value_cnt, or take far more than the limit.
GROWS = """#!{python}
import sys
n = int(sys.argv[2])
with open(sys.argv[0] + ".log", "a") as log:
    log.write(f"{{n}}\\n")
data = b"x" * (n * 10000)
sys.stdout.write("1.000000,")
"""
HUGE = """#!{python}
import sys
with open(sys.argv[0] + ".log", "a") as log:
    log.write(sys.argv[2] + "\\n")
try:
    data = b"x" * (2 << 30)
except MemoryError:
    sys.exit("seg_btree_float: error: out of memory while building the layout")
sys.stdout.write("1.000000,")
"""


class MemoryGuardTest(unittest.TestCase):
    """A tiny memory limit: a point that does not fit is skipped, not run into swap."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.bin = Path(cls.tmp.name) / "bin"
        make_fakes(cls.bin, {"btree_find_int": GROWS.format(python=sys.executable),
                             "seg_btree_float": HUGE.format(python=sys.executable)})
        cls.out = Path(cls.tmp.name) / "out"
        out, err = io.StringIO(), io.StringIO()
        cls.status = suite.cmd_run(
            ["--bin", str(cls.bin), "--keys", "1000,10000,100000", "--queries", "10",
             "--repetitions", "1", "--memory-limit", "300M", "--out", str(cls.out),
             "--no-plot"], out, err)
        cls.stdout, cls.stderr = out.getvalue(), err.getvalue()
        doc = json.loads((cls.out / "results.json").read_text())
        cls.doc = doc
        cls.points = {(p["program"], p["value_cnt"]): p for p in doc["benchmarks"]}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def ran(self, name):
        return [int(n) for n in (self.bin / f"{name}.log").read_text().split()]

    def test_a_run_that_runs_out_is_skipped_with_what_it_reached(self):
        self.assertEqual(self.status, 0, self.stderr)  # a skip is not a failure
        p = self.points[("seg_btree_float", 1000)]
        self.assertEqual(p["status"], "skipped")
        self.assertRegex(p["note"], r"^needs more memory than available: reached .*MiB before "
                                    r"running out \(exit status 1: seg_btree_float: error: out "
                                    r"of memory while building the layout\)$")
        # Larger key counts are not tried at all.
        self.assertEqual(self.ran("seg_btree_float"), [1000])
        for n in (10000, 100000):
            self.assertIn("did not fit at 1000 keys", self.points[("seg_btree_float", n)]["note"])

    def test_a_point_predicted_not_to_fit_is_not_run(self):
        self.assertEqual(self.points[("btree_find_int", 10000)]["status"], "ok")
        peak = self.points[("btree_find_int", 10000)]["peak_rss_bytes"]
        self.assertGreater(peak, 100e6)  # 10000 keys of 10000 bytes
        self.assertLess(peak, 150e6)
        p = self.points[("btree_find_int", 100000)]
        self.assertEqual(p["status"], "skipped")
        self.assertIn("needs more memory than available: about", p["note"])
        self.assertIn("300.0 MiB available", p["note"])
        self.assertNotIn(100000, self.ran("btree_find_int"))
        self.assertIn("btree_find_int: skipped: needs more memory", self.stdout)
        self.assertEqual(self.doc["context"]["memory_limit_bytes"], 300 << 20)

    def test_a_run_in_which_every_point_is_skipped_fails(self):
        with tempfile.TemporaryDirectory() as d:
            out, err = io.StringIO(), io.StringIO()
            only = Path(d) / "bin"
            make_fakes(only, {"seg_btree_float": HUGE.format(python=sys.executable)})
            status = suite.cmd_run(["--bin", str(only), "--keys", "10,20", "--repetitions", "1",
                                    "--memory-limit", "300M", "--out", d, "--no-plot"], out, err)
            self.assertEqual(status, 1)
            self.assertIn("nothing was measured", err.getvalue())


# A count of fast runs, then one that hangs until it is stopped.
HANGS = 'if [ -e "$0.ran" ]; then echo $$ > "$0.pid"; exec sleep 60; fi; touch "$0.ran"; ' \
        'printf "2.000000,"'


class InterruptTest(unittest.TestCase):
    def test_ctrl_c_stops_the_run_and_keeps_what_was_measured(self):
        with tempfile.TemporaryDirectory() as d:
            bin_dir, out = Path(d) / "bin", Path(d) / "out"
            make_fakes(bin_dir, {"btree_find_int": 'printf "8.000000,"',
                                 "seg_btree_float": HANGS})
            proc = subprocess.Popen(
                [sys.executable, str(TOOLS / "suite.py"), "--bin", str(bin_dir), "--keys",
                 "10", "--repetitions", "2", "--out", str(out), "--no-plot"],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                # as at a terminal, whatever the test runner's own handling of SIGINT
                preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
            pid_file = bin_dir / "seg_btree_float.pid"
            for _ in range(200):
                if pid_file.exists() and pid_file.read_text().strip():
                    break
                time.sleep(0.05)
            else:
                proc.kill()
                self.fail("the hanging run never started: " + proc.communicate()[1])
            proc.send_signal(signal.SIGINT)
            stdout, stderr = proc.communicate(timeout=30)
            self.assertEqual(proc.returncode, 130, stderr)
            self.assertIn("interrupted; wrote", stderr)
            self.assertIn(str(out), stderr)
            self.assertNotIn("Traceback", stderr)
            # The hanging run is gone with the runner.
            with self.assertRaises(ProcessLookupError):
                os.kill(int(pid_file.read_text()), 0)
            doc = json.loads((out / "results.json").read_text())
            self.assertTrue(doc["context"]["interrupted"])
            runs = {(r["program"], r["repetition"]) for r in doc["runs"]}
            self.assertIn(("seg_btree_float", 0), runs)
            self.assertIn(("btree_find_int", 0), runs)
            self.assertTrue(all(r["status"] == "ok" for r in doc["runs"]))
            with open(out / "runs.csv", newline="") as f:
                self.assertEqual(len(list(csv.DictReader(f))), len(doc["runs"]))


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
                    self.assertGreaterEqual(p["vs_fastest"], 1.0)
                if p["status"] == "ok":
                    self.assertTrue(p["verified"], p["name"])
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

    def test_three_plots(self):
        if not suite.has_matplotlib():
            self.skipTest(f"{suite.plot_python()} has no matplotlib")
        points = []
        for name in ("btree_find_int", "seg_btree_float", "peer_sorted_array_int",
                     "seg_bptree_double"):
            for n in (1000, 10000, 100000):
                runs = timed_runs([2.0, 1.0, 3.0]) if name != "seg_bptree_double" else [
                    {"status": "ok", "count": 5}] * 2
                for r in runs:
                    r["peak_rss_bytes"] = 50 * n
                points.append(suite.aggregate(suite.BY_NAME[name], n, 1000, runs))
        suite.add_speedups(points)
        with tempfile.TemporaryDirectory() as d:
            path = suite.write_results(d, {"grid": {}}, points, [])
            ok, message = suite.make_plots(path, d)
            self.assertTrue(ok, message)
            for name in ("ns_per_query.png", "speedup.png", "memory.png"):
                self.assertGreater(Path(d, name).stat().st_size, 10000, name)


if __name__ == "__main__":
    unittest.main()
