"""Two results side by side: per program and key count, the change and whether it is real."""

import statistics

from suite.reports import FIELDS
from suite.stats import mann_whitney, smallest_p
from suite.tables import align


def _run_times(doc):
    """(program, value_cnt) -> ns per answered query of every counted run of a point that
    succeeded."""
    answered = {(p["program"], p["value_cnt"]): p.get("answered") for p in doc["benchmarks"]
                if p.get("status") == "ok"}
    times = {}
    for r in doc.get("runs", []):
        k = (r.get("program"), r.get("value_cnt"))
        if r.get("status") == "ok" and not r.get("warmup") and r.get("ms") is not None \
                and answered.get(k):
            times.setdefault(k, []).append(r["ms"] * 1e6 / answered[k])
    return times


# Five runs against five can reach p = 0.0079 at best (every new run beyond every old one): a
# level of 0.01 flags only such clean separations, which runs of one distribution show less
# than once in a hundred, leaving room for the drift between two runs taken minutes apart.
ALPHA = 0.01
MIN_EFFECT = 0.05


def _timed_row(k, x, y, o, n, alpha, min_effect):
    """The row of a timed point: medians, ratio, its range, p, and the verdict."""
    ratio = statistics.median(y) / statistics.median(x)
    _, p = mann_whitney(y, x)
    if p < alpha and max(ratio, 1 / ratio) - 1 >= min_effect:
        change = "SLOWER" if ratio > 1 else "FASTER"
    elif p < alpha:
        change = f"below {min_effect:.0%}"
    else:
        change = "not significant"
    if o["query_cnt"] != n["query_cnt"]:
        change += f" (queries {o['query_cnt']} -> {n['query_cnt']})"
    return (k[0], k[1], f"{statistics.median(x):.1f}", f"{statistics.median(y):.1f}",
            f"{ratio:.3f}", f"{min(y) / max(x):.2f}-{max(y) / min(x):.2f}", f"{p:.4f}", change)


def _reported_row(k, o, n):
    fields = FIELDS[o["form"]]
    ov = ", ".join(str(o.get(f)) for f in fields)
    nv = ", ".join(str(n.get(f)) for f in fields)
    return (k[0], k[1], ov, nv, "", "", "", "same" if ov == nv else "CHANGED")


def _head(old, new, alpha, min_effect):
    head = []
    for label, doc in (("OLD", old), ("NEW", new)):
        c = doc.get("context", {})
        head.append(f"{label}: {c.get('date', '?')}, commit {str(c.get('git_commit', '?'))[:12]}"
                    f"{' (dirty)' if c.get('git_dirty') else ''}, {c.get('cpu_model', '?')}")
    head.append(f"Timed programs: median ns per answered query; range: the ratio of any new run "
                f"to any old run; p: Mann-Whitney U test over the runs. A change is flagged "
                f"when p < {alpha:g} and the medians differ by {min_effect:.0%} or more. "
                f"Other programs: their report values.")
    return head


def compare(old, new, alpha=ALPHA, min_effect=MIN_EFFECT):
    """Per program and key count: the ratio of the new to the old median ns per answered query,
    its range, and the Mann-Whitney p over the runs. A change is flagged SLOWER or FASTER only
    when it is significant (p < alpha) and at least min_effect; deterministic reports are
    flagged when their values changed. Returns the lines."""
    def index(doc):
        return {(p["program"], p["value_cnt"]): p for p in doc["benchmarks"]
                if p.get("status") == "ok"}

    a, b = index(old), index(new)
    ta, tb = _run_times(old), _run_times(new)
    rows = [("program", "keys", "old ns", "new ns", "new/old", "range", "p", "change")]
    notes, weak = [], set()
    # In the order the runs listed their programs: the programs' list order.
    order = {}
    for doc in (new, old):
        for p in doc["benchmarks"]:
            order.setdefault(p["program"], len(order))
    for k in sorted(set(a) | set(b), key=lambda k: (k[1], order.get(k[0], len(order)), k[0])):
        if k not in a or k not in b:
            notes.append(f"{k[0]} at {k[1]} keys: only in {'NEW' if k in b else 'OLD'}")
        elif a[k]["form"] != "time":
            rows.append(_reported_row(k, a[k], b[k]))
        elif not ta.get(k) or not tb.get(k) or not statistics.median(ta[k]) \
                or not statistics.median(tb[k]):
            notes.append(f"{k[0]} at {k[1]} keys: no counted runs to compare")
        else:
            x, y = ta[k], tb[k]
            if smallest_p(len(x), len(y)) >= alpha:
                weak.add((len(x), len(y)))
            rows.append(_timed_row(k, x, y, a[k], b[k], alpha, min_effect))
    for m, n in sorted(weak):
        notes.append(f"with {m} old and {n} new runs no p can fall below {alpha:g} (the "
                     f"least is {smallest_p(m, n):.4f}): nothing there can be flagged; run "
                     f"more --repetitions")
    return (_head(old, new, alpha, min_effect) + [""] + align(rows, right={1, 2, 3, 4, 5, 6})
            + ([""] + notes if notes else []))
