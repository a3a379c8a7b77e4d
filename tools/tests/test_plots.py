"""The plots."""

import os
import tempfile
import unittest
from pathlib import Path

from suite.aggregate import add_machine_time, add_speedups, aggregate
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


def fake_result(folder, key_counts, with_facts=True):
    """A result of timed programs, a peer and a counting one, with the structure bytes their
    facts files would give (without them where with_facts is false)."""
    points = []
    names = ("btree_find_int", "vbp_btree_int_omp", "seg_btree_float", "peer_sorted_array_int",
             "peer_eytzinger_int", "seg_bptree_double")
    for i, name in enumerate(names):
        for n in key_counts:
            if name == "seg_bptree_double":
                runs = [{"status": "ok", "count": 5}] * 2
            else:
                runs = timed_runs([2.0 / (i + 1), 1.0 / (i + 1), 1.5 / (i + 1)])
            for r in runs:
                r["peak_rss_bytes"] = 50 * n + (20 << 20)
                if with_facts or name != "seg_btree_float":
                    r.update(structure_bytes=(4 + 3 * i) * n, source_tree_s=1e-4,
                             layout_build_s=2e-4)
            points.append(aggregate(BY_NAME[name], n, 1024, runs))
    add_speedups(points)
    add_machine_time(points, 2)
    context = {"grid": {"repetitions": 2}, "baseline": "btree_find_int",
               "load_avg": [1.5, 1.0, 0.5], "load_avg_after": [2.0, 1.0, 0.5], "usable_cpus": 2,
               "program_order": list(names)}
    return write_results(folder, context, points, [])


class ChoicePlotTest(unittest.TestCase):
    def setUp(self):
        if not has_matplotlib():
            self.skipTest(f"{plot_python()} has no matplotlib")

    def test_a_decision_plot_per_key_count(self):
        with tempfile.TemporaryDirectory() as d:
            ok, message = make_plots(fake_result(d, (1000, 10**6), with_facts=False), d)
            self.assertTrue(ok, message)
            for name in ("decision_1000.png", "decision_1000000.png", "memory.png"):
                self.assertGreater(Path(d, name).stat().st_size, 10000, name)
                self.assertIn(name, message)

    def test_one_key_count_draws_memory_as_bars(self):
        with tempfile.TemporaryDirectory() as d:
            ok, message = make_plots(fake_result(d, (10**6,)), d)
            self.assertTrue(ok, message)
            self.assertGreater(Path(d, "memory.png").stat().st_size, 10000)
            self.assertGreater(Path(d, "decision_1000000.png").stat().st_size, 10000)


class SpeedupBarsTest(unittest.TestCase):
    def test_bars_take_in_the_baselines_runs(self):
        from suite.plots import series
        # Baseline runs 8 to 12 ms, the program 2 to 4 ms (median 3): speed-up 10 / 3, and
        # its bar from 8 / 4 to 12 / 2.
        base = aggregate(BY_NAME["btree_find_int"], 1000, 1000, timed_runs([8.0, 10.0, 12.0],
                                                                           warmup=0))
        other = aggregate(BY_NAME["seg_btree_float"], 1000, 1000, timed_runs([2.0, 3.0, 4.0],
                                                                             warmup=0))
        add_speedups([base, other])
        lines = series([base.as_dict(), other.as_dict()], "speedup", baseline="btree_find_int")
        (_, value, lo, hi), = lines["seg_btree_float"]
        self.assertAlmostEqual(value, 10 / 3, places=3)
        self.assertAlmostEqual(lo, 2.0)
        self.assertAlmostEqual(hi, 6.0)
        # the baseline over itself is 1, with no bar
        self.assertEqual(lines["btree_find_int"], [(1000, 1.0, 1.0, 1.0)])
