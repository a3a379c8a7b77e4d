"""Two results side by side: per program and key count, the change and whether it is real."""

import statistics

from suite import intervals
from suite.reports import FIELDS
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


# A change is flagged only when the whole 95 % interval of new / old lies beyond this. Well
# below the few per cent a change should be seen at: a true change of exactly min_effect is
# flagged only about half the time, a 5 % one at 2 % nearly always once the points are
# within +-3 %, while two runs of the same binaries stay within noise.
MIN_EFFECT = 0.02


def _timed_row(k, x, y, o, n, v):
    """The row of a timed point: medians, the ratio new/old and its interval, and the
    verdict v (an intervals.Verdict)."""
    change = v.verdict if v.reached else f"{v.verdict} (too few runs)"
    if o["query_cnt"] != n["query_cnt"]:
        change += f" (queries {o['query_cnt']} -> {n['query_cnt']})"
    return (k[0], k[1], f"{statistics.median(x):.1f}", f"{statistics.median(y):.1f}",
            f"{v.estimate:.3f}", f"{v.lo:.3f}-{v.hi:.3f}", f"{len(x)}/{len(y)}", change)


def _reported_row(k, o, n):
    fields = FIELDS[o["form"]]
    ov = ", ".join(str(o.get(f)) for f in fields)
    nv = ", ".join(str(n.get(f)) for f in fields)
    return (k[0], k[1], ov, nv, "", "", "", "same" if ov == nv else "CHANGED")


def _head(old, new, min_effect):
    head = []
    for label, doc in (("OLD", old), ("NEW", new)):
        c = doc.get("context", {})
        head.append(f"{label}: {c.get('date', '?')}, commit {str(c.get('git_commit', '?'))[:12]}"
                    f"{' (dirty)' if c.get('git_dirty') else ''}, {c.get('cpu_model', '?')}, "
                    f"load {'/'.join(str(x) for x in c.get('load_avg', [])[:1]) or '?'}")
    edge = 1 + min_effect
    head.append(f"Timed programs: median ns per answered query; new/old: the ratio of the two "
                f"(the median of every new run over every old one, Hodges-Lehmann), with its "
                f"95 % interval from both sets of runs. SLOWER or FASTER only when the change "
                f"lies above {edge:.3g} or below {1 / edge:.3g} (--min-effect "
                f"{min_effect:.0%}) at 95 % for all the timed points together (Holm's test: "
                f"two runs of the same binaries flag any point at all at most once in twenty); "
                f"within noise otherwise. Other programs: their report values.")
    return head


def _together(verdicts, min_effect):
    """A line on how the timed points moved together: when two thirds or more moved the same
    way, and four times as many as the other way, the machine (its load, its neighbours) more
    likely changed between the runs than every program did."""
    if len(verdicts) < 4:
        return []
    ratios = sorted(v.estimate for v in verdicts.values())
    q = statistics.quantiles(ratios, n=4)
    slower = sum(r > 1 + min_effect for r in ratios)
    faster = sum(r < 1 / (1 + min_effect) for r in ratios)
    line = (f"all {len(ratios)} timed points: new/old has a median of {q[1]:.3f} (half of "
            f"them within {q[0]:.3f}-{q[2]:.3f}); {slower} moved up by more than "
            f"{min_effect:.0%}, {faster} down")
    most = max(slower, faster)
    if most >= 2 / 3 * len(ratios) and most >= 4 * min(slower, faster):
        line += ("; with most points moving one way, the machine itself (its load, its "
                 "neighbours) likely changed between the two runs, and a flag above may be its "
                 "doing rather than the program's")
    return [line]


def compare(old, new, min_effect=MIN_EFFECT):
    """Per program and key count: the ratio of the new to the old ns per answered query with
    its 95 % interval over the runs, flagged SLOWER or FASTER only when the change lies beyond
    min_effect (a fraction) for the family of all timed points (intervals.compare_family);
    deterministic reports are flagged when their values changed. Returns the lines."""
    def index(doc):
        return {(p["program"], p["value_cnt"]): p for p in doc["benchmarks"]
                if p.get("status") == "ok"}

    a, b = index(old), index(new)
    ta, tb = _run_times(old), _run_times(new)
    rows = [("program", "keys", "old ns", "new ns", "new/old", "95% interval", "runs",
             "change")]
    notes, weak = [], set()
    # In the order the runs listed their programs: the programs' list order.
    order = {}
    for doc in (new, old):
        for p in doc["benchmarks"]:
            order.setdefault(p["program"], len(order))
    keys = sorted(set(a) | set(b), key=lambda k: (k[1], order.get(k[0], len(order)), k[0]))
    timed = {k: (ta[k], tb[k]) for k in keys if k in a and k in b and a[k]["form"] == "time"
             and ta.get(k) and tb.get(k) and min(ta[k] + tb[k]) > 0}
    verdicts = intervals.compare_family(timed, min_effect)
    for k in keys:
        if k not in a or k not in b:
            notes.append(f"{k[0]} at {k[1]} keys: only in {'NEW' if k in b else 'OLD'}")
        elif a[k]["form"] != "time":
            rows.append(_reported_row(k, a[k], b[k]))
        elif k not in timed:
            notes.append(f"{k[0]} at {k[1]} keys: no counted runs to compare")
        else:
            row = _timed_row(k, *timed[k], a[k], b[k], verdicts[k])
            if "too few runs" in row[-1]:
                weak.add(tuple(len(t) for t in timed[k]))
            rows.append(row)
    for m, n in sorted(weak):
        notes.append(f"with {m} old and {n} new runs the ratio has no 95 % interval: nothing "
                     f"there can be flagged (run at least 4 against 4; the default runs "
                     f"reach 6 or more)")
    flagged = sum(v.verdict != intervals.WITHIN_NOISE for v in verdicts.values())
    notes.append(f"{flagged} of {len(timed)} timed point(s) flagged")
    notes += _together(verdicts, min_effect)
    return (_head(old, new, min_effect) + [""] + align(rows, right={1, 2, 3, 4, 5, 6})
            + [""] + notes)
