"""The choice at a key count: machine time, build time, structure bytes, the Pareto front and
the line under each table."""

import random
import unittest

from suite.aggregate import add_machine_time, add_speedups, aggregate
from suite.choice import choice_line, decision_points, pareto_front
from tests.support import BY_NAME, timed_runs


def dominated(item, items):
    _, cost, size = item
    return any(c <= cost and s <= size and (c, s) != (cost, size) for _, c, s in items)


class ParetoTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            ([], []),
            ([("a", 1, 1)], ["a"]),
            # b is faster but larger, c smaller but slower: all three are choices.
            ([("a", 2, 2), ("b", 1, 3), ("c", 3, 1)], ["b", "a", "c"]),
            # d is beaten by a on both, e ties a on speed and is larger.
            ([("a", 2, 2), ("d", 3, 3), ("e", 2, 5)], ["a"]),
            # Equal on both: neither beats the other.
            ([("a", 2, 2), ("f", 2, 2)], ["a", "f"]),
        ]
        for items, want in cases:
            with self.subTest(items=items):
                self.assertEqual(pareto_front(items), want)

    def test_front_is_exactly_the_undominated(self):
        rng = random.Random(4)
        for _ in range(500):  # small values, so that ties in one or both are common
            items = [(f"p{i}", rng.randint(1, 6), rng.randint(1, 6))
                     for i in range(rng.randint(0, 12))]
            want = {name for name, c, s in items if not dominated((name, c, s), items)}
            front = pareto_front(items)
            with self.subTest(items=items):
                self.assertEqual(set(front), want)
                self.assertEqual(len(front), len(want))


def with_facts(runs, source_tree_s, layout_build_s, structure_bytes, verify_s=None):
    for i, r in enumerate(runs):
        r.update(source_tree_s=source_tree_s * (1 + i % 2), layout_build_s=layout_build_s,
                 structure_bytes=structure_bytes, search_s=r.get("ms", 0) / 1e3)
    if verify_s is not None:
        runs[0].update(verify=True, verify_s=verify_s)
    return runs


class FactsTest(unittest.TestCase):
    def test_build_time_phases_and_structure_bytes(self):
        # Counted runs build their source trees in 0.2, 0.1 and 0.2 s (the warm-up's 9 s is
        # left out) and their layouts in 0.3 s: a median of 0.5 s over 10^6 keys is 500 ns
        # per key.
        runs = with_facts(timed_runs([5.0, 1.0, 2.0, 3.0]), 0.1, 0.3, 4_000_000, verify_s=0.5)
        runs[0]["source_tree_s"] = 9.0  # the warm-up
        p = aggregate(BY_NAME["btree_find_int"], 10**6, 1000, runs)
        self.assertAlmostEqual(p["source_tree_s"], 0.2)
        self.assertAlmostEqual(p["layout_build_s"], 0.3)
        self.assertAlmostEqual(p["build_ns_per_key"], 500.0)
        # no interval from three runs, too few for 95 %; six give the fastest to the slowest
        self.assertIsNone(p["build_ns_per_key_lo"])
        self.assertAlmostEqual(p["verify_s"], 0.5)  # only the verified warm-up checks
        self.assertEqual((p["structure_bytes"], p["structure_bytes_per_key"]), (4_000_000, 4.0))
        runs = with_facts(timed_runs([1.0] * 7), 0.1, 0.3, 4_000_000)
        p = aggregate(BY_NAME["btree_find_int"], 10**6, 1000, runs)
        self.assertEqual((p["build_ns_per_key_lo"], p["build_ns_per_key_hi"]), (400.0, 500.0))

    def test_no_facts_leave_the_columns_empty(self):
        p = aggregate(BY_NAME["btree_find_int"], 1000, 1000, timed_runs([1.0, 1.0]))
        self.assertIsNone(p["build_ns_per_key"])
        self.assertIsNone(p["structure_bytes_per_key"])

    def test_core_ns_counts_threads_up_to_the_cores(self):
        cases = [("btree_find_int", 2, 1), ("vbp_balbin_int_omp", 2, 2),
                 ("vbp_btree_int_omp", 2, 2), ("vbp_btree_int_omp", 16, 8),
                 ("vbp_btree_int_omp", None, 8)]
        for name, cores, factor in cases:
            with self.subTest(name=name, cores=cores):
                p = aggregate(BY_NAME[name], 1000, 1024, timed_runs([1.024, 1.024]))
                add_machine_time([p], cores)
                self.assertAlmostEqual(p["core_ns_per_query"], 1000.0 * factor)


def point(name, ns, struct_per_key=None, peak_per_key=None, status="ok"):
    ms = ns * 1024 / 1e6  # 1024 queries: whole batches of every program here
    p = aggregate(BY_NAME[name], 1000, 1024, timed_runs([ms, ms]))
    p.status = status
    p.structure_bytes_per_key, p.bytes_per_key = struct_per_key, peak_per_key
    return p


class ChoiceLineTest(unittest.TestCase):
    def test_fastest_smallest_and_front(self):
        points = [point("btree_find_int", 300, 40.0),
                  point("vbp_btree_int_omp", 100, 20.0),  # 8 threads on 2 cores: 200 core-ns
                  point("peer_sorted_array_int", 250, 4.0),
                  point("peer_eytzinger_int", 150, 8.0),
                  point("seg_btree_float", 120, peak_per_key=64000.0),
                  point("peer_static_btree_int", 50, 5.0, status="timeout")]
        add_machine_time(points, 2)
        line = choice_line(points)
        self.assertEqual(line, "choice: fastest seg_btree_float (120.0 core·ns/query); smallest "
                               "peer_sorted_array_int (4.0 B/key); Pareto front (none both faster "
                               "and smaller): seg_btree_float, peer_eytzinger_int, "
                               "peer_sorted_array_int; B/key from peak RSS, no structure "
                               "bytes: seg_btree_float")
        chosen = {c["name"]: c for c in decision_points(points)}
        self.assertEqual(chosen["vbp_btree_int_omp"]["speed"], 200.0)
        self.assertNotIn("peer_static_btree_int", chosen)

    def test_tables_rank_by_core_ns_and_fit_a_terminal(self):
        from suite.tables import tables
        points = [point("btree_find_int", 300, 40.0), point("vbp_btree_int_omp", 100, 20.0),
                  point("peer_sorted_array_int", 250, 4.0), point("seg_btree_float", 120)]
        for p in points:
            p.build_ns_per_key, p.peak_rss_bytes = 12345.6, 123 << 20
            p.noisy = p.verified = True
        add_speedups(points)
        add_machine_time(points, 2)
        for wide in (True, False):
            lines = tables(points, cores=2, wide=wide)
            head = next(ln for ln in lines if "core·ns/query" in ln)
            rows = [ln.split()[0] for ln in lines[lines.index(head) + 1:][:4]]
            with self.subTest(wide=wide):
                # 120, 200 (100 ns on 2 of its 8 threads' cores), 250, 300 core-ns.
                self.assertEqual(rows, ["seg_btree_float", "vbp_btree_int_omp",
                                        "peer_sorted_array_int", "btree_find_int"])
                self.assertIn("ns/query", head.replace("core·ns/query", ""))
                self.assertIn("struct B/key", head)
                if not wide:
                    self.assertLessEqual(max(len(ln) for ln in lines), 120, "\n".join(lines))

    def test_no_line_without_a_timed_point_with_a_size(self):
        self.assertIsNone(choice_line([point("btree_find_int", 300)]))
        self.assertIsNone(choice_line([]))


if __name__ == "__main__":
    unittest.main()
