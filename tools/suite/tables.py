"""The tables of a run, as aligned text and as Markdown."""

import math
import textwrap
from dataclasses import dataclass

from suite.choice import choice_line
from suite.common import MiB
from suite.explain import bound_cells, explain_notes
from suite.registry import SORTED_ARRAY


def _fmt(value, pattern, empty="-"):
    return empty if value is None else format(value, pattern)


def _si(value):
    if value is None:
        return "-"
    for factor, suffix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if value >= factor:
            return f"{value / factor:.2f}{suffix}"
    return f"{value:.0f}"


def _keys_label(n):
    exp = round(math.log10(n)) if n > 0 else None
    pretty = f"10^{exp}" if exp is not None and 10**exp == n else f"{n:,}"
    return f"{pretty} keys"


def align(rows, right):
    widths = [max(len(str(r[i])) for r in rows) for i in range(len(rows[0]))]
    out = []
    for r in rows:
        cells = [str(c).rjust(w) if i in right else str(c).ljust(w)
                 for i, (c, w) in enumerate(zip(r, widths))]
        out.append("  ".join(cells).rstrip())
    return out


def _report_value(p):
    if p["form"] == "count":
        return f"count {p['count']}"
    return (f"branching factor {p['branching_factor']}, tree height {p['tree_height']}, "
            f"average key count {p['average_key_count']:g}")


def _status(p):
    return "skipped" if p["status"] == "skipped" else p["status"].upper().replace("_", " ")


def _marks(p):
    return " ".join(word for word, on in (("verified", p.get("verified")),
                                          ("fastest", p.get("fastest")),
                                          ("imprecise", _imprecise(p))) if on)


# Why a point stopped short of the precision asked, in the notes under its table.
_SHORT = {"max_runs": "the most runs allowed (--max-runs)",
          "budget": "the time budget ran out (--max-time)"}


def _imprecise(p):
    return p.get("stopped_by") in _SHORT


def _half(p):
    """The "± x %" cell of a timed point: its median's interval, with * when its runs were
    too few to reach 95 %."""
    h = p.get("half_width")
    if h is None:
        return "-"
    short = p.get("ci_level") is not None and p["ci_level"] < 0.95
    return f"{h:.1%}" + ("*" if short else "")


def _pm(value, lo, hi):
    """ "±x%": an interval as its larger side's distance from the value, in per cent."""
    return f"±{max(hi / value - 1, 1 - lo / value):.0%}" if value else ""


def _ratio_pm(p, column):
    """A ratio with its interval."""
    value, lo, hi = p.get(column), p.get(column + "_lo"), p.get(column + "_hi")
    if value is None or lo is None or hi is None:
        return _ratio(value)
    return f"{value:.2f}x" + _pm(value, lo, hi)


def _build_pm(p):
    """Build ns per key with its median's interval."""
    value, lo, hi = (p.get("build_ns_per_key" + s) for s in ("", "_lo", "_hi"))
    if value is None or lo is None or hi is None:
        return _fmt(value, ".1f")
    return f"{value:.1f}" + _pm(value, lo, hi)


def _memory_cells(p):
    peak = p.get("peak_rss_bytes")
    per_key = p.get("bytes_per_key")
    if not peak and p.get("peak_rss_at_most"):
        return f"<{p['peak_rss_at_most'] / MiB:.1f}", "-"
    return (_fmt(peak / MiB if peak else None, ".1f"),
            "-" if per_key is None else (f"{per_key:.0f}" if per_key < 1e4 else _si(per_key)))


def _per_key(value):
    return "-" if value is None else (f"{value:.1f}" if value < 1e4 else _si(value))


def _by_machine_time(p):
    """The timed points that succeeded by their machine time per query (core-ns), then the
    rest in list order: the table's rows, best first."""
    ok = p["form"] == "time" and p["status"] == "ok" and p.get("core_ns_per_query")
    return (0, p["core_ns_per_query"]) if ok else (1, 0)


def _ratio(value):
    return "-" if value is None else f"{value:.2f}x"


# Columns of numbers, aligned right.
_NUMERIC = {"threads", "median ms", "ns/query", "spread", "vs fastest", "speed-up",
            "vs sorted", "peak MiB", "B/key", "core·ns/query", "build ns/key", "struct B/key",
            "bound ns", "vs bound", "±", "runs"}


@dataclass
class Table:
    header: list
    rows: list

    def right(self):
        return {i for i, h in enumerate(self.header) if h in _NUMERIC}


@dataclass
class Block:
    title: str
    tables: list
    notes: list


def _empty_ratios(here, sorted_column):
    """Why a ratio column is empty at one key count: its baseline did not run."""
    timed = [p for p in here if p["form"] == "time" and p["status"] == "ok"]
    if not timed:
        return []
    notes = []
    if not any(p.get("is_baseline") for p in timed):
        notes.append("speed-up: empty, the baseline did not run here (left out with "
                     "--no-baselines, not built, or skipped)")
    if sorted_column:
        have = {p["key_type"] for p in timed if p["kind"] == "peer"
                and p["layout"] == SORTED_ARRAY}
        for key in sorted({p["key_type"] for p in timed} - have):
            notes.append(f"vs sorted: empty for the {key} programs, no sorted-array peer with "
                         f"{key} keys ran here")
    return notes


def table_blocks(points, cores=None, verify=True):
    """The tables of a run, one block per key count (the timed programs, then the
    deterministic reports, then notes on the points), and the notes on the whole run."""
    blocks = []
    sorted_column = any(p["kind"] == "peer" and p["layout"] == SORTED_ARRAY for p in points)
    for n in sorted({p["value_cnt"] for p in points}):
        here = [p for p in points if p["value_cnt"] == n]
        queries = sorted({p["query_cnt"] for p in here})
        blocks.append(Block(f"{_keys_label(n)}, {', '.join(str(q) for q in queries)} queries",
                            _point_tables(here, sorted_column), _point_notes(here, sorted_column)))
    return blocks, _run_notes(points, cores, verify)


def _point_tables(here, sorted_column):
    """The timed programs' table and the deterministic reports' table of one key count, those
    that have rows."""
    timed = Table(["program", "kind", "layout", "source tree", "key type", "threads",
                   "median ms", "core·ns/query", "ns/query", "±", "runs", "spread", "vs fastest",
                   "speed-up"]
                  + (["vs sorted"] if sorted_column else [])
                  + ["build ns/key", "bound ns", "vs bound"]
                  + ["peak MiB", "B/key", "struct B/key", "marks"], [])
    other = Table(["program", "kind", "layout", "source tree", "key type", "threads",
                   "report", "peak MiB", "B/key", "struct B/key", "marks"], [])
    for p in sorted(here, key=_by_machine_time):
        head = [p["program"], p["kind"], p["layout"], p["source_tree"], p["key_type"],
                p["threads"]]
        ok = p["status"] == "ok"
        memory = list(_memory_cells(p)) + [_per_key(p.get("structure_bytes_per_key"))] \
            if ok else ["-", "-", "-"]
        if p["form"] == "time":
            cells = ([f"{p['median_ms']:.3f}", _fmt(p.get("core_ns_per_query"), ".1f"),
                      _fmt(p["ns_per_query"], ".1f"), _half(p),
                      _fmt(p["runs"], "d"), _fmt(p["spread"], ".2f"),
                      _ratio_pm(p, "vs_fastest"), _ratio_pm(p, "speedup")]
                     + ([_ratio_pm(p, "speedup_vs_sorted")] if sorted_column else [])
                     + [_build_pm(p)]
                     + list(bound_cells(p))
                     if ok else [_status(p)] + ["-"] * (10 + sorted_column))
            timed.rows.append(head + cells + memory + [_marks(p)])
        else:
            other.rows.append(head + [_report_value(p) if ok else _status(p)] + memory
                              + [_marks(p)])
    return [t for t in (timed, other) if t.rows]


def _point_notes(here, sorted_column):
    """The notes under one key count's tables: the choice, empty ratios, the explanations, the
    imprecise points and each point's own note."""
    notes = []
    line = choice_line(here)
    if line:
        notes.append(line)
    notes += _empty_ratios(here, sorted_column)
    notes += explain_notes(here)
    short = [p for p in here if p["status"] == "ok" and _imprecise(p)]
    for why in _SHORT:
        these = [p for p in short if p["stopped_by"] == why]
        if these:
            notes.append(f"imprecise, stopped when {_SHORT[why]}: " + ", ".join(
                f"{p['program']} ±{p['half_width']:.1%} after {p['runs']} runs"
                for p in these))
    for p in here:
        if p["note"]:
            what = "" if p["status"] == "ok" else _status(p) + ": "
            notes.append(f"{p['program']}: {what}{p['note']}")
    return notes


def _run_notes(points, cores, verify):
    """The notes on the whole run: what the marks and columns mean, and what it lacked."""
    notes = []
    if any(p["status"] == "ok" for p in points):
        notes.append("± = half the width of the median's 95 % confidence interval, over the "
                     "median (the ratios: from both points' runs); marks: verified = a run "
                     "checked every answer (SUITE_VERIFY=1); fastest = least ns/query at this "
                     "key count; imprecise = its interval stayed wider than the precision asked")
    if any(p["status"] == "ok" and p.get("ci_level") is not None and p["ci_level"] < 0.95
           for p in points):
        notes.append("* fewer counted runs than a 95 % interval needs (6): ± spans all of them, "
                     "at a lower confidence")
    if any(p.get("bound_ns") for p in points):
        notes.append("bound ns: the least ns/query this machine allows for the point's counted "
                     "instructions and misses (./suite machine, README); vs bound = ns/query / "
                     "bound, memory-bound unless marked c (its instructions set the bound)")
    if not verify:
        notes.append("not verified: the suite ran with --no-verify")
    if cores:
        over = sorted({(p["program"], p["threads"]) for p in points if p["threads"] > cores},
                      key=lambda pt: [p["program"] for p in points].index(pt[0]))
        if over:
            notes.append(f"more threads than the {cores} cores of this machine: "
                         + ", ".join(f"{name} ({threads})" for name, threads in over))
    return notes


# Left out of the tables on a terminal, so that they fit 120 columns: the program's facts go
# in one table above them, and the median, bytes per key, the bound, spread and runs stay in the
# files (and --wide).
WIDTH = 120
NARROW_DROPS = ("kind", "layout", "source tree", "key type", "threads", "median ms", "B/key",
                "bound ns", "spread", "runs")
FACTS = ["program", "kind", "layout", "source tree", "key type", "threads"]
# Then, while a table is still wider than the terminal, these go too, in this order (the files
# and --wide keep them).
NARROW_SPARES = ("spread", "vs fastest", "peak MiB", "speed-up", "build ns/key")


def _drop(blocks, names):
    for b in blocks:
        for t in b.tables:
            keep = [i for i, h in enumerate(t.header) if h not in names]
            t.header = [t.header[i] for i in keep]
            t.rows = [[r[i] for i in keep] for r in t.rows]


def _fit(blocks, width=WIDTH):
    """Drops the spare columns from every table, one at a time, until each fits width (with
    its two-space indent)."""
    def widest():
        return max((2 + len(line) for b in blocks for t in b.tables
                    for line in align([t.header] + t.rows, t.right())), default=0)

    for name in NARROW_SPARES:
        if widest() <= width:
            return
        _drop(blocks, {name})


def _narrow(blocks):
    """The blocks without the dropped columns, and one table of the programs' facts."""
    facts = {}
    for b in blocks:
        for t in b.tables:
            keep = [i for i, h in enumerate(t.header) if h not in NARROW_DROPS]
            for r in t.rows:
                facts.setdefault(r[0], [r[t.header.index(h)] for h in FACTS])
            t.header = [t.header[i] for i in keep]
            t.rows = [[r[i] for i in keep] for r in t.rows]
    _fit(blocks)
    return Block("programs", [Table(list(FACTS), list(facts.values()))], []) if facts else None


def tables(points, cores=None, verify=True, wide=True):
    """The tables as aligned text lines: every column (wide), or narrow enough for a
    terminal of 120 columns."""
    blocks, notes = table_blocks(points, cores, verify)
    if not wide:
        facts = _narrow(blocks)
        if facts:
            # In list order, as the points come, though the timed rows are ranked.
            first = {}
            for i, p in enumerate(points):
                first.setdefault(p["program"], i)
            facts.tables[0].rows.sort(key=lambda r: first.get(r[0], len(first)))
        blocks = ([facts] if facts else []) + blocks
        for b in blocks:
            b.notes = [ln for note in b.notes for ln in textwrap.wrap(
                note, WIDTH - 2, subsequent_indent="  ")]
        notes = [ln for note in notes for ln in textwrap.wrap(note, WIDTH,
                                                              subsequent_indent="  ")]
    lines = []
    for b in blocks:
        lines.append(b.title)
        for i, t in enumerate(b.tables):
            if i:
                lines.append("")
            lines.extend("  " + line for line in align([t.header] + t.rows, t.right()))
        if b.notes:
            lines.append("")
            lines.extend("  " + note for note in b.notes)
        lines.append("")
    lines.extend(notes)
    if notes:
        lines.append("")
    return lines


def _md_cell(value):
    return str(value).replace("|", "\\|") if value != "" else " "


def _counted(grid):
    """How many counted runs a point had: a fixed count, or a range until precise."""
    if grid.get("precision"):
        return (f"{grid.get('repetitions', '?')} to {grid.get('max_runs', '?')} runs until "
                f"±{grid['precision']:.1%}")
    return f"{grid.get('repetitions', '?')} runs"


def markdown(points, context, verify=True):
    """The tables as Markdown, for a review or a paper."""
    c = context
    g = c.get("grid", {})
    lines = ["# Search-tree suite results", "",
             f"{c.get('date', '?')}; {c.get('cpu_model', '?')}, {c.get('usable_cpus', '?')} "
             f"cores; {c.get('compiler_version') or c.get('compiler', '?')}; commit "
             f"{c.get('git_commit', '?')[:12]}{' (dirty)' if c.get('git_dirty') else ''}; "
             f"median of {_counted(g)} after {g.get('warmup', '?')} "
             f"warm-up; build order {g.get('build_order', '?')}; huge pages "
             f"{c.get('huge_pages', '?')}", ""]
    blocks, notes = table_blocks(points, c.get("usable_cpus"), verify)
    for b in blocks:
        lines += [f"## {b.title}", ""]
        for t in b.tables:
            right = t.right()
            lines.append("| " + " | ".join(t.header) + " |")
            lines.append("|" + "|".join("---:" if i in right else ":---"
                                        for i in range(len(t.header))) + "|")
            for r in t.rows:
                lines.append("| " + " | ".join(_md_cell(v) for v in r) + " |")
            lines.append("")
        if b.notes:
            lines += [f"- {_md_cell(note)}" for note in b.notes] + [""]
    if notes:
        lines += [f"- {note}" for note in notes] + [""]
    return "\n".join(lines)
