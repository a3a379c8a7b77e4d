"""compare and its rank test."""

import itertools
import random
import unittest

from suite.compare import compare
from suite.stats import mann_whitney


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
            u, p = mann_whitney(x, y)
            us = []
            for picked in itertools.combinations(values, m):
                us.append(sum(1 for a in picked for b in values if b not in picked and a > b))
            below = sum(1 for v in us if v <= u) / len(us)
            above = sum(1 for v in us if v >= u) / len(us)
            with self.subTest(m=m, n=n):
                self.assertEqual(u, sum(1 for a in x for b in y if a > b))
                self.assertAlmostEqual(p, min(1.0, 2 * min(below, above)))
        self.assertAlmostEqual(mann_whitney([1, 2, 3, 4, 5], [6, 7, 8, 9, 10])[1], 2 / 252)

    def test_ties_use_the_corrected_normal_approximation(self):
        # Ranks 1, 3, 3, 5 against 3, 6..9: U = 2, variance (20 / 12) (10 - 24 / 72), p by hand.
        self.assertAlmostEqual(mann_whitney([1, 2, 2, 3], [2, 4, 5, 6, 7])[1], 0.0617,
                               places=3)
        self.assertEqual(mann_whitney([5, 5, 5], [5, 5, 5])[1], 1.0)

    def test_runs_from_one_distribution_are_rarely_flagged(self):
        rng = random.Random(2)
        def runs():
            return [100 * rng.lognormvariate(0, 0.05) for _ in range(5)]
        keys = [(f"p{i}", 1000) for i in range(200)]
        old = compare_doc({k: runs() for k in keys})
        new = compare_doc({k: runs() for k in keys})
        flagged = [ln for ln in compare(old, new) if ("SLOWER" in ln or "FASTER" in ln)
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
        lines = compare(old, new)
        row = {ln.split()[1]: ln for ln in lines if ln.startswith("btree_find_int")}
        self.assertIn("SLOWER", row["10"])
        self.assertIn("FASTER", row["20"])
        self.assertIn("below 5%", row["30"])
        self.assertIn("0.0079", row["10"])
        self.assertIn("1.100", row["10"])
        lo, hi = (float(v) for v in row["10"].split()[5].split("-"))
        self.assertLess(lo, 1.10)
        self.assertGreater(hi, 1.10)
        self.assertNotIn("SLOWER", "".join(compare(old, new, min_effect=0.2)))


# Python fakes that really take memory: grow with value_cnt, or take far more than the limit.


class CompareBuildTest(unittest.TestCase):
    def test_median_ratio_and_range(self):
        from suite.compare_build import compare_build

        def doc(seconds):
            runs = [{"program": "btree_find_int", "value_cnt": 1000, "status": "ok",
                     "warmup": i == 0, "source_tree_s": s, "layout_build_s": 0.0001}
                    for i, s in enumerate(seconds)]
            return {"context": {}, "benchmarks": [{"program": "btree_find_int"}], "runs": runs}

        # Old: 9 (warm-up, left out), then 100, 200, 300 ns/key; new: twice that.
        old = doc([0.0089, 0.0000, 0.0001, 0.0002])
        new = doc([0.0001, 0.0001, 0.0003, 0.0005])
        lines = compare_build(old, new)
        self.assertIn("Build time", lines[1])
        row = next(ln for ln in lines if ln.startswith("btree_find_int")).split()
        self.assertEqual(row, ["btree_find_int", "1000", "200.0", "400.0", "2.000",
                               "0.67-6.00"])
        self.assertIn("none to compare: the old result",
                      compare_build(compare_doc({("a", 10): [1.0]}), new)[-1])
