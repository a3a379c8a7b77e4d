"""The runner on fake programs: failures, verified runs, the files and tables, the memory
guard, Ctrl-C."""

import csv
import io
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from suite import intervals
from suite.commands import cmd_run
from suite.compare import compare
from suite.files import POINT_COLUMNS, RUN_COLUMNS
from tests.support import FAKES, make_fakes, suite_command, suite_env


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
        status = cmd_run(argv, out, err)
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
        # median ms, core-ns/query, ns/query, ±, runs, spread, vs fastest, speed-up, vs sorted;
        # build ns/key (the fakes write no facts); bound ns, vs bound (the fakes have no
        # machine probe beside them); peak, B/key, struct B/key, marks. Two runs reach no 95 %
        # interval: the ± is starred and the ratios have none.
        cells = line.split()
        self.assertEqual(cells[-17:-8], ["2.000", "2000.0", "2000.0", "0.0%*", "2", "1.00",
                                         "1.00x", "4.00x", "2.00x"])
        self.assertEqual(cells[-8], "-")
        self.assertEqual(cells[-7:-5], ["-", "no-probe"])
        self.assertIn("no bound for", self.stdout)
        self.assertTrue(cells[-5].startswith("<"), line)
        self.assertEqual(cells[-4:], ["-", "-", "verified", "fastest"])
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
        self.assertEqual(list(runs[0]), RUN_COLUMNS)
        self.assertEqual(len(runs), len(doc["runs"]))
        base = [r for r in runs if r["program"] == "btree_find_int" and r["value_cnt"] == "10"]
        self.assertEqual([r["warmup"] for r in base], ["True", "False", "False"])
        with open(self.out_dir / "summary.csv", newline="") as f:
            summary = list(csv.DictReader(f))
        self.assertEqual(list(summary[0]), POINT_COLUMNS)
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
        lines = compare(doc, new)
        row = {(ln.split()[0], ln.split()[1]): ln for ln in lines if ln[:1].islower()}
        self.assertIn("CHANGED", row[("seg_bptree_double", "10")])
        self.assertIn("same", row[("seg_bptree_double", "20000")])
        self.assertIn("within noise", row[("btree_find_int", "10")])
        # Two runs against two give the ratio no 95 % interval: say so.
        self.assertTrue(any("with 2 old and 2 new runs" in ln for ln in lines), lines)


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
        cls.status = cmd_run(
            # the default, runs until precise: the guard learns from the minimum runs
            ["--bin", str(cls.bin), "--keys", "1000,10000,100000", "--queries", "10",
             "--max-runs", "6", "--memory-limit", "300M", "--out", str(cls.out),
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
            status = cmd_run(["--bin", str(only), "--keys", "10,20", "--repetitions", "1",
                                    "--memory-limit", "300M", "--out", d, "--no-plot"], out, err)
            self.assertEqual(status, 1)
            self.assertIn("nothing was measured", err.getvalue())


# Runs whose times scatter over a factor of three: never within a few per cent.
LOUD = """#!{python}
import random, sys
sys.stdout.write(f"{{random.uniform(1, 3):.6f}},")
"""
# Prints how many cores it may run on, as its time.
CORES = """#!{python}
import os, sys
sys.stdout.write(f"{{len(os.sched_getaffinity(0))}}.000000,")
"""


class UntilPreciseTest(unittest.TestCase):
    """Runs until precise: a steady program stops at the minimum, a scattered one at the most
    runs allowed or when the time budget is spent."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.bin = Path(cls.tmp.name) / "bin"
        make_fakes(cls.bin, {"btree_find_int": 'printf "8.000000,"',
                             "peer_sorted_array_int": LOUD.format(python=sys.executable),
                             "peer_eytzinger_int": CORES.format(python=sys.executable),
                             "seg_bptree_double": 'echo "$2"'})

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_suite(self, *args):
        d = tempfile.mkdtemp(dir=self.tmp.name)
        out, err = io.StringIO(), io.StringIO()
        status = cmd_run(["--bin", str(self.bin), "--keys", "10,20", "--queries", "10",
                          "--no-plot", "--out", d, *args], out, err)
        self.assertEqual(status, 0, err.getvalue())
        doc = json.loads((Path(d) / "results.json").read_text())
        return doc, {(p["program"], p["value_cnt"]): p for p in doc["benchmarks"]}, \
            out.getvalue()

    def test_steady_points_stop_at_the_minimum_and_scattered_ones_at_the_cap(self):
        doc, p, out = self.run_suite("--max-runs", "9", "--precision", "3%")
        for n in (10, 20):
            steady, loud = p[("btree_find_int", n)], p[("peer_sorted_array_int", n)]
            self.assertEqual((steady["runs"], steady["stopped_by"], steady["half_width"]),
                             (6, "precise", 0.0))
            self.assertEqual((loud["runs"], loud["stopped_by"]), (9, "max_runs"))
            self.assertGreater(loud["half_width"], 0.03)
            self.assertLess(loud["ns_per_query_lo"], loud["ns_per_query"])
            self.assertGreater(loud["ns_per_query_hi"], loud["ns_per_query"])
            self.assertEqual(p[("seg_bptree_double", n)]["runs"], 2)  # a report: two runs
        line = next(ln for ln in out.splitlines() if ln.strip().startswith("peer_sorted"))
        self.assertTrue(line.endswith("imprecise"), line)
        self.assertIn("imprecise, stopped when the most runs allowed (--max-runs): "
                      "peer_sorted_array_int ±", out)
        grid = doc["context"]["grid"]
        self.assertEqual((grid["precision"], grid["max_runs"]), (0.03, 9))
        reached = doc["context"]["precision_reached"]
        self.assertEqual(reached["within_precision"], 4)  # the steady and the cores programs
        # the rounds stay round-robin: no point's (k+1)-th run before every other's k-th
        runs = [r for r in doc["runs"] if r["value_cnt"] == 10]
        first = {r["program"] for r in runs[:4]}
        self.assertEqual(len(first), 4)
        # one budget for the grid: the runs beyond the minimum come after every key count's
        # minimum, the small key count's among them
        order = [(r["program"], r["value_cnt"], r["repetition"]) for r in doc["runs"]]
        extra = order.index(("peer_sorted_array_int", 10, 7))
        self.assertGreater(extra, order.index(("peer_sorted_array_int", 20, 6)))
        self.assertGreater(extra, order.index(("btree_find_int", 20, 6)))

    def test_the_budget_stops_the_scattered_point(self):
        doc, p, out = self.run_suite("--max-runs", "1000", "--max-time", "2")
        loud = p[("peer_sorted_array_int", 20)]
        self.assertEqual(loud["stopped_by"], "budget")
        self.assertLess(loud["runs"], 1000)
        self.assertGreaterEqual(loud["runs"], 6)
        # what the rest would take, from how the runs scattered: runs over a factor of three
        reached = doc["context"]["precision_reached"]
        self.assertEqual(reached["short_points"], 2)
        short = [(k, q["value_cnt"]) for k, q in ((q["program"], q) for q in p.values())
                 if q.get("stopped_by") in ("budget", "max_runs")]
        spreads = [intervals.scatter([r["ms"] for r in doc["runs"] if r["program"] == name
                                      and r["value_cnt"] == n and not r["warmup"]])
                   for name, n in short]
        self.assertAlmostEqual(reached["typical_scatter"], statistics.median(spreads), places=4)
        self.assertGreater(reached["typical_scatter"], 0)
        self.assertLessEqual(reached["never_precise"], 2)
        self.assertIn("precision: 4 of 6 timed points reached ±3.0% in", out)
        self.assertIn("of the 2 short of it, whose runs stray from their median by about ±", out)

    def test_a_fixed_count_and_the_pin(self):
        doc, p, _ = self.run_suite("--repetitions", "3", "--pin")
        self.assertEqual(p[("peer_sorted_array_int", 10)]["runs"], 3)
        self.assertEqual(p[("peer_sorted_array_int", 10)]["stopped_by"], "fixed")
        # the single-threaded program saw one core
        self.assertEqual(p[("peer_eytzinger_int", 10)]["median_ms"], 1.0)
        self.assertEqual(doc["context"]["pin"]["core"], max(os.sched_getaffinity(0)))
        self.assertIn("peer_eytzinger_int", doc["context"]["pin"]["programs"])

    def test_a_fixed_count_does_not_go_with_a_precision(self):
        err = io.StringIO()
        status = cmd_run(["--bin", str(self.bin), "--repetitions", "3", "--precision", "2",
                          "--no-plot"], io.StringIO(), err)
        self.assertEqual(status, 2)
        self.assertIn("--repetitions keeps a fixed count of runs", err.getvalue())
        for bad in (["--max-runs", "5"], ["--precision", "0"], ["--precision", "x"],
                    ["--max-time", "0"]):
            with self.subTest(bad=bad):
                status = cmd_run(["--bin", str(self.bin), "--no-plot", *bad], io.StringIO(),
                                 io.StringIO())
                self.assertEqual(status, 2)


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
                suite_command("--bin", str(bin_dir), "--keys", "10", "--repetitions", "2",
                              "--out", str(out), "--no-plot"), env=suite_env(),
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
