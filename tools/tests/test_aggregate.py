"""A point from its runs: median, spread, answered queries, speed-ups."""

import random
import unittest

from suite.aggregate import add_ratio_intervals, add_speedups, aggregate
from suite.tables import tables
from tests.support import BY_NAME, timed_runs


class AggregateTest(unittest.TestCase):
    def test_median_spread_and_warmup_left_out(self):
        p = aggregate(BY_NAME["btree_find_int"], 1000, 1000,
                            timed_runs([100.0, 4.0, 2.0, 3.0, 5.0, 6.0]))
        self.assertEqual(p["status"], "ok")
        self.assertEqual(p["runs"], 5)
        self.assertEqual((p["median_ms"], p["min_ms"], p["max_ms"]), (4.0, 2.0, 6.0))
        self.assertEqual(p["spread"], 3.0)
        self.assertEqual(p["ns_per_query"], 4000.0)  # 4 ms over 1000 queries
        self.assertEqual(p["queries_per_s"], 250000)

    def test_one_counted_run_has_no_spread(self):
        p = aggregate(BY_NAME["btree_find_int"], 1000, 1000, timed_runs([9.0, 4.0]))
        self.assertEqual((p["runs"], p["median_ms"]), (1, 4.0))
        self.assertIsNone(p["spread"])
        self.assertIsNone(p["cv"])
        line = next(ln for ln in tables([p]) if "btree_find_int" in ln)
        self.assertNotIn("1.00 ", line)

    def test_cv(self):
        times = [10.0, 10.5, 11.2]
        p = aggregate(BY_NAME["btree_find_int"], 10, 10, timed_runs(times, warmup=0))
        mean = sum(times) / 3
        sd = (sum((t - mean) ** 2 for t in times) / 2) ** 0.5
        self.assertAlmostEqual(p["cv"], sd / mean, places=4)

    def test_interval_of_the_median(self):
        # Ten runs: the 95 % interval runs from the 2nd to the 9th smallest (warm-up left out).
        times = [50.0, 9.0, 10.0, 10.2, 10.4, 10.6, 10.8, 11.0, 11.2, 11.6, 30.0]
        p = aggregate(BY_NAME["btree_find_int"], 1000, 1000, timed_runs(times))
        self.assertEqual((p["median_ms"], p["median_ms_lo"], p["median_ms_hi"]),
                         (10.7, 10.0, 11.6))
        self.assertEqual((p["ns_per_query_lo"], p["ns_per_query_hi"]), (10000.0, 11600.0))
        self.assertAlmostEqual(p["half_width"], 0.9 / 10.7, places=4)
        self.assertGreaterEqual(p["ci_level"], 0.95)
        line = next(ln for ln in tables([p]) if "btree_find_int" in ln)
        self.assertIn(" 8.4% ", line)
        # Three runs reach only 75 %: the cell says so.
        few = aggregate(BY_NAME["btree_find_int"], 10, 10, timed_runs([10.0, 10.5, 11.2], 0))
        self.assertEqual((few["median_ms_lo"], few["median_ms_hi"], few["ci_level"]),
                         (10.0, 11.2, 0.75))
        lines = tables([few])
        self.assertIn("6.7%*", next(ln for ln in lines if "btree_find_int" in ln))
        self.assertTrue(any(ln.startswith("* fewer counted runs") for ln in lines))

    def test_ratio_intervals_from_both_points_runs(self):
        rng = random.Random(4)
        base_ms = [40 * rng.uniform(0.99, 1.01) for _ in range(12)]
        prog_ms = [10 * rng.uniform(0.99, 1.01) for _ in range(12)]
        runs = []
        for name, times in (("btree_find_int", base_ms), ("seg_btree_float", prog_ms)):
            runs += [dict(r, program=name, value_cnt=1000, query_cnt=1000)
                     for r in timed_runs(times, warmup=0)]
        base = aggregate(BY_NAME["btree_find_int"], 1000, 1000, runs[:12])
        prog = aggregate(BY_NAME["seg_btree_float"], 1000, 1000, runs[12:])
        points = [base, prog]
        add_speedups(points)
        add_ratio_intervals(points, runs)
        self.assertLess(prog["speedup_lo"], 4.0)
        self.assertGreater(prog["speedup_hi"], 4.0)
        self.assertLess(prog["speedup_hi"] / prog["speedup_lo"], 1.03)
        self.assertLess(base["vs_fastest_lo"], 4.0)
        self.assertGreater(base["vs_fastest_hi"], 4.0)
        # Nothing is set against itself.
        self.assertIsNone(base["speedup_lo"])
        self.assertIsNone(prog["vs_fastest_lo"])
        line = next(ln for ln in tables(points) if ln.strip().startswith("seg_btree_float"))
        self.assertRegex(line, r"\b\d\.\d\dx±[12]%")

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
                prog = BY_NAME[name]
                self.assertEqual(prog.answered(queries), answered)
                if prog.form == "time":
                    p = aggregate(prog, 100, queries, timed_runs([1.0, 1.0], warmup=0))
                    self.assertAlmostEqual(p["ns_per_query"], 1e6 / answered, places=3)

    def test_fewer_queries_than_a_batch(self):
        p = aggregate(BY_NAME["vbp_btree_int_omp"], 100, 100, timed_runs([1.0, 1.0]))
        self.assertEqual(p["status"], "ok")
        self.assertIsNone(p["ns_per_query"])
        self.assertIn("answers no query", p["note"])
        verified = aggregate(BY_NAME["vbp_btree_int_omp"], 100, 100,
                             [dict(r, verify=True) for r in timed_runs([1.0, 1.0])])
        self.assertFalse(verified["verified"])  # no answer was there to check

    def test_deterministic_reports(self):
        prog = BY_NAME["seg_bptree_double"]
        same = [{"status": "ok", "count": 7}, {"status": "ok", "count": 7}]
        self.assertEqual(aggregate(prog, 10, 10, same)["count"], 7)
        differ = [{"status": "ok", "count": 7}, {"status": "ok", "count": 8}]
        p = aggregate(prog, 10, 10, differ)
        self.assertEqual(p["status"], "not_deterministic")
        self.assertIn("7 then 8", p["note"])

    def test_failed_run_fails_the_point(self):
        runs = timed_runs([1.0]) + [{"status": "timeout", "error": "timed out after 3 s"}]
        p = aggregate(BY_NAME["btree_find_int"], 10, 10, runs)
        self.assertEqual((p["status"], p["note"]), ("timeout", "timed out after 3 s"))

    def test_speedup_against_baseline_at_same_key_count(self):
        base = aggregate(BY_NAME["btree_find_int"], 1000, 1000, timed_runs([4, 4]))
        other = aggregate(BY_NAME["seg_btree_float"], 1000, 1000, timed_runs([1, 1]))
        lone = aggregate(BY_NAME["seg_btree_float"], 2000, 1000, timed_runs([1, 1]))
        add_speedups([base, other, lone])
        self.assertEqual((base["speedup"], other["speedup"], lone["speedup"]), (1.0, 4.0, None))


class MemoryGuardPredictionTest(unittest.TestCase):
    def test_only_points_above_the_runners_floor_predict(self):
        from suite.memory import MemoryGuard
        guard = MemoryGuard(10**5)
        below = aggregate(BY_NAME["btree_find_int"], 1000, 10, [
            {"status": "ok", "ms": 1.0, "peak_rss_at_most": 22 << 20}] * 2)
        guard.measured(below)
        # 22 MiB scaled to 10^5 keys would be far above 100 MiB: no prediction from a bound.
        self.assertEqual(guard.why_not("btree_find_int", 10**5, 100 << 20), "")
        above = aggregate(BY_NAME["btree_find_int"], 10**4, 10, [
            {"status": "ok", "ms": 1.0, "peak_rss_bytes": 60 << 20}] * 2)
        guard.measured(above)
        self.assertIn("needs more memory than available: about",
                      guard.why_not("btree_find_int", 10**5, 100 << 20))

    def test_the_cap_is_the_limit_plus_the_libraries_and_the_stacks(self):
        from suite.memory import LIBRARIES, address_space_limit, thread_stack_bytes
        self.assertEqual(address_space_limit(100 << 20, 8, stack=8 << 20),
                         (100 << 20) + LIBRARIES + (64 << 20))
        self.assertEqual(thread_stack_bytes({"OMP_STACKSIZE": "64M"}), 64 << 20)
        self.assertGreaterEqual(thread_stack_bytes({}), 8 << 20)
