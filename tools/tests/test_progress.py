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
