"""A grid point from its runs: the median and spread of the times, or the value of a
deterministic report; the peak memory; then the ratios between the points of a key count."""

import statistics

from suite import intervals
from suite.common import show_bytes
from suite.records import Point
from suite.reports import FIELDS
from suite.registry import SORTED_ARRAY

def _base(prog, value_cnt, query_cnt):
    return Point(name=f"{prog.name}/value_cnt:{value_cnt}/query_cnt:{query_cnt}",
                 program=prog.name, kind=file_kind(prog), layout=prog.layout,
                 source_tree=prog.source, key_type=prog.key, threads=prog.threads,
                 form=prog.form, value_cnt=value_cnt, query_cnt=query_cnt,
                 answered=prog.answered(query_cnt), is_baseline=prog.kind == "baseline")


def file_kind(prog):
    """The kind column of the files: "layout" for the programs of the suite, the baseline
    among them, and "peer" for the searches they are ranked against."""
    return "peer" if prog.kind == "peer" else "layout"


def skipped_point(prog, value_cnt, query_cnt, note=None):
    point = _base(prog, value_cnt, query_cnt)
    point.status = "skipped"
    point.note = note or f"above its capacity of {prog.capacity} keys"
    return point


def _peak(runs):
    """The point's peak resident bytes: the largest of its runs that did not check their
    answers, since the verified run also holds a sorted copy of the keys for the check, which
    is not the program's own memory (the verified run counts only when no other run has a
    figure). A bound from above when no run rose above the runner's own size."""
    plain = [r for r in runs if not r.get("verify")]
    chosen = plain if any(r.get("peak_rss_bytes") or r.get("peak_rss_at_most")
                          for r in plain) else runs
    exact = [r["peak_rss_bytes"] for r in chosen if r.get("peak_rss_bytes")]
    if exact:
        return max(exact), None
    bounds = [r["peak_rss_at_most"] for r in chosen if r.get("peak_rss_at_most")]
    return None, (max(bounds) if bounds else None)


def _failed(point, r):
    if r["status"] == "out_of_memory":
        reached = r.get("peak_rss_bytes")
        reached = show_bytes(reached) if reached else \
            f"at most {show_bytes(r.get('peak_rss_at_most'))}"
        point.status = "skipped"
        point.note = (f"needs more memory than available: reached {reached} before running "
                      f"out ({r['error']})")
    else:
        point.status, point.note = r["status"], r["error"]


def _timed(point, runs):
    """Median, its confidence interval, range, spread and coefficient of variation of the
    counted runs' times (warm-up runs left out), per answered query too."""
    times = [r["ms"] for r in runs if not r.get("warmup")]
    median = statistics.median(times)
    lo, hi = min(times), max(times)
    answered = point.answered

    def per_query(ms):
        return round(ms * 1e6 / answered, 4) if answered else None

    several = len(times) > 1
    mean = statistics.fmean(times)
    point.runs, point.median_ms, point.min_ms, point.max_ms = len(times), median, lo, hi
    point.spread = round(hi / lo, 4) if several and lo > 0 else None
    point.cv = round(statistics.stdev(times) / mean, 4) if several and mean > 0 else None
    ci = intervals.median_ci(times)
    point.median_ms_lo, point.median_ms_hi = ci.lo, ci.hi
    point.ns_per_query_lo, point.ns_per_query_hi = per_query(ci.lo), per_query(ci.hi)
    point.half_width = round(ci.rel_half_width, 5)
    point.ci_level = round(ci.achieved, 4)
    point.ns_per_query = per_query(median)
    point.min_ns_per_query, point.max_ns_per_query = per_query(lo), per_query(hi)
    point.queries_per_s = round(answered / (median / 1e3)) if answered and median > 0 else None
    point.fastest = False
    if not answered:
        point.note = f"answers no query: {point.query_cnt} queries is less than one batch"


def _reported(point, runs):
    """The value of a deterministic report, which every run must repeat."""
    fields = FIELDS[point.form]
    values = [tuple(r[f] for f in fields) for r in runs]
    point.runs = len(values)
    if len(set(values)) > 1:
        shown = " then ".join(", ".join(str(v) for v in value) for value in values)
        point.status, point.note = "not_deterministic", f"runs differ: {shown}"
        return
    for f, v in zip(fields, values[0]):
        point[f] = v


def aggregate(prog, value_cnt, query_cnt, runs):
    """One grid point from its runs: the times or the report, the peak resident memory, and
    whether a verified run passed."""
    point = _base(prog, value_cnt, query_cnt)
    peak, at_most = _peak(runs)
    point.peak_rss_bytes, point.peak_rss_at_most = peak, at_most
    point.bytes_per_key = round(peak / value_cnt, 1) if peak and value_cnt else None
    walls = [r["wall_s"] for r in runs if r.get("wall_s") is not None]
    point.budget_s = round(sum(walls), 3) if walls else None
    bad = [r for r in runs if r["status"] != "ok"]
    if bad:
        _failed(point, bad[0])
        return point
    # A run that answered no query (fewer queries than one batch) checked nothing.
    point.verified = point.answered > 0 and any(r.get("verify") for r in runs)
    if prog.form == "time":
        _timed(point, runs)
    else:
        _reported(point, runs)
    add_build_facts(point, runs)
    return point


def add_speedups(points):
    """Speed-ups against the baseline's ns per query at the same key and query count and
    against the sorted-array peer's with the same key type, and the ratio to the fastest timed
    program there."""
    def at(chosen, by_key):
        return {(p["key_type"] if by_key else None, p["value_cnt"], p["query_cnt"]):
                p.get("ns_per_query") for p in points if chosen(p) and p["status"] == "ok"}

    baseline = at(lambda p: p.get("is_baseline"), False)
    peer = at(lambda p: p["kind"] == "peer" and p["layout"] == SORTED_ARRAY, True)
    for column, base, by_key in (("speedup", baseline, False),
                                 ("speedup_vs_sorted", peer, True)):
        for p in points:
            b = base.get((p["key_type"] if by_key else None, p["value_cnt"], p["query_cnt"]))
            if p["form"] == "time" and p["status"] == "ok" and b and p.get("ns_per_query"):
                p[column] = round(b / p["ns_per_query"], 4)
    timed = [p for p in points if p["form"] == "time" and p["status"] == "ok"
             and p.get("ns_per_query")]
    for key in {(p["value_cnt"], p["query_cnt"]) for p in timed}:
        here = [p for p in timed if (p["value_cnt"], p["query_cnt"]) == key]
        best = min(p["ns_per_query"] for p in here)
        for p in here:
            p["vs_fastest"] = round(p["ns_per_query"] / best, 4)
            p["fastest"] = p["ns_per_query"] == best


PHASES = ("source_tree", "queries", "layout_build", "result_array", "search", "verify")


def phase_seconds(runs, phase):
    """The wall seconds of one phase in the runs that report it: the counted runs, or every
    run when none of those does (verify runs only in the verified warm-up)."""
    def of(chosen):
        return [r.get(f"{phase}_s") for r in chosen if r.get(f"{phase}_s") is not None]

    return of([r for r in runs if not r.get("warmup")]) or of(runs)


def build_seconds(run):
    """What building cost one run: its source tree plus its layout, or None without facts."""
    parts = [run.get("source_tree_s"), run.get("layout_build_s")]
    return None if parts[0] is None and parts[1] is None else sum(v or 0.0 for v in parts)


def add_build_facts(point, runs):
    """The median of each phase, the build time per key, and the structure's own bytes (per
    key too), from the facts the runs wrote; left empty for runs of a program without them."""
    for phase in PHASES:
        seconds = phase_seconds(runs, phase)
        point[f"{phase}_s"] = statistics.median(seconds) if seconds else None
    n = point.value_cnt
    # The median of the runs' sums, as compare takes it, not the sum of the medians.
    built = [build_seconds(r) for r in runs if build_seconds(r) is not None]
    counted = [build_seconds(r) for r in runs
               if not r.get("warmup") and build_seconds(r) is not None]
    if n and built:
        ci = intervals.median_ci(counted or built)
        point.build_ns_per_key = round(ci.median * 1e9 / n, 2)
        if ci.reached:  # as for the ratios: no interval from runs too few for 95 %
            point.build_ns_per_key_lo = round(ci.lo * 1e9 / n, 2)
            point.build_ns_per_key_hi = round(ci.hi * 1e9 / n, 2)
    sizes = [r.get("structure_bytes") for r in runs if r.get("structure_bytes") is not None]
    if sizes:
        point.structure_bytes = max(sizes)
        point.structure_bytes_per_key = round(point.structure_bytes / n, 2) if n else None


def machine_cores(threads, cores):
    """The cores a program's team can keep busy: its threads, at most the machine's cores."""
    return min(threads, cores) if cores else threads


def add_machine_time(points, cores):
    """core-ns per query of every timed point: its ns per query times the cores it used."""
    for p in points:
        ns = p.get("ns_per_query")
        if p["form"] == "time" and p["status"] == "ok" and ns:
            p["core_ns_per_query"] = round(ns * machine_cores(p["threads"], cores), 4)
def counted_ns(runs, points):
    """(program, value_cnt, query_cnt) -> ns per answered query of each counted run of the
    timed points that succeeded."""
    answered = {(p["program"], p["value_cnt"], p["query_cnt"]): p.get("answered")
                for p in points if p["form"] == "time" and p["status"] == "ok"}
    out = {}
    for r in runs:
        key = (r.get("program"), r.get("value_cnt"), r.get("query_cnt"))
        if answered.get(key) and r.get("status") == "ok" and not r.get("warmup") \
                and r.get("ms") is not None:
            out.setdefault(key, []).append(r["ms"] * 1e6 / answered[key])
    return out


def _ratio_bounds(xs, ys):
    """The 95 % interval of ys over xs from both sets of runs, or (None, None) when they are
    too few to reach it or a time is zero."""
    if not xs or not ys or min(xs + ys) <= 0:
        return None, None
    r = intervals.ratio_ci(xs, ys)
    return (round(r.lo, 4), round(r.hi, 4)) if r.reached else (None, None)


def add_ratio_intervals(points, runs):
    """The intervals of the ratio columns that add_speedups filled: each from the runs of both
    points it divides (the baseline's or the sorted peer's over the program's for the
    speed-ups, the program's over the fastest program's for vs fastest)."""
    ns = counted_ns(runs, points)

    def times(p):
        return ns.get((p["program"], p["value_cnt"], p["query_cnt"]), [])

    timed = [p for p in points if p["form"] == "time" and p["status"] == "ok" and times(p)]
    for p in timed:
        here = [q for q in timed if (q["value_cnt"], q["query_cnt"]) ==
                (p["value_cnt"], p["query_cnt"])]
        base = next((q for q in here if q.get("is_baseline")), None)
        peer = next((q for q in here if q["kind"] == "peer" and q["layout"] == SORTED_ARRAY
                     and q["key_type"] == p["key_type"]), None)
        fastest = next((q for q in here if q.get("fastest")), None)
        for column, other in (("speedup", base), ("speedup_vs_sorted", peer)):
            if other is not None and other is not p and p.get(column) is not None:
                p[column + "_lo"], p[column + "_hi"] = _ratio_bounds(times(p), times(other))
        if fastest is not None and fastest is not p and p.get("vs_fastest") is not None:
            p["vs_fastest_lo"], p["vs_fastest_hi"] = _ratio_bounds(times(fastest), times(p))
