"""Two results side by side on what building cost: per program and key count, the source tree
plus the layout build per key, old against new."""

import statistics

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


def compare_build(old, new):
    """The lines of the build section: per program and key count in both results, the median
    build ns per key, new over old, and the range of any new run over any old one. Building is
    timed once per run and varies with the allocator and the page cache, so the medians are
    shown without a test; a range that straddles 1 is no change."""
    a, b = _build_ns_per_key(old), _build_ns_per_key(new)
    both = set(a) & set(b)
    head = ["", "Build time: the source tree plus the layout build, ns per key (median of the "
                "runs; range: the ratio of any new run to any old run)."]
    if not both:
        missing = "neither result" if not a and not b else ("the old result" if not a
                                                             else "the new result")
        return head + [f"  none to compare: {missing} has the programs' phase times (written "
                       f"by programs that take SUITE_FACTS_FILE)"]
    order = {}
    for doc in (new, old):
        for p in doc.get("benchmarks", []):
            order.setdefault(p.get("program"), len(order))
    rows = [("program", "keys", "old ns/key", "new ns/key", "new/old", "range")]
    for k in sorted(both, key=lambda k: (k[1], order.get(k[0], len(order)), k[0])):
        x, y = a[k], b[k]
        mx, my = statistics.median(x), statistics.median(y)
        ratio = f"{my / mx:.3f}" if mx else "-"
        spread = f"{min(y) / max(x):.2f}-{max(y) / min(x):.2f}" if min(x) > 0 else "-"
        rows.append((k[0], k[1], f"{mx:.1f}", f"{my:.1f}", ratio, spread))
    return head + align(rows, right={1, 2, 3, 4, 5})
