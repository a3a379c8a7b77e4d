"""Tests of the interval statistics against values of known truth: binomial and Mann-Whitney
tables, brute-force counts, and coverage measured by simulation with fixed seeds."""

import itertools
import math
import random
import unittest

from suite import intervals


def lognormal_runs(rng, median, sigma, n):
    return [median * math.exp(rng.gauss(0, sigma)) for _ in range(n)]


def binomial_tail(n, j):
    """P(B <= j) for B ~ Bin(n, 1/2), by summing the terms."""
    return sum(math.comb(n, i) for i in range(j + 1)) / 2 ** n


class MedianRanksTest(unittest.TestCase):
    def test_ranks_from_binomial_tables(self):
        # (n, j, k): the tightest symmetric order statistics covering the median at 95 %.
        for n, j, k in [(6, 1, 6), (10, 2, 9), (15, 4, 12), (20, 6, 15), (100, 40, 61)]:
            with self.subTest(n=n):
                rj, rk, achieved, reached = intervals.median_ranks(n, 0.95)
                self.assertEqual((rj, rk), (j, k))
                self.assertTrue(reached)
                self.assertAlmostEqual(achieved, 1 - 2 * binomial_tail(n, j - 1), places=12)
                self.assertGreaterEqual(achieved, 0.95)
                # one rank tighter would miss the level
                self.assertLess(1 - 2 * binomial_tail(n, j), 0.95)
        self.assertAlmostEqual(intervals.median_ranks(10)[2], 1 - 22 / 1024)
        self.assertAlmostEqual(intervals.median_ranks(100)[2], 0.9648, places=4)

    def test_too_few_runs_give_the_widest_interval_and_say_so(self):
        for n, achieved in [(1, 0.0), (2, 0.5), (5, 1 - 2 / 32)]:
            with self.subTest(n=n):
                self.assertEqual(intervals.median_ranks(n, 0.95), (1, n, achieved, False))
        self.assertEqual(intervals.runs_for_level(0.95), 6)
        self.assertEqual(intervals.runs_for_level(0.99), 8)
        with self.assertRaises(ValueError):
            intervals.median_ranks(0)


class MedianCiTest(unittest.TestCase):
    def test_bounds_are_the_order_statistics(self):
        # n = 10: ranks 2 and 9; the half-width is the longer side, above or below
        for xs, median, lo, hi, half in [
                ([10.0, 13.0, 9.0, 11.0, 30.0, 12.0, 8.0, 10.5, 11.5, 9.5], 10.75, 9.0, 13.0,
                 13.0 - 10.75),
                ([12.0, 5.0, 9.0, 11.0, 30.0, 1.0, 10.0, 10.5, 11.5, 9.5], 10.25, 5.0, 12.0,
                 10.25 - 5.0)]:
            with self.subTest(xs=xs):
                ci = intervals.median_ci(xs)
                self.assertEqual((ci.median, ci.lo, ci.hi, ci.reached), (median, lo, hi, True))
                self.assertAlmostEqual(ci.rel_half_width, half / median)

    def test_small_and_degenerate_samples(self):
        ci = intervals.median_ci([3.0, 1.0, 2.0])
        self.assertEqual((ci.lo, ci.hi, ci.reached), (1.0, 3.0, False))
        self.assertAlmostEqual(ci.achieved, 0.75)
        self.assertEqual(intervals.median_ci([5.0]).rel_half_width, 0.0)
        self.assertEqual(intervals.median_ci([0.0] * 6).rel_half_width, 0.0)
        self.assertEqual(intervals.median_ci([0.0] * 5 + [1.0]).rel_half_width, math.inf)
        with self.assertRaises(ValueError):
            intervals.median_ci([])

    def test_coverage_of_the_true_median(self):
        rng = random.Random(20)
        for n in (6, 15, 40):
            achieved = intervals.median_ranks(n)[2]
            trials = 2000
            covered = 0
            for _ in range(trials):
                ci = intervals.median_ci(lognormal_runs(rng, 100.0, 0.1, n))
                covered += ci.lo <= 100.0 <= ci.hi
            # Exact for continuous data: the coverage is the achieved level, give or take
            # four standard errors of the simulation.
            tolerance = 4 * math.sqrt(achieved * (1 - achieved) / trials)
            with self.subTest(n=n):
                self.assertAlmostEqual(covered / trials, achieved, delta=tolerance)


class ShiftRankTest(unittest.TestCase):
    def test_u_counts_match_brute_force(self):
        def brute(m, n):
            out = [0] * (m * n + 1)
            for first in itertools.combinations(range(m + n), m):
                second = set(range(m + n)) - set(first)
                out[sum(1 for i in first for j in second if j > i)] += 1
            return tuple(out)

        for m, n in [(1, 1), (1, 4), (2, 2), (3, 5), (5, 3), (4, 4), (6, 5)]:
            with self.subTest(m=m, n=n):
                self.assertEqual(intervals.u_counts(m, n), brute(m, n))

    def test_ranks_from_mann_whitney_tables(self):
        # Two-sided 5 % critical values U_crit of the exact tables: c = U_crit + 1.
        for m, n, critical in [(5, 5, 2), (8, 8, 13), (10, 10, 23), (15, 15, 64),
                               (20, 20, 127), (6, 10, 11)]:
            with self.subTest(m=m, n=n):
                c, achieved, reached = intervals.shift_rank(m, n, 0.95)
                self.assertEqual(c, critical + 1)
                self.assertTrue(reached)
                self.assertGreaterEqual(achieved, 0.95)

    def test_normal_approximation_agrees_with_exact(self):
        for m, n in [(10, 10), (15, 15), (20, 30), (40, 50)]:
            exact = intervals.shift_rank(m, n)[0]
            # a tie of two forces the approximation, and barely changes the variance
            approx, achieved, reached = intervals.shift_rank(m, n, ties=[2])
            with self.subTest(m=m, n=n):
                self.assertEqual(approx, exact)
                self.assertTrue(reached)
                self.assertAlmostEqual(achieved, 0.95, delta=0.01)

    def test_ties_narrow_the_rank_distribution(self):
        # Two groups of ten equal values among twenty: variance 100/12 (21 - 2 * 990 / 380)
        # = 131.6, so c = floor(50.5 - 1.96 * 11.47) = 28 (24 without the correction).
        self.assertEqual(intervals.shift_rank(10, 10, ties=[10, 10])[0], 28)

    def test_too_few_runs_cannot_reach_the_level(self):
        self.assertEqual(intervals.shift_rank(3, 4), (1, 1 - 2 / 35, False))
        self.assertEqual(intervals.shift_rank(1, 1, ties=[2])[2], False)
        self.assertTrue(intervals.shift_rank(4, 4)[2])


class RatioCiTest(unittest.TestCase):
    def test_known_pairs(self):
        # log-differences of [1, 2, 3] against [2, 4, 6]: their median is log 2; 3 and 3
        # runs cannot reach 95 %, so the interval spans all nine pairs: 2/3 to 6.
        r = intervals.ratio_ci([1.0, 2.0, 3.0], [2.0, 4.0, 6.0])
        self.assertAlmostEqual(r.estimate, 2.0)
        self.assertAlmostEqual(r.lo, 2 / 3)
        self.assertAlmostEqual(r.hi, 6.0)
        self.assertFalse(r.reached)
        self.assertAlmostEqual(r.achieved, 0.9)
        same = intervals.ratio_ci([7.0] * 6, [7.0] * 6)
        self.assertEqual(same[:3], (1.0, 1.0, 1.0))
        for bad in (([], [1.0]), ([1.0], [0.0]), ([-1.0], [1.0])):
            with self.assertRaises(ValueError):
                intervals.ratio_ci(*bad)

    def test_recovers_a_known_shift(self):
        rng = random.Random(5)
        for m, n, sigma, grain in [(10, 10, 0.03, None), (6, 12, 0.05, None),
                                   (30, 30, 0.03, 0.5)]:  # rounded: ties, normal path
            trials, covered, estimates = 600, 0, []
            for _ in range(trials):
                xs = lognormal_runs(rng, 100.0, sigma, m)
                ys = lognormal_runs(rng, 105.0, sigma, n)
                if grain:
                    xs = [round(v / grain) * grain for v in xs]
                    ys = [round(v / grain) * grain for v in ys]
                r = intervals.ratio_ci(xs, ys)
                covered += r.lo <= 1.05 <= r.hi
                estimates.append(r.estimate)
            with self.subTest(m=m, n=n, grain=grain):
                self.assertGreaterEqual(covered / trials, 0.93)
                self.assertAlmostEqual(sorted(estimates)[trials // 2], 1.05, delta=0.003)

    def test_swapping_the_samples_inverts_the_ratio(self):
        rng = random.Random(7)
        xs, ys = lognormal_runs(rng, 50, 0.1, 9), lognormal_runs(rng, 60, 0.1, 11)
        a, b = intervals.ratio_ci(xs, ys), intervals.ratio_ci(ys, xs)
        self.assertAlmostEqual(a.estimate, 1 / b.estimate)
        self.assertAlmostEqual(a.lo, 1 / b.hi)
        self.assertAlmostEqual(a.hi, 1 / b.lo)


class CompareVerdictTest(unittest.TestCase):
    def test_flags_a_five_percent_change_in_each_direction(self):
        rng = random.Random(11)
        trials = 300
        for factor, expected in [(1.05, intervals.SLOWER), (1 / 1.05, intervals.FASTER)]:
            hits, covered = 0, 0
            for _ in range(trials):
                old = lognormal_runs(rng, 100.0, 0.01, 15)
                new = lognormal_runs(rng, 100.0 * factor, 0.01, 15)
                v = intervals.compare_verdict(old, new, min_effect=0.02)
                hits += v.verdict == expected
                covered += v.lo <= factor <= v.hi
            with self.subTest(factor=factor):
                self.assertGreaterEqual(hits / trials, 0.99)
                self.assertGreaterEqual(covered / trials, 0.93)

    def test_one_distribution_is_within_noise(self):
        rng = random.Random(12)
        trials = 1000
        for min_effect, allowed in [(0.0, 0.065), (0.02, 0.0)]:
            flagged = 0
            for _ in range(trials):
                v = intervals.compare_verdict(lognormal_runs(rng, 100.0, 0.01, 15),
                                              lognormal_runs(rng, 100.0, 0.01, 15), min_effect)
                flagged += v.verdict != intervals.WITHIN_NOISE
            with self.subTest(min_effect=min_effect):
                self.assertLessEqual(flagged / trials, allowed)

    def test_thresholds_are_symmetric_on_the_log_scale(self):
        old = [100.0, 100.1, 99.9, 100.05, 99.95, 100.02]
        slower = intervals.compare_verdict(old, [v * 1.06 for v in old], 0.05)
        faster = intervals.compare_verdict(old, [v / 1.06 for v in old], 0.05)
        self.assertEqual((slower.verdict, faster.verdict), (intervals.SLOWER, intervals.FASTER))
        # 1.04 either way lies inside 1 +- 5 %
        for factor in (1.04, 1 / 1.04):
            v = intervals.compare_verdict(old, [x * factor for x in old], 0.05)
            self.assertEqual(v.verdict, intervals.WITHIN_NOISE)

    def test_too_few_runs_are_never_flagged(self):
        v = intervals.compare_verdict([1.0, 1.01, 0.99], [2.0, 2.01, 1.99], 0.0)
        self.assertEqual((v.verdict, v.reached), (intervals.WITHIN_NOISE, False))
        with self.assertRaises(ValueError):
            intervals.compare_verdict([1.0], [1.0], -0.1)


class CompareFamilyTest(unittest.TestCase):
    @staticmethod
    def runs(rng, n, factor=1.0, sigma=0.1):
        return [round(100 * factor * rng.lognormvariate(0, sigma), 2) for _ in range(n)]

    def test_one_point_is_judged_as_compare_verdict_judges_it(self):
        rng = random.Random(5)
        for _ in range(300):
            old = self.runs(rng, rng.randint(4, 12), sigma=0.04)
            new = self.runs(rng, rng.randint(4, 12), math.exp(rng.gauss(0, 0.05)), 0.04)
            with self.subTest(old=old, new=new):
                self.assertEqual(intervals.compare_family({"x": (old, new)}, 0.02)["x"],
                                 intervals.compare_verdict(old, new, 0.02))

    def test_a_family_of_unchanged_points_is_flagged_at_most_once_in_twenty(self):
        # Noise wide against the 2 % threshold, as on a shared machine: judged one by one,
        # most families of 40 unchanged points would flag one of them.
        rng = random.Random(6)
        alone = together = 0
        for _ in range(100):
            family = {i: (self.runs(rng, 8), self.runs(rng, 8)) for i in range(40)}
            alone += any(intervals.compare_verdict(o, n, 0.02).verdict != intervals.WITHIN_NOISE
                         for o, n in family.values())
            together += any(v.verdict != intervals.WITHIN_NOISE
                            for v in intervals.compare_family(family, 0.02).values())
        self.assertGreater(alone, 50)
        self.assertLessEqual(together, 8)

    def test_a_real_change_among_many_is_still_flagged(self):
        rng = random.Random(7)
        family = {i: (self.runs(rng, 12, sigma=0.02), self.runs(rng, 12, sigma=0.02))
                  for i in range(40)}
        family["slower"] = (self.runs(rng, 12, sigma=0.02), self.runs(rng, 12, 1.1, 0.02))
        family["faster"] = (self.runs(rng, 12, sigma=0.02), self.runs(rng, 12, 1 / 1.1, 0.02))
        verdicts = intervals.compare_family(family, 0.02)
        flagged = {k: v.verdict for k, v in verdicts.items()
                   if v.verdict != intervals.WITHIN_NOISE}
        self.assertEqual(flagged, {"slower": intervals.SLOWER, "faster": intervals.FASTER})
        self.assertLess(verdicts["slower"].lo, 1.1)
        self.assertGreater(verdicts["slower"].hi, 1.1)


class NextRunsTest(unittest.TestCase):
    @staticmethod
    def spread(rel, n, centre=100.0):
        """n runs whose median interval has exactly the relative half-width rel (n even)."""
        return [centre * (1 - rel)] * (n // 2) + [centre * (1 + rel)] * (n // 2)

    def test_states_and_order(self):
        points = {
            "precise": (self.spread(0.01, 10), 1.0),
            "wide": (self.spread(0.10, 10), 1.0),
            "wider": (self.spread(0.20, 10), 1.0),
            "capped": (self.spread(0.20, 12), 1.0),
            "just": (self.spread(0.02, 12), 1.0),  # precise in its last allowed run
            "new": ([], 1.0),
            "few": (self.spread(0.01, 4), 1.0),
        }
        plan = intervals.next_runs(points, precision=0.03, max_runs=12, budget_s=None,
                                   spent_s=0.0, min_runs=6)
        self.assertEqual(plan.run, ["new", "few", "wider", "wide"])
        state = {k: p.state for k, p in plan.points.items()}
        self.assertEqual(state, {"precise": intervals.PRECISE, "wide": intervals.MORE,
                                 "wider": intervals.MORE, "capped": intervals.MAX_RUNS,
                                 "just": intervals.PRECISE,
                                 "new": intervals.MINIMUM, "few": intervals.MINIMUM})
        self.assertAlmostEqual(plan.points["wide"].rel_half_width, 0.10)
        self.assertEqual(plan.points["few"].more, 2)
        self.assertEqual(plan.points["wide"].more, 2)  # capped at max_runs
        self.assertEqual(plan.remaining_runs, 6 + 2 + 2 + 2)

    def test_budget_goes_first_to_the_points_it_can_finish(self):
        points = {
            "split": (self.spread(0.30, 10), 2.0),         # two speeds: never precise
            "three": ([100.0] * 7 + [120.0] * 3, 1.0),      # 13 more runs: 13 s to finish
            "outlier": ([100.0] * 8 + [130.0] * 2, 2.0),    # 2 more runs: 4 s to finish
        }
        plan = intervals.next_runs(points, 0.03, 40, budget_s=10.0, spent_s=4.0, min_runs=6)
        # 6 s left: outlier keeps 4 s; the 2 s over go to the furthest of the rest, split;
        # three waits, since a run of it fits in the time left but not beside outlier's
        self.assertEqual(plan.run, ["outlier", "split"])
        self.assertEqual({k: (p.state, p.more, p.finishes) for k, p in plan.points.items()},
                         {"split": (intervals.MORE, 30, False),
                          "three": (intervals.MORE, 13, True),
                          "outlier": (intervals.MORE, 2, True)})
        # with the time for all three, every point runs, cheapest to finish first
        loose = intervals.next_runs(points, 0.03, 40, budget_s=100.0, spent_s=0.0, min_runs=6)
        self.assertEqual(loose.run, ["outlier", "three", "split"])
        spent = intervals.next_runs(points, 0.03, 40, budget_s=10.0, spent_s=10.0,
                                    min_runs=6)
        self.assertEqual(spent.run, [])
        self.assertEqual({p.state for p in spent.points.values()}, {intervals.BUDGET})

    def test_runs_needed_reads_the_shape_of_the_scatter(self):
        cases = [
            ("one outlier in ten", [100.0] * 9 + [150.0], 11),
            ("two in ten beyond", [100.0] * 8 + [130.0] * 2, 12),
            ("a third beyond", [100.0] * 7 + [120.0] * 3, 23),
            ("tight but too few", [100.0, 101.0, 99.0], 6),
            ("two speeds, half and half", self.spread(0.2, 10), None),
            ("two speeds, 40 % slow", [100.0] * 6 + [150.0] * 4, None),
        ]
        for what, times, want in cases:
            with self.subTest(what):
                self.assertEqual(intervals.runs_needed(times, 0.03, 40), want)
        # where it says a count suffices, that many runs like these are precise
        for times, n in [([100.0] * 8 + [130.0] * 2, 12), ([100.0] * 7 + [120.0] * 3, 23)]:
            slow = sum(t > 100.0 for t in times) * n // len(times)  # the same share, at most
            runs = [100.0] * (n - slow) + [times[-1]] * slow
            self.assertLessEqual(intervals.median_ci(runs).rel_half_width, 0.03, runs)

    def test_precise_needs_the_level_too(self):
        # four runs that agree closely still reach only 87.5 %: two more before it counts
        plan = intervals.next_runs({"x": (self.spread(0.001, 4), 1.0)}, 0.03, 10, None, 0.0,
                                   min_runs=3)
        self.assertEqual((plan.run, plan.points["x"].state, plan.points["x"].more),
                         (["x"], intervals.MORE, 2))

    def test_minimum_runs_ignore_the_budget_and_are_paid_first(self):
        plan = intervals.next_runs({"x": ([1.0, 1.1], 5.0)}, 0.03, 10, budget_s=1.0,
                                   spent_s=3.0, min_runs=6)
        self.assertEqual(plan.run, ["x"])
        self.assertEqual((plan.remaining_runs, plan.remaining_s), (4, 20.0))
        plan = intervals.next_runs({"new": ([], 5.0), "wide": (self.spread(0.2, 10), 2.0)},
                                   0.03, 100, budget_s=6.0, spent_s=0.0, min_runs=6)
        self.assertEqual(plan.run, ["new"])
        self.assertEqual(plan.points["wide"].state, intervals.BUDGET)

    def test_outlook_of_the_points_left_short(self):
        points = {"outlier": ([100.0] * 8 + [130.0] * 2, 0.5),
                  "split": (self.spread(0.2, 10), 1.0)}
        self.assertEqual(intervals.outlook(points, 0.03), (2, 1.0, ["split"]))
        # one spoiled run does not move the scatter; two speeds 40 % apart do
        self.assertEqual(intervals.scatter([100.0] * 9 + [300.0]), 0.0)
        self.assertAlmostEqual(intervals.scatter(self.spread(0.2, 10)), 1.4826 * 0.2)

    def test_time_left_estimate(self):
        # 2 of 10 runs beyond the band: 12 runs make it precise, 2 more at 0.5 s each
        few = [100.0] * 8 + [130.0] * 2
        plan = intervals.next_runs({"x": (few, 0.5)}, 0.03, 1000, None, 0.0, 6)
        self.assertEqual(plan.points["x"].more, 2)
        self.assertEqual((plan.remaining_runs, plan.remaining_s), (2, 1.0))
        # a point that cannot finish wants every run it may have, as far as the budget goes
        split = intervals.next_runs({"x": (self.spread(0.2, 10), 1.0)}, 0.03, 40, 10.0, 0.0, 6)
        self.assertEqual((split.points["x"].more, split.remaining_runs, split.remaining_s),
                         (30, 10, 10.0))
        short = intervals.next_runs({"x": (few, 0.5), "y": (self.spread(0.2, 10), 0.5)},
                                    0.03, 1000, 4.0, 0.0, 6)
        self.assertEqual(short.run, ["x", "y"])
        self.assertEqual((short.remaining_runs, short.remaining_s), (8, 4.0))

    def test_rounds_until_done_stay_within_the_limits(self):
        rng = random.Random(3)
        sigmas = {"quiet": 0.005, "mid": 0.03, "loud": 0.15}
        walls = {"quiet": 0.2, "mid": 0.3, "loud": 0.4}
        for budget, max_runs in [(None, 60), (20.0, 1000)]:
            times = {k: [] for k in sigmas}
            spent, rounds = 0.0, 0
            while True:
                plan = intervals.next_runs({k: (times[k], walls[k]) for k in sigmas}, 0.03,
                                           max_runs, budget, spent, min_runs=6)
                if not plan.run:
                    break
                for k in plan.run:
                    times[k].append(100 * math.exp(rng.gauss(0, sigmas[k])))
                    spent += walls[k]
                rounds += 1
                self.assertLess(rounds, 2000)
            states = {k: p.state for k, p in plan.points.items()}
            with self.subTest(budget=budget):
                self.assertEqual(states["quiet"], intervals.PRECISE)
                self.assertLessEqual(plan.points["quiet"].rel_half_width, 0.03)
                self.assertEqual(len(times["quiet"]), 6)
                if budget is None:
                    self.assertEqual(states["loud"], intervals.MAX_RUNS)
                    self.assertEqual(len(times["loud"]), max_runs)
                else:
                    self.assertEqual(states["loud"], intervals.BUDGET)
                    self.assertLessEqual(spent, budget)
                    self.assertGreater(spent, budget - walls["loud"])

    def test_bad_settings(self):
        for precision, min_runs, max_runs in [(0.0, 6, 10), (0.03, 0, 10), (0.03, 11, 10)]:
            with self.assertRaises(ValueError):
                intervals.next_runs({}, precision, max_runs, None, 0.0, min_runs)


if __name__ == "__main__":
    unittest.main()
