"""The grid and its capacity skips, the counts of the command line, the shuffled rounds."""

import random
import unittest

from suite.cli import parse_count, parse_counts, parse_key_counts
from suite.common import UsageError
from suite.plan import interleaved, plan
from tests.support import BY_NAME


class PlanTest(unittest.TestCase):
    def test_capacity_skipping(self):
        progs = [BY_NAME[n] for n in
                 ("btree_find_int", "fast_randbin_double", "gather_randbin_int_omp",
                  "gather_balbin_int_omp")]
        tasks, skipped = plan(progs, [16383, 16384, 10**6, 10**6 + 1], 100, 5, 1)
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
        self.assertEqual(parse_counts("1000, 1e6,10^7,1_000"), [1000, 10**6, 10**7, 1000])
        for bad in ("ten", "-5", "1.5e0"):
            with self.assertRaises(UsageError):
                parse_count(bad)

    def test_key_counts(self):
        self.assertEqual(parse_key_counts("1e4,1000"), ([1000, 10000], ""))
        keys, message = parse_key_counts("1000,1e3,10^3,10")
        self.assertEqual(keys, [10, 1000])
        self.assertIn("1000 given more than once", message)
        for bad in ("", " , ", "0", "214748366"):
            with self.subTest(keys=bad), self.assertRaises(UsageError):
                parse_key_counts(bad)


class InterleaveTest(unittest.TestCase):
    @staticmethod
    def order(seed, fail=None):
        progs = [BY_NAME[n] for n in ("btree_find_int", "seg_btree_float",
                                             "vbp_randbin_int_seq", "seg_bptree_double")]
        tasks, _ = plan(progs, [1000], 100, 3, 1)
        seen = []
        for t in interleaved(tasks, random.Random(seed)):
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
