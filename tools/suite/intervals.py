"""Confidence intervals for timed points and for the ratios between them, the verdict on a
change between two sets of runs, and the plan of which points to run again until their
figures are sure enough.

All distribution-free: run times on a shared machine are skewed and sometimes bimodal, so
nothing here assumes normal noise. Pure functions over lists of run times (any positive unit);
standard library only, Python 3.8+.
"""

import functools
import math
import statistics
from typing import NamedTuple

LEVEL = 0.95

# Up to this many runs the median's ranks are counted exactly; beyond, approximated.
EXACT_RANKS = 100

# Up to this many pairs the Mann-Whitney distribution is counted exactly; beyond, the normal
# approximation is within a rank of it and the exact count only costs time.
EXACT_PAIRS = 2500


# ---------------------------------------------------------------------------------------------
# The median of one point


@functools.lru_cache(maxsize=None)
def median_ranks(n, level=LEVEL):
    """The 1-based ranks (j, k) of the order statistics that bound the median of n runs with
    confidence at least `level`, as (j, k, achieved, reached).

    [x_(j), x_(k)] covers the true median unless at most j - 1 or at least k runs fall below
    it, so its confidence is P(j <= B <= k - 1) for B ~ Bin(n, 1/2). The ranks are symmetric
    (k = n + 1 - j) and as tight as the level allows. When even (1, n) misses the level, that
    widest interval is returned with its achieved confidence and reached False."""
    if n < 1:
        raise ValueError("no runs")
    total = 2 ** n
    below = 1  # ways for B <= j - 1, here for j = 1
    best = None
    j = 1
    while 2 * j <= n + 1:
        achieved = 1 - 2 * below / total
        if achieved < level:
            break
        best = (j, n + 1 - j, achieved)
        below += math.comb(n, j)
        j += 1
    if best is None:
        return 1, n, max(0.0, 1 - 2 / total), False
    return best + (True,)


@functools.lru_cache(maxsize=None)
def runs_for_level(level=LEVEL):
    """The fewest runs whose median interval reaches the level (6 at 95 %)."""
    n = 1
    while not median_ranks(n, level)[3]:
        n += 1
    return n


class MedianInterval(NamedTuple):
    median: float
    lo: float
    hi: float
    achieved: float        # the interval's actual confidence (>= level when reached)
    reached: bool          # False: too few runs, (lo, hi) is (min, max) at a lower confidence
    rel_half_width: float  # max(median - lo, hi - median) / median: the "± x %" as a fraction


def median_ci(xs, level=LEVEL):
    """The median of the runs xs and its distribution-free confidence interval from their
    order statistics (see median_ranks), with the half-width relative to the median."""
    if not xs:
        raise ValueError("no runs")
    s = sorted(xs)
    j, k, achieved, reached = median_ranks(len(s), level)
    median = statistics.median(s)
    lo, hi = s[j - 1], s[k - 1]
    return MedianInterval(median, lo, hi, achieved, reached,
                          _relative(max(median - lo, hi - median), median))


def _relative(half, centre):
    if half == 0:
        return 0.0
    return half / centre if centre > 0 else math.inf


# ---------------------------------------------------------------------------------------------
# The ratio of two points


@functools.lru_cache(maxsize=64)
def u_counts(m, n):
    """How many of the C(m + n, m) orderings of two samples of m and n distinct values give
    each Mann-Whitney U = 0 .. m n (the pairs in which the second sample's value is the
    larger). These are the coefficients of the Gaussian binomial [m + n, m]_q =
    prod_{i=1..a} (1 - q^(b+i)) / (1 - q^i) with a = min(m, n), b = max(m, n); after step i
    the array holds [b + i, i]_q, a polynomial, so truncating at degree m n loses nothing."""
    a, b = min(m, n), max(m, n)
    size = m * n + 1
    c = [0] * size
    c[0] = 1
    for i in range(1, a + 1):
        step = b + i
        for u in range(size - 1, step - 1, -1):  # times (1 - q^step)
            c[u] -= c[u - step]
        for u in range(i, size):  # divided by (1 - q^i)
            c[u] += c[u - i]
    return tuple(c)


def _tie_sizes(values):
    counts = {}
    for v in values:
        counts[v] = counts.get(v, 0) + 1
    return [t for t in counts.values() if t > 1]


def shift_rank(m, n, level=LEVEL, ties=()):
    """The 1-based rank c such that the c-th smallest and c-th largest of the m n pairwise
    differences bound the shift between two samples with confidence at least `level`, as
    (c, achieved, reached).

    Fewer than c differences fall below the true shift with probability P(U <= c - 1), U the
    Mann-Whitney statistic under no difference, so the confidence is 1 - 2 P(U <= c - 1).
    Exact for up to EXACT_PAIRS pairs without ties (`ties`: the sizes of the groups of equal
    values in the pooled sample); otherwise the normal approximation with tie and continuity
    correction. When even the extreme differences (c = 1) miss the level, returns c = 1 with
    reached False: no sample of m and n runs can be that sure."""
    pairs, total = m * n, m + n
    if not pairs:
        raise ValueError("no runs")
    widest = 1 - 2 / math.comb(total, m)
    if widest < level:
        return 1, max(0.0, widest), False
    if not ties and pairs <= EXACT_PAIRS:
        counts, orderings = u_counts(m, n), math.comb(total, m)
        below, best = counts[0], None  # orderings with U <= c - 1, here for c = 1
        c = 1
        while 2 * c <= pairs + 1:
            achieved = 1 - 2 * below / orderings
            if achieved < level:
                break
            best = (c, achieved)
            below += counts[c]
            c += 1
        return best + (True,)
    sd = _u_sd(m, n, ties)
    if sd == 0:  # every run the same: the differences are all one value
        return 1, 1.0, True
    normal = statistics.NormalDist()
    z = normal.inv_cdf(1 - (1 - level) / 2)
    c = min(max(1, math.floor(pairs / 2 - z * sd + 0.5)), (pairs + 1) // 2)
    return c, 1 - 2 * normal.cdf((c - 0.5 - pairs / 2) / sd), True


def _u_sd(m, n, ties):
    """The standard deviation of U under no difference, corrected for ties."""
    pairs, total = m * n, m + n
    variance = pairs / 12 * ((total + 1) - sum(t ** 3 - t for t in ties) / (total * (total - 1)))
    return math.sqrt(variance) if variance > 0 else 0.0


def u_at_most(m, n, k, ties=()):
    """P(U <= k) for the Mann-Whitney U of m and n runs under no difference: exact as in
    shift_rank, else the normal approximation with its corrections."""
    pairs = m * n
    if k < 0:
        return 0.0
    if k >= pairs:
        return 1.0
    if not ties and pairs <= EXACT_PAIRS:
        return sum(u_counts(m, n)[:k + 1]) / math.comb(m + n, m)
    sd = _u_sd(m, n, ties)
    if sd == 0:
        return 1.0
    return statistics.NormalDist().cdf((k + 0.5 - pairs / 2) / sd)


class RatioInterval(NamedTuple):
    estimate: float  # ys over xs: the Hodges-Lehmann shift of the logarithms, exponentiated
    lo: float
    hi: float
    achieved: float  # the interval's actual confidence (>= level when reached)
    reached: bool    # False: too few runs, (lo, hi) spans every pair of runs


def ratio_ci(xs, ys, level=LEVEL):
    """How many times larger ys runs are than xs runs, with its distribution-free confidence
    interval from both sets of runs: for a speed-up pass the program's times as xs and the
    baseline's as ys; for a change, old as xs and new as ys.

    Works on the logarithms, where a ratio is a shift: the estimate is the median of all the
    pairwise differences log y_j - log x_i (Hodges-Lehmann), the interval their c-th smallest
    and c-th largest (shift_rank). Returned on the ratio scale, so the interval is not
    symmetric around the estimate."""
    if not xs or not ys:
        raise ValueError("no runs")
    if min(xs) <= 0 or min(ys) <= 0:
        raise ValueError("run times must be positive for a ratio")
    lx = [math.log(v) for v in xs]
    ly = [math.log(v) for v in ys]
    diffs = sorted(b - a for a in lx for b in ly)
    c, achieved, reached = shift_rank(len(lx), len(ly), level, _tie_sizes(lx + ly))
    return RatioInterval(math.exp(statistics.median(diffs)), math.exp(diffs[c - 1]),
                         math.exp(diffs[-c]), achieved, reached)


# ---------------------------------------------------------------------------------------------
# A change between two runs of the suite


FASTER, SLOWER, WITHIN_NOISE = "FASTER", "SLOWER", "within noise"


class Verdict(NamedTuple):
    verdict: str     # FASTER, SLOWER or WITHIN_NOISE
    estimate: float  # new over old (below 1: faster), as in RatioInterval
    lo: float
    hi: float
    achieved: float
    reached: bool    # False: too few runs for the level, never flagged


def compare_verdict(old, new, min_effect, level=LEVEL):
    """Whether the new runs' times differ from the old ones by more than min_effect (a
    fraction: 0.02 for 2 %), judged on the interval of new / old (ratio_ci(old, new)).

    Symmetric on the log scale, where a slowdown by a factor f and a speed-up by the same
    factor are equally far from 1: SLOWER when the whole interval lies above 1 + min_effect,
    FASTER when it lies below 1 / (1 + min_effect), WITHIN_NOISE otherwise, also when the
    runs are too few to reach the level. A change of exactly min_effect is therefore flagged
    only about half the time: ask for an effect well below the change to be seen."""
    if min_effect < 0:
        raise ValueError("min_effect must not be negative")
    r = ratio_ci(old, new, level)
    edge = math.log1p(min_effect)
    verdict = WITHIN_NOISE
    if r.reached and math.log(r.lo) > edge:
        verdict = SLOWER
    elif r.reached and math.log(r.hi) < -edge:
        verdict = FASTER
    return Verdict(verdict, r.estimate, r.lo, r.hi, r.achieved, r.reached)


def change_p(old, new, min_effect):
    """The direction (SLOWER or FASTER) in which new / old goes further beyond min_effect, and
    how sure that is: the p-value, the least 1 - level at which compare_verdict would flag it.
    The interval at rank c lies above 1 + min_effect when fewer than c pairwise differences of
    the logarithms lie at or below log(1 + min_effect); with k of them there, the surest such
    interval has c = k + 1 and confidence 1 - 2 P(U <= k)."""
    lx = [math.log(v) for v in old]
    ly = [math.log(v) for v in new]
    edge = math.log1p(min_effect)
    diffs = [b - a for a in lx for b in ly]
    ties = _tie_sizes(lx + ly)
    slower = min(1.0, 2 * u_at_most(len(lx), len(ly), sum(d <= edge for d in diffs), ties))
    faster = min(1.0, 2 * u_at_most(len(lx), len(ly), sum(d >= -edge for d in diffs), ties))
    return (SLOWER, slower) if slower <= faster else (FASTER, faster)


def compare_family(pairs, min_effect, level=LEVEL):
    """compare_verdict for many points at once (pairs: key -> (old runs, new runs)), sure of
    the whole family: each point keeps its own interval at `level`, but a change is flagged
    only where Holm's step-down test over every point's change_p flags it, so that when no
    point changed by more than min_effect the chance that any is flagged stays within
    1 - level. Judged one at a time, 94 points at 95 % would flag about one in twenty of
    themselves by chance. With one point this is compare_verdict."""
    verdicts = {k: compare_verdict(o, n, min_effect, level) for k, (o, n) in pairs.items()}
    tested = sorted(((change_p(o, n, min_effect), k) for k, (o, n) in pairs.items()
                     if verdicts[k].reached), key=lambda t: t[0][1])
    flagged = {}
    for i, ((direction, p), k) in enumerate(tested):
        if p > (1 - level) / (len(tested) - i):
            break
        flagged[k] = direction
    return {k: v._replace(verdict=flagged.get(k, WITHIN_NOISE)) for k, v in verdicts.items()}


# ---------------------------------------------------------------------------------------------
# Which points to run again


# The states of a point in a Plan.
MINIMUM = "minimum"    # below the minimum runs: runs whatever the budget
MORE = "more"          # not yet precise: runs in the next round
PRECISE = "precise"    # its interval is within the precision at the level
MAX_RUNS = "max_runs"  # stopped at the most runs allowed before reaching the precision
BUDGET = "budget"      # not precise, but the time left cannot pay for another run


class PointPlan(NamedTuple):
    runs: int
    rel_half_width: float  # as in MedianInterval (inf before the first run)
    reached: bool          # the interval reaches the confidence level
    state: str             # MINIMUM, MORE, PRECISE, MAX_RUNS or BUDGET
    more: int              # estimated further runs until precise (0 once it stops)
    finishes: bool = True  # those runs should make it precise within max_runs


class Plan(NamedTuple):
    run: list              # keys to run once each in the next round: minimum first, then
                           # furthest from the precision first; empty when all is done
    points: dict           # key -> PointPlan
    remaining_runs: int    # estimated runs still to come, this round's included
    remaining_s: float     # their estimated wall seconds: the time-left display


def runs_needed(times, precision, limit, level=LEVEL):
    """The fewest runs whose median interval should lie within the precision if the runs to
    come scatter as these did, or None when no count up to `limit` should.

    The interval is [x_(j), x_(n+1-j)] (median_ranks): it lies within median +- precision when
    fewer than j of the n runs fall beyond either edge of that band. With a share c of the runs
    so far beyond the edge that more of them passed, that takes c n < j. This reads the shape of the
    scatter, not only its width: one outlier among tight runs costs a few more runs, while runs
    split between two speeds further apart than the precision never narrow to it (c near 1/2)."""
    runs = len(times)
    centre = statistics.median(times)
    below = sum(t < centre * (1 - precision) for t in times)
    above = sum(t > centre * (1 + precision) for t in times)
    share = max(below, above) / runs
    z = statistics.NormalDist().inv_cdf(1 - (1 - level) / 2)
    for n in range(max(runs + 1, runs_for_level(level)), limit + 1):
        if n <= EXACT_RANKS:
            j, _, _, reached = median_ranks(n, level)
        else:  # the binomial's normal approximation, within a rank of the exact count there
            j, reached = math.floor((n - z * math.sqrt(n)) / 2), True
        if reached and share * n < j:
            return n
    return None


def scatter(times):
    """How far one run strays from the median, typically, as a fraction: 1.4826 times the
    median absolute deviation over the median (the standard deviation, for normal noise),
    unmoved by the few runs a burst of load spoils."""
    centre = statistics.median(times)
    mad = statistics.median(abs(t - centre) for t in times)
    return 1.4826 * mad / centre if centre > 0 else math.inf


def next_runs(points, precision, max_runs, budget_s, spent_s, min_runs, level=LEVEL):
    """The next round of a run that repeats points until they are sure.

    points maps a key to (times, wall_s): its counted run times so far and the wall seconds
    one more run of it takes. A point below min_runs always runs. Above it, a point runs
    again while its median interval (median_ci) misses the level or is wider than precision
    (a fraction, as rel_half_width), until max_runs.

    The time left (budget_s - spent_s, None for no limit; the minimum runs are paid first) goes
    first to the points it can make precise: each point's further runs (runs_needed) times its
    wall seconds is what finishing it costs, and the cheapest to finish are kept until their
    costs fill the time left. What the kept points leave over this round goes to the others,
    furthest from the precision first. A point that cannot pay for one more run stops. Spending
    the time on the widest points first would leave most points short of the precision; this
    way a tight budget buys as many sure points as it can, and a loose one reaches them all.
    Returns a Plan, with each point's state and an estimate of the time left."""
    if precision <= 0:
        raise ValueError("precision must be positive")
    if not 1 <= min_runs <= max_runs:
        raise ValueError("need 1 <= min_runs <= max_runs")
    left = math.inf if budget_s is None else budget_s - spent_s
    states, minimum, wanting = {}, [], []
    for key, (times, wall) in points.items():
        states[key] = _point_plan(times, precision, max_runs, min_runs, level)
        if states[key].state == MINIMUM:
            minimum.append(key)
            left -= wall
        elif states[key].state == MORE:
            wanting.append(key)
    chosen = _spend(wanting, states, points, left, precision)
    left -= sum(points[key][1] for key in chosen)
    runs_left, seconds = _estimate(points, states, minimum + chosen, left)
    return Plan(minimum + chosen, states, runs_left, seconds)


def _spend(wanting, states, points, left, precision):
    """The points that want runs and get one this round (see next_runs); a point that cannot
    pay for one run more is marked BUDGET in states."""
    def distance(key):
        s = states[key]
        return math.inf if not s.reached else s.rel_half_width / precision

    def finishing(key):
        s = states[key]
        return s.more * points[key][1] if s.finishes else math.inf

    # stable sorts: ties keep the caller's order
    others = sorted(wanting, key=distance, reverse=True)
    cheapest = sorted(others, key=finishing)
    kept, reserved = [], 0.0
    for key in cheapest:
        if reserved + finishing(key) <= left:
            kept.append(key)
            reserved += finishing(key)
    spare = left - reserved
    chosen = list(kept)
    for key in others:
        wall = points[key][1]
        if key in kept:
            continue
        if wall <= spare:
            chosen.append(key)
            spare -= wall
        elif wall > left:
            states[key] = states[key]._replace(state=BUDGET, more=0)
    return sorted(chosen, key=cheapest.index)


def outlook(points, precision, limit=1000, level=LEVEL):
    """What the points short of the precision would still take, if their runs go on as they
    went: points maps a key to (times, wall_s) as in next_runs. Returns (runs, seconds, never):
    the further runs of the points that get there within `limit` runs and their wall seconds,
    and the keys of those that do not (runs split between speeds further apart than the
    precision)."""
    runs = seconds = 0
    never = []
    for key, (times, wall) in points.items():
        needed = runs_needed(times, precision, limit, level) if times else None
        if needed is None:
            never.append(key)
        else:
            runs += needed - len(times)
            seconds += (needed - len(times)) * wall
    return runs, seconds, never


def _point_plan(times, precision, max_runs, min_runs, level):
    """A point's state from its counted run times so far, and how many more runs it wants:
    those runs_needed gives when it finishes within max_runs, else all it may still have."""
    runs = len(times)
    ci = median_ci(times, level) if times else None
    rel = ci.rel_half_width if ci else math.inf
    reached = bool(ci and ci.reached)
    if runs >= min_runs and reached and rel <= precision:
        # before the cap: a point that got there in its last allowed run is precise
        return PointPlan(runs, rel, reached, PRECISE, 0, True)
    if runs >= max_runs:
        return PointPlan(runs, rel, reached, MAX_RUNS, 0, False)
    if runs < min_runs:
        more = min(max(min_runs, runs_for_level(level)), max_runs) - runs
        return PointPlan(runs, rel, reached, MINIMUM, more, True)
    needed = runs_needed(times, precision, max_runs, level)
    if needed is None:
        return PointPlan(runs, rel, reached, MORE, max_runs - runs, False)
    return PointPlan(runs, rel, reached, MORE, needed - runs, True)


def _estimate(points, states, order, left):
    """The runs and seconds left after this round (order), with left seconds of budget."""
    # This round is paid for; the estimate spends what is left after it the same way: the
    # minimum runs whatever they cost, then each point's further runs, furthest point first.
    runs_left = len(order)
    seconds = sum(points[key][1] for key in order)
    for key in order:
        s, wall = states[key], points[key][1]
        extra = s.more - 1
        if s.state == MORE and wall > 0 and extra * wall > left:
            extra = max(0, int(left // wall))
        runs_left += extra
        seconds += extra * wall
        if s.state == MORE:
            left -= extra * wall
    return runs_left, seconds
