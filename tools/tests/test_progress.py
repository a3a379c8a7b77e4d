"""The time left."""

import io
import unittest

from suite.plan import plan
from suite.progress import Progress
from tests.support import BY_NAME


class ProgressTest(unittest.TestCase):
    def test_time_left_follows_the_growth_of_measured_runs(self):
        prog = BY_NAME["btree_find_int"]
        tasks, _ = plan([prog], [10**4, 10**5, 10**6], 10**6, 5, 1)
        progress = Progress(tasks, 10**6, io.StringIO())
        # Runs that take 0.1 s at 10^4 keys and 1 s at 10^5: a build that grows like n log n.
        for t, wall in zip(tasks[:2], (0.1, 1.0)):
            for _ in range(t.runs):
                t.done.append({})
                progress.finished_run(t, wall)
        left = progress.seconds_left()
        self.assertGreater(left, 6 * 10.0)  # at least ten times the 10^5 runs' time, six runs
        self.assertLess(left, 6 * 14.0)


# Fake programs: each prints what a real one might, good or bad.


class TimeLeftTest(unittest.TestCase):
    def test_each_program_from_its_own_cost_at_the_nearest_smaller_count(self):
        # A cheap program whose runs are mostly queries, and a dear one whose build grows:
        # the estimate at 10^5 follows each one's own cost, not the mean of all runs.
        cheap, dear = BY_NAME["btree_find_int"], BY_NAME["seg_btree_float"]
        tasks, _ = plan([cheap, dear], [10**3, 10**4, 10**5], 10**6, 1, 0)
        progress = Progress(tasks, 10**6, io.StringIO())
        walls = {(cheap.name, 10**3): 0.50, (cheap.name, 10**4): 0.51,
                 (dear.name, 10**3): 0.02, (dear.name, 10**4): 0.2}
        for t in tasks:
            if t.value_cnt < 10**5:
                t.done.append({})
                progress.finished_run(t, walls[(t.prog.name, t.value_cnt)])
        at = {t.prog.name: progress.per_run(t) for t in tasks if t.value_cnt == 10**5}
        self.assertAlmostEqual(at[cheap.name], 0.51 + 0.01 * 9.4, delta=0.05)
        self.assertGreater(at[dear.name], 2.0)  # ten times the keys, a little more build
        self.assertLess(at[dear.name], 2.6)

    def test_one_smaller_count_scales_the_part_above_starting_a_process(self):
        prog = BY_NAME["btree_find_int"]
        tasks, _ = plan([prog], [10**3, 10**4], 10, 1, 0)
        progress = Progress(tasks, 10, io.StringIO())
        tasks[0].done.append({})
        progress.finished_run(tasks[0], 0.01)
        # The least run so far is the whole cost of starting: nothing left to scale.
        self.assertAlmostEqual(progress.per_run(tasks[1]), 0.01)


class PhasesTest(unittest.TestCase):
    def test_the_build_grows_with_the_keys_and_the_queries_do_not(self):
        # A run of 0.1 s at 10^3 keys, mostly queries: 0.2 ms of build and 3 ms of search. At
        # 10^6 keys the build takes 2000 times as long (n log n) and the search 10 times (the
        # cube root), while the rest stays: about 0.5 s, not the 2000-fold of the whole run.
        prog = BY_NAME["btree_find_int"]
        tasks, _ = plan([prog], [10**3, 10**6], 10**6, 1, 0)
        progress = Progress(tasks, 10**6, io.StringIO())
        tasks[0].done.append({})
        progress.finished_run(tasks[0], 0.1, facts={"source_tree_s": 0.0001,
                                                    "layout_build_s": 0.0001, "search_s": 0.003})
        want = (0.1 - 0.0002 - 0.003) + 0.0002 * 2000 + 0.003 * 10
        self.assertAlmostEqual(progress.per_run(tasks[1]), want, places=6)
        self.assertLess(progress.per_run(tasks[1]), 1.0)
