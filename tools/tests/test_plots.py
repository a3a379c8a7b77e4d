"""The plots."""

import os
import tempfile
import unittest
from pathlib import Path

from suite.aggregate import add_speedups, aggregate
from suite.files import write_results
from suite.plots import has_matplotlib, make_plots, plot_python
from tests.support import BY_NAME, timed_runs


class PlotTest(unittest.TestCase):
    def test_says_so_when_it_cannot_plot(self):
        old = os.environ.get("SUITE_PLOT_PYTHON")
        os.environ["SUITE_PLOT_PYTHON"] = "/nonexistent/python3"
        try:
            ok, message = make_plots("x.json", ".")
        finally:
            if old is None:
                del os.environ["SUITE_PLOT_PYTHON"]
            else:
                os.environ["SUITE_PLOT_PYTHON"] = old
        self.assertFalse(ok)
        self.assertIn("plots not drawn", message)

    def test_three_plots(self):
        if not has_matplotlib():
            self.skipTest(f"{plot_python()} has no matplotlib")
        points = []
        for name in ("btree_find_int", "seg_btree_float", "peer_sorted_array_int",
                     "seg_bptree_double"):
            for n in (1000, 10000, 100000):
                runs = timed_runs([2.0, 1.0, 3.0]) if name != "seg_bptree_double" else [
                    {"status": "ok", "count": 5}] * 2
                for r in runs:
                    r["peak_rss_bytes"] = 50 * n
                points.append(aggregate(BY_NAME[name], n, 1000, runs))
        add_speedups(points)
        with tempfile.TemporaryDirectory() as d:
            path = write_results(d, {"grid": {}}, points, [])
            ok, message = make_plots(path, d)
            self.assertTrue(ok, message)
            for name in ("ns_per_query.png", "speedup.png", "memory.png"):
                self.assertGreater(Path(d, name).stat().st_size, 10000, name)
