"""Costs under callgrind, their cache and comparison, the bound beside each timed point, and the
page faults and huge-page share of a point."""

import io
import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from suite import costs, explain, machine
from suite.aggregate import aggregate
from suite.campaign import sanitized_build
from suite.commands import main
from suite.registry import REPO, Registry
from tests.support import BY_NAME, suite_command, suite_env

FIGURES_DOC = {
    "levels": [{"name": n, "working_set_bytes": ws, "dependent_ns_per_line": dep,
                "independent_ns_per_line": ind, "independent_prefetch_ns_per_line": ind}
               for n, ws, dep, ind in (("L1", 16 << 10, 1.0, 0.5), ("L2", 512 << 10, 5.0, 2.0),
                                       ("LLC", 16 << 20, 100.0, 10.0),
                                       ("DRAM", 1 << 30, 200.0, 20.0))],
    "stream_bytes_per_ns": 20.0, "ns_per_instruction": 0.1, "dram_huge_page_share": 1.0,
    "cache_sizes_bytes": {"L1d": 32768, "L2": 1 << 20, "LLC": 32 << 20}}


def cost_doc(points):
    return {"context": {"result_kind": "costs"}, "runs": [],
            "benchmarks": [dict({"program": p, "value_cnt": n, "query_cnt": 1000, "form": "time",
                                 "status": "ok", "mispredicts": 1.0}, **f)
                           for p, n, f in points]}


class CompareCostsTest(unittest.TestCase):
    BASE = {"instructions": 200.0, "d1_misses": 4.0, "ll_misses": 1.0}

    def verdict(self, change):
        old = cost_doc([("p", 1000, self.BASE)])
        new = cost_doc([("p", 1000, dict(self.BASE, **change))])
        row = next(ln for ln in costs.compare_costs(old, new) if ln.startswith("p "))
        return row.split()[-1] if "CHANGED" not in row else row[row.index("CHANGED"):]

    def test_threshold_per_figure(self):
        cases = [({}, "same"), ({"instructions": 201.2}, "CHANGED: instructions"),
                 ({"instructions": 200.8}, "same"), ({"d1_misses": 3.9}, "CHANGED: d1 misses"),
                 ({"ll_misses": 1.004}, "same"), ({"ll_misses": 1.006}, "CHANGED: ll misses"),
                 ({"mispredicts": 9.0}, "same")]
        for change, want in cases:
            with self.subTest(change=change):
                self.assertEqual(self.verdict(change), want)

    def test_a_teams_last_level_misses_move_more(self):
        old = cost_doc([("t", 1000, self.BASE)])
        for change, want in (({"ll_misses": 1.04}, "no point changed"),
                             ({"ll_misses": 1.2}, "1 point(s) changed"),
                             ({"instructions": 202.0}, "1 point(s) changed")):
            new = cost_doc([("t", 1000, dict(self.BASE, **change))])
            for doc in (old, new):
                doc["benchmarks"][0]["serialized"] = True
            with self.subTest(change=change):
                self.assertIn(want, costs.compare_costs(old, new)[-1])

    def test_tiny_figures_are_not_compared(self):
        self.assertEqual(self.verdict({"ll_misses": 0.0002}), "CHANGED: ll misses")
        old = cost_doc([("p", 10, dict(self.BASE, ll_misses=0.0002))])
        new = cost_doc([("p", 10, dict(self.BASE, ll_misses=0.0004))])
        self.assertIn("no point changed", costs.compare_costs(old, new)[-1])

    def test_compare_dispatches_on_the_kind(self):
        with tempfile.TemporaryDirectory() as tmp:
            paths = []
            for i, f in enumerate((self.BASE, dict(self.BASE, instructions=300.0))):
                path = Path(tmp) / f"{i}.json"
                path.write_text(json.dumps(cost_doc([("p", 1000, f)])))
                paths.append(str(path))
            timed = Path(tmp) / "timed.json"
            timed.write_text(json.dumps({"context": {}, "benchmarks": [], "runs": []}))
            out, err = io.StringIO(), io.StringIO()
            from suite.commands import cmd_compare
            self.assertEqual(cmd_compare(paths, out, err), 0)
            self.assertIn("CHANGED: instructions", out.getvalue())
            self.assertEqual(cmd_compare([paths[0], str(timed)], out, err), 2)
            self.assertIn("cannot compare a cost result", err.getvalue())


class CacheAndBoundTest(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp())
        self.bin = self.tmp / "release" / "bin"
        self.bin.mkdir(parents=True)
        self.binary = self.bin / "peer_sorted_array_int"
        self.binary.write_text("#!/bin/sh\n")
        self.cache = costs.CostCache(self.tmp / "costs.json")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_cache_by_point_and_binary_identity(self):
        c = {"instructions": 100.0, "d1_misses": 2.0, "ll_misses": 1.0, "mispredicts": 0.0}
        self.cache.put(self.binary, 1000, 10**5, 0, True, c)
        again = costs.CostCache(self.tmp / "costs.json")
        self.assertEqual(again.get(self.binary, 1000, 10**5, 0, True), (c, 10**5))
        self.assertEqual(again.get(self.binary, 1000, 10**6, 0, True), (None, None))
        self.assertEqual(again.get(self.binary, 1000, 10**6, 0, True, any_queries=True),
                         (c, 10**5))
        self.assertEqual(again.get(self.binary, 1000, 10**6, 0, True, any_queries=True,
                                   at_least=10**6), (None, None))
        self.assertEqual(again.get(self.binary, 1000, 10**5, 1, True), (None, None))
        self.binary.write_text("#!/bin/sh\n# rebuilt\n")  # another size: another binary
        self.assertEqual(again.get(self.binary, 1000, 10**5, 0, True), (None, None))

    def point(self, ns=50.0, threads=1):
        prog = BY_NAME["peer_sorted_array_int"]
        runs = [{"status": "ok", "ms": ns * 1e-3, "warmup": False, "verify": False,
                 "minor_faults": 500, "major_faults": 0, "query_cnt": 1000,
                 "huge_page_share": 0.25, "layout_array_bytes": 4 << 20}] * 3
        p = aggregate(prog, 1000, 1000, runs)
        explain.add_counters(p, runs)
        return p, prog

    def test_bound_from_cached_costs_and_figures(self):
        (self.tmp / "release" / "machine").mkdir()
        machine._write_atomically(self.tmp / "machine.json", json.dumps(
            {"key": machine.machine_key(), "figures": FIGURES_DOC}))
        self.cache.put(self.binary, 1000, 1000, 0, True,
                       {"instructions": 100.0, "d1_misses": 3.0, "ll_misses": 1.0,
                        "mispredicts": 0.0})
        os.replace(self.tmp / "costs.json", costs.cache_path(self.bin))
        p, prog = self.point()
        context = {}
        runs = [{"program": prog.name, "value_cnt": 1000, "structure_bytes": 8 << 20}]
        explain.add_bounds([p], [prog], self.bin, 1000, 0, True, context, io.StringIO(),
                           count=False, runs=runs)
        # memory: 2 first-level misses at the L2's 2 ns + 1 last-level miss at DRAM's 20 ns (the
        # figures with prefetch are the same);
        # compute: 100 x 0.1
        self.assertAlmostEqual(p.bound_ns, 24.0)
        self.assertEqual(p.bound_limit, "memory")
        self.assertAlmostEqual(p.vs_bound, 50.0 / 24.0, places=3)
        self.assertEqual(context["machine"], FIGURES_DOC)
        self.assertEqual(explain.explain_notes([p]), [])
        p["vs_bound"] = 0.5
        self.assertIn("below the bound: peer_sorted_array_int", explain.explain_notes([p])[0])

    def test_no_bound_says_why(self):
        p, prog = self.point()
        explain.add_bounds([p], [prog], self.bin, 1000, 0, True, {}, io.StringIO(), count=False)
        self.assertIsNone(p.bound_ns)
        self.assertTrue(p.bound_note.startswith("no machine figures"), p.bound_note)
        self.assertEqual(explain.bound_cells(p), ("-", "no-probe"))
        self.assertIn("no bound for peer_sorted_array_int: no machine figures",
                      explain.explain_notes([p])[0])

    def test_faults_per_1000_queries_and_huge_pages(self):
        p, _ = self.point()
        self.assertEqual(p.minor_faults_per_1k_queries, 500.0)
        self.assertEqual(p.major_faults_per_1k_queries, 0.0)
        self.assertEqual(p.huge_page_share, 0.25)
        explain.note_huge_pages([p])
        self.assertIn("only 25% of its 4 MiB of layout arrays were on huge pages", p.note)


class CostTablesTest(unittest.TestCase):
    def test_team_total_and_skips(self):
        ps = [costs._base(BY_NAME[n], 1000, 100, 0) for n in ("vbp_btree_int_omp",
                                                                "peer_sorted_array_int")]
        for p in ps:
            p.instructions, p.d1_misses, p.ll_misses, p.mispredicts = 100.0, 2.0, 1.0, 0.5
        ps[1].status, ps[1].note = "skipped", "above its capacity of 10 keys"
        text = "\n".join(costs.cost_tables(ps))
        self.assertIn("team total", text.splitlines()[2])
        self.assertIn("peer_sorted_array_int: above its capacity", text)
        self.assertIn("32 MiB 16-way", text)


BIN = Path(os.environ.get("SUITE_BIN_DIR") or REPO / "build" / "release" / "bin")


@unittest.skipUnless(shutil.which("valgrind"), "valgrind is not installed")
@unittest.skipUnless((BIN / "vbp_randbin_int_seq").is_file(), "the programs are not built")
@unittest.skipIf(sanitized_build(BIN), "valgrind cannot run sanitized programs")
class DeterminismTest(unittest.TestCase):
    def test_two_runs_count_the_same(self):
        prog = Registry(BIN).program("vbp_randbin_int_seq")
        if prog is None:
            self.skipTest(f"vbp_randbin_int_seq in {BIN} does not describe itself (an old build)")
        got = [costs.run_counted(BIN / prog.name, prog, 2000, 2000, 0, True) for _ in range(2)]
        self.assertEqual([g[0] for g in got], ["ok", "ok"], got)
        self.assertEqual(got[0][1], got[1][1])
        self.assertGreater(got[0][1]["instructions"], 10)

    def test_the_search_finds_the_caches_as_the_build_left_them(self):
        # The static tree at 10^5 keys, 0.8 MB, fits callgrind's last level once built: counted
        # from empty caches its first touches came to 0.13 last-level misses per query more; as
        # the build leaves them, what misses is the result array's writes (1 line per 8 queries).
        prog = Registry(BIN).program("peer_static_btree_int")
        if prog is None or prog.callgrind != "toggle-collect":
            self.skipTest("an old build of peer_static_btree_int")
        status, got, error, _ = costs.run_counted(BIN / prog.name, prog, 10**5, 10**5, 0, True)
        self.assertEqual(status, "ok", error)
        self.assertLess(got["ll_misses"], 0.07)
        self.assertGreater(got["d1_misses"], 1)  # the search itself is counted

    def test_bad_options(self):
        for args in (["--queries", "0"], ["--jobs", "0"], ["nosuchprogram"]):
            r = subprocess.run(suite_command("costs", "--bin", str(BIN), *args),
                               env=suite_env(), capture_output=True, text=True)
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)


if __name__ == "__main__":
    unittest.main()
