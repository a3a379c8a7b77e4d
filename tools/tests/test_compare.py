"""compare: the ratio of two results' runs, its interval, and the verdict."""

import random
import unittest

from suite.compare import compare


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
    def test_runs_from_one_distribution_are_not_flagged(self):
        rng = random.Random(2)
        def runs():
            return [100 * rng.lognormvariate(0, 0.02) for _ in range(10)]
        keys = [(f"p{i}", 1000) for i in range(200)]
        old = compare_doc({k: runs() for k in keys})
        new = compare_doc({k: runs() for k in keys})
        lines = compare(old, new)
        flagged = [ln for ln in lines if ("SLOWER" in ln or "FASTER" in ln)
                   and ln.startswith("p")]
        self.assertEqual(flagged, [])
        self.assertIn("0 of 200 timed point(s) flagged", lines)

    def test_changes_are_flagged_with_an_interval_that_holds_them(self):
        rng = random.Random(3)
        base = {("btree_find_int", n): [100 * rng.uniform(0.99, 1.01) for _ in range(12)]
                for n in (10, 20, 30)}
        old = compare_doc(base)
        # Slower, faster, and a change smaller than the interval can tell from noise.
        factors = dict(zip(sorted(base), (1.05, 1 / 1.05, 1.005)))
        new = compare_doc({k: [t * factors[k] * rng.uniform(0.99, 1.01) for t in base[k]]
                           for k in base})
        lines = compare(old, new)
        row = {ln.split()[1]: ln.split() for ln in lines if ln.startswith("btree_find_int")}
        self.assertEqual(row["10"][-1], "SLOWER")
        self.assertEqual(row["20"][-1], "FASTER")
        self.assertEqual(row["30"][-2:], ["within", "noise"])
        for n, key in ((10, "10"), (20, "20"), (30, "30")):
            lo, hi = (float(v) for v in row[key][5].split("-"))
            with self.subTest(keys=n):
                self.assertLess(lo, factors[("btree_find_int", n)])
                self.assertGreater(hi, factors[("btree_find_int", n)])
                self.assertEqual(row[key][6], "12/12")
        wide = compare(old, new, min_effect=0.2)
        self.assertNotIn("SLOWER", "".join(ln for ln in wide if ln.startswith("btree")))

    def test_too_few_runs_are_never_flagged_and_say_so(self):
        old = compare_doc({("btree_find_int", 10): [100.0, 101.0, 99.0]})
        new = compare_doc({("btree_find_int", 10): [200.0, 201.0, 199.0]})
        lines = compare(old, new)
        row = next(ln for ln in lines if ln.startswith("btree_find_int"))
        self.assertIn("within noise (too few runs)", row)
        self.assertTrue(any("with 3 old and 3 new runs" in ln for ln in lines), lines)


# Python fakes that really take memory: grow with value_cnt, or take far more than the limit.


class CompareBuildTest(unittest.TestCase):
    def test_median_ratio_and_range(self):
        from suite.compare_build import compare_build

        def doc(seconds):
            runs = [{"program": "btree_find_int", "value_cnt": 1000, "status": "ok",
                     "warmup": i == 0, "source_tree_s": s, "layout_build_s": 0.0001}
                    for i, s in enumerate(seconds)]
            return {"context": {}, "benchmarks": [{"program": "btree_find_int"}], "runs": runs}

        # Old: 9 (warm-up, left out), then 100, 200, 300 ns/key; new: twice that. Three runs
        # against three cannot reach 95 %: shown, never flagged.
        old = doc([0.0089, 0.0000, 0.0001, 0.0002])
        new = doc([0.0001, 0.0001, 0.0003, 0.0005])
        lines = compare_build(old, new)
        self.assertIn("Build time", lines[1])
        row = next(ln for ln in lines if ln.startswith("btree_find_int"))
        self.assertEqual(row.split()[:5], ["btree_find_int", "1000", "200.0", "400.0", "2.000"])
        self.assertTrue(row.endswith("3/3  within noise (too few runs)"), row)
        # eight runs each, the new builds (source tree + 0.1 ms of layout) twice as long:
        # flagged, with an interval that holds the 2
        rng = random.Random(4)
        old = doc([0.0001] + [0.0001 * rng.uniform(0.95, 1.05) for _ in range(8)])
        new = doc([0.0001] + [0.0003 * rng.uniform(0.95, 1.05) for _ in range(8)])
        row = next(ln for ln in compare_build(old, new) if ln.startswith("btree_find_int"))
        self.assertTrue(row.endswith("SLOWER"), row)
        lo, hi = map(float, row.split()[5].split("-"))
        self.assertLess(lo, 2.0)
        self.assertGreater(hi, 2.0)
        self.assertIn("none to compare: the old result",
                      compare_build(compare_doc({("a", 10): [1.0]}), new)[-1])
