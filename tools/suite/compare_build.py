"""Two results side by side on what building cost: per program and key count, the source tree
plus the layout build per key, old against new, judged as the search times are."""

import statistics

from suite import intervals
from suite.aggregate import build_seconds
from suite.tables import align


def _build_ns_per_key(doc):
    """(program, value_cnt) -> build ns per key of every counted run that wrote its phases
    (every run, where no counted one did)."""
    counted, every = {}, {}
    for r in doc.get("runs", []):
        n, seconds = r.get("value_cnt"), build_seconds(r)
        if r.get("status") != "ok" or seconds is None or not n:
            continue
        k = (r.get("program"), n)
        every.setdefault(k, []).append(seconds * 1e9 / n)
        if not r.get("warmup"):
            counted.setdefault(k, []).append(seconds * 1e9 / n)
    return {k: counted.get(k) or v for k, v in every.items()}


def compare_build(old, new, min_effect=0.02):
    """The lines of the build section: per program and key count in both results, the median
    build ns per key, new over old with its 95 % interval, and the verdict, judged as compare
    judges the search times: for all the points together (intervals.compare_family)."""
    a, b = _build_ns_per_key(old), _build_ns_per_key(new)
    both = set(a) & set(b)
    head = ["", "Build time: the source tree plus the layout build, ns per key (median of the "
                "runs), new/old with its 95 % interval and verdict as for the search times."]
    if not both:
        missing = "neither result" if not a and not b else ("the old result" if not a
                                                             else "the new result")
        return head + [f"  none to compare: {missing} has the programs' phase times (written "
                       f"by programs that take SUITE_FACTS_FILE)"]
    order = {}
    for doc in (new, old):
        for p in doc.get("benchmarks", []):
            order.setdefault(p.get("program"), len(order))
    keys = sorted(both, key=lambda k: (k[1], order.get(k[0], len(order)), k[0]))
    # A build too quick for the clock to see has no ratio to take.
    judged = {k: (a[k], b[k]) for k in keys if min(a[k] + b[k]) > 0}
    verdicts = intervals.compare_family(judged, min_effect)
    rows = [("program", "keys", "old ns/key", "new ns/key", "new/old", "95% interval", "runs",
             "change")]
    for k in keys:
        x, y = a[k], b[k]
        cells = [k[0], k[1], f"{statistics.median(x):.1f}", f"{statistics.median(y):.1f}"]
        v = verdicts.get(k)
        if v is None:
            cells += ["-", "-", f"{len(x)}/{len(y)}", "-"]
        else:
            change = v.verdict if v.reached else f"{v.verdict} (too few runs)"
            cells += [f"{v.estimate:.3f}", f"{v.lo:.3f}-{v.hi:.3f}", f"{len(x)}/{len(y)}",
                      change]
        rows.append(tuple(cells))
    flagged = sum(v.verdict != intervals.WITHIN_NOISE for v in verdicts.values())
    return head + align(rows, right={1, 2, 3, 4, 5, 6}) + [
        "", f"{flagged} of {len(verdicts)} build(s) flagged"]
