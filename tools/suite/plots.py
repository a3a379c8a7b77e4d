"""The plots of a result: ns per query against key count, the speed-up against the baseline,
and peak memory against key count. The runner's side (make_plots) runs under any python3 and
starts the drawing side (main) under /usr/bin/python3, the interpreter that sees Debian's
python3-matplotlib:

  /usr/bin/python3 -m suite.plots RESULTS_JSON OUT_DIR     (with tools/ on PYTHONPATH)
"""

import os
import subprocess
import sys
from pathlib import Path

from suite.choice import CORE_NS, decision_points, pareto_front, speed_metric
from suite.common import UsageError, error_line
from suite.files import load_results
from suite.registry import SORTED_ARRAY


# The runner's side


def plot_python():
    return os.environ.get("SUITE_PLOT_PYTHON", "/usr/bin/python3")


def has_matplotlib():
    py = plot_python()
    return os.access(py, os.X_OK) and subprocess.run(
        [py, "-c", "import matplotlib"], capture_output=True).returncode == 0


def make_plots(json_path, out_dir):
    """Draws the PNGs under the system interpreter, which is the one that sees Debian's
    matplotlib. Returns (ok, message)."""
    py = plot_python()
    if not os.access(py, os.X_OK):
        return False, f"plots not drawn: {py} does not exist (the plots need Debian's python3 " \
                      "with python3-matplotlib)"
    # The package's folder on the path: the drawing side below imports it by name.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(Path(__file__).resolve().parent.parent)]
        + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))
    try:
        proc = subprocess.run([py, "-m", "suite.plots", str(json_path), str(out_dir)],
                              capture_output=True, text=True, timeout=300, env=env)
    except (OSError, subprocess.SubprocessError) as e:
        return False, f"plots not drawn: {py} failed: {e}"
    if proc.returncode != 0:
        why = error_line(proc.stderr, proc.stdout) or f"exit status {proc.returncode}"
        return False, f"plots not drawn: {why}"
    return True, proc.stdout.strip()


# The drawing side, under /usr/bin/python3

# A line style per layout family; peers are dotted, the baseline is a thick black line.
FAMILY_STYLE = {"VBP": "-", "gather": "--", "seg": "-.", "FAST": (0, (5, 1, 1, 1, 1, 1))}
PEER_STYLE = ":"
MARKERS = "osD^v<>ph*Xd8P"
# Distinct, saturated colours, none pale: a program keeps its colour by its place in the
# program list, in every plot of every run from the same list.
PALETTE = ["#0050d0", "#d00000", "#008a00", "#ff8000", "#8a00d0", "#009a9a", "#d0009a",
           "#8a5a00", "#7a9a00", "#0090ff", "#ff3060", "#1a1aa0", "#b08000", "#00c060",
           "#a05a5a", "#6a3d9a", "#e05000", "#00607a", "#c060ff", "#4a6a00", "#ff60a0",
           "#3050ff", "#a00000", "#2e6b2e"]


def baseline_of(doc):
    return doc.get("context", {}).get("baseline") or "the baseline"


def style(name, facts, order, baseline):
    """A fixed look per program, the same in every run and plot: its colour and marker follow
    its place in the program list; facts is one of its points (kind, layout)."""
    if name == baseline:
        return {"color": "black", "linewidth": 2.5, "marker": "o", "linestyle": "-"}
    if name not in order:
        return {"color": "gray", "marker": "x", "linestyle": "-", "linewidth": 1}
    i = order.index(name)
    peer = facts.get("kind") == "peer"
    return {"color": colour(name, order, baseline), "marker": MARKERS[i % len(MARKERS)],
            "linewidth": 1.5,
            "linestyle": PEER_STYLE if peer else FAMILY_STYLE.get(facts.get("layout"), "-")}


def colour(name, order, baseline):
    """The program's own colour: black for the baseline, else by its place in the list."""
    if name == baseline:
        return "black"
    return PALETTE[order.index(name) % len(PALETTE)] if name in order else "gray"


def label(name, facts):
    """The legend's words for a program: its name, whether it is a peer, its key type and
    threads."""
    threads = facts.get("threads")
    what = [w for w in ("peer" if facts.get("kind") == "peer" else None, facts.get("key_type"),
                        f"{threads} thread{'s' if threads != 1 else ''}" if threads else None)
            if w]
    return f"{name} ({', '.join(what)})" if what else name


def load_text(doc):
    """The run's load, for a corner of each plot: timings under load are noisier and slower."""
    c = doc.get("context", {})
    before, after = c.get("load_avg") or [], c.get("load_avg_after") or []
    if not before:
        return ""
    cores = c.get("usable_cpus") or c.get("num_cpus")
    text = f"load {before[0]:.2f} before" + (f", {after[0]:.2f} after" if after else "")
    return text + (f" the run ({cores} cores)" if cores else " the run")


# The figure's area above the load line in its corner.
BELOW_LOAD = (0, 0.03, 1, 1)


def corner(fig, doc):
    text = load_text(doc)
    if text:
        fig.text(0.995, 0.005, text, ha="right", va="bottom", fontsize=8, color="dimgray")


def _import_matplotlib():
    global matplotlib, plt, FuncFormatter, LogLocator, NullFormatter
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        from matplotlib.ticker import FuncFormatter, LogLocator, NullFormatter
    except ImportError:
        sys.exit(f"{sys.executable} cannot import matplotlib (install Debian's "
                 "python3-matplotlib)")


def base_ranges(points, baseline):
    """The fastest and slowest ns per query of the points a speed-up divides by: per key count
    (and query count) the baseline's, and the sorted-array peer's of each key type."""
    ranges = {}
    for p in points:
        fast, slow = p.get("min_ns_per_query"), p.get("max_ns_per_query")
        if p.get("status") != "ok" or not fast or not slow:
            continue
        where = (p["value_cnt"], p.get("query_cnt"))
        if p["program"] == baseline:
            ranges[("speedup",) + where] = (fast, slow)
        if p.get("kind") == "peer" and p.get("layout") == SORTED_ARRAY:
            ranges[("speedup_vs_sorted", p.get("key_type")) + where] = (fast, slow)
    return ranges


def series(points, field, forms=("time",), baseline=None):
    """Program name -> sorted (key count, value, low, high) of the points that have the field;
    low and high bound the value's 95 % interval where the runs give one, or else the range of
    its runs; a speed-up's range then takes in both points' runs: the base's fastest over the
    program's slowest, to the base's slowest over its fastest."""
    bases = base_ranges(points, baseline) if field in ("speedup", "speedup_vs_sorted") else {}
    out = {}
    for p in points:
        value = p.get(field)
        if p.get("status") != "ok" or p.get("form") not in forms or not value:
            continue
        lo = hi = value
        slow, fast = p.get("max_ns_per_query"), p.get("min_ns_per_query")
        ns = p.get("ns_per_query")
        bounds = (p.get("ns_per_query_lo"), p.get("ns_per_query_hi")) \
            if field == "ns_per_query" else (p.get(field + "_lo"), p.get(field + "_hi"))
        if all(bounds):
            lo, hi = bounds  # the 95 % interval, where the runs give one
        elif field == "ns_per_query" and slow and fast:
            lo, hi = fast, slow
        elif field in ("speedup", "speedup_vs_sorted") and slow and fast and ns:
            where = (p["value_cnt"], p.get("query_cnt"))
            base = bases.get((field,) + where if field == "speedup"
                             else (field, p.get("key_type")) + where)
            if base:
                lo, hi = base[0] / slow, base[1] / fast
            else:
                # The program's slowest and fastest run against the baseline's median.
                lo, hi = value * ns / slow, value * ns / fast
        out.setdefault(p["program"], []).append((p["value_cnt"], value, lo, hi))
    return {name: sorted(xy) for name, xy in out.items()}


def _count(v, _pos=None):
    for factor, suffix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if v >= factor:
            return f"{v / factor:g}{suffix}"
    return f"{v:g}"


def _plain(v, _pos=None):
    return f"{v:g}"


def log_axis(axis, formatter):
    # Ticks at 1, 2 and 5 times each power of ten, written out (1k, 20, 0.5), not as 10^x.
    axis.set_major_locator(LogLocator(base=10, subs=(1.0, 2.0, 5.0)))
    axis.set_major_formatter(FuncFormatter(formatter))
    axis.set_minor_formatter(NullFormatter())


def title(doc, what, bars):
    c = doc.get("context", {})
    g = c.get("grid", {})
    cpu = c.get("cpu_model", "")
    cores = c.get("usable_cpus") or c.get("num_cpus")
    span = bars if isinstance(bars, str) else "fastest to slowest"
    runs = (f"median of {g.get('repetitions', '?')} runs (bars: {span})" if bars
            else "the largest of the runs that did not check their answers")
    return f"{what}\n{g.get('query_cnt', '?')} queries, {runs}; {cpu}, {cores} cores"


def draw(doc, lines, ylabel, what, path, hline=None, bars=True):
    fig, ax = plt.subplots(figsize=(10, 6), dpi=100)
    order = program_order(doc)
    facts = {p["program"]: p for p in doc["benchmarks"]}
    baseline = baseline_of(doc)
    for name in sorted(lines, key=lambda n: (n != baseline, order.index(n) if n in order
                                             else 99, n)):
        xs, ys, lo, hi = zip(*lines[name])
        errors = [[y - a for y, a in zip(ys, lo)], [b - y for y, b in zip(ys, hi)]]
        shown = any(e > 0 for side in errors for e in side)
        ax.errorbar(xs, ys, yerr=errors if shown else None, label=label(name, facts[name]),
                    markersize=5, capsize=3 if shown else 0, elinewidth=1,
                    **style(name, facts[name], order, baseline))
    ax.set_xscale("log")
    ax.set_yscale("log")
    log_axis(ax.xaxis, _count)
    log_axis(ax.yaxis, _plain)
    if hline:
        ax.axhline(hline, color="gray", linestyle="--", linewidth=1)
    ax.set_xlabel("keys in the tree (value_cnt)")
    ax.set_ylabel(ylabel)
    ax.set_title(title(doc, what, bars), fontsize=10)
    ax.grid(True, which="major", alpha=0.4)
    ax.legend(fontsize=8, loc="center left", bbox_to_anchor=(1.01, 0.5))
    fig.tight_layout(rect=BELOW_LOAD)
    corner(fig, doc)
    save(fig, path)


def save(fig, path):
    """Writes the figure and closes it."""
    # Drawn to a temporary name and renamed: a plot is there whole or not at all.
    tmp = path.with_name(f".{path.name}.{os.getpid()}.tmp")
    try:
        fig.savefig(tmp, format="png")
        os.replace(tmp, path)
    except OSError as e:
        try:
            tmp.unlink()
        except OSError:
            pass
        sys.exit(f"cannot write {path}: {e.strerror or e}")
    finally:
        plt.close(fig)


def memory_series(points):
    out = {}
    for p in points:
        if p.get("status") == "ok" and p.get("peak_rss_bytes"):
            v = p["peak_rss_bytes"] / 2**20
            out.setdefault(p["program"], []).append((p["value_cnt"], v, v, v))
    return {name: sorted(xy) for name, xy in out.items()}


def structure_series(points):
    """Program name -> sorted (key count, structure bytes per key) of the points that have it."""
    out = {}
    for p in points:
        v = p.get("structure_bytes_per_key")
        if p.get("status") == "ok" and v:
            out.setdefault(p["program"], []).append((p["value_cnt"], v, v, v))
    return {name: sorted(xy) for name, xy in out.items()}


def _keys_text(n):
    exp = len(str(n)) - 1
    return f"10^{exp} keys" if n == 10**exp else f"{n:,} keys"


def no_figure(point, peak):
    """Why a memory bar is missing: a peak below the runner's own size, or no facts."""
    bound = point.get("peak_rss_at_most")
    if peak and bound:
        return f"below {bound / 2**20:.0f} MiB, the runner's own size"
    return "no figure" if peak else "no figure: the program wrote no facts"


def draw_memory(doc, path):
    """Peak RSS of the whole program beside the structure's own bytes per key: lines against
    the key count with a marker on every measured point, or bars when the run has one key
    count. False when there is nothing to draw."""
    points = doc["benchmarks"]
    peak, own = memory_series(points), structure_series(points)
    if not peak and not own:
        return False
    order = program_order(doc)
    facts = {p["program"]: p for p in points}
    baseline = baseline_of(doc)
    names = sorted(set(peak) | set(own), key=lambda n: (order.index(n) if n in order else 999,
                                                        n))
    counts = {x for lines in (peak, own) for xy in lines.values() for x, *_ in xy}
    panels = [(peak, "peak resident memory of the whole program, MiB (log)"),
              (own, "the structure's own bytes per key (log)")]
    if len(counts) == 1:
        fig, axes = plt.subplots(1, 2, figsize=(13, 0.8 + 0.3 * len(names)), dpi=100,
                                 sharey=True)
        for ax, (lines, what) in zip(axes, panels):
            values = [lines[n][0][1] if n in lines else 0 for n in names]
            ax.barh(range(len(names)), values,
                    color=[colour(n, order, baseline) for n in names])
            for i, v in enumerate(values):
                if v:
                    ax.text(v, i, f" {v:.3g}" if v < 1000 else f" {v:,.0f}", va="center",
                            fontsize=7)
                else:  # at the left edge of the panel
                    ax.text(0.01, i, no_figure(facts[names[i]], lines is peak), va="center",
                            fontsize=7, color="dimgray", transform=ax.get_yaxis_transform())
            ax.set_xscale("log")
            log_axis(ax.xaxis, _plain)
            ax.set_xlabel(what)
            ax.grid(True, axis="x", which="major", alpha=0.4)
        axes[0].set_yticks(range(len(names)))
        axes[0].set_yticklabels([label(n, facts[n]) for n in names], fontsize=8)
        axes[0].invert_yaxis()
        fig.suptitle(f"Memory at {_keys_text(next(iter(counts)))}: the whole program's peak "
                     f"(left) and the structure the search reads (right)", fontsize=10)
    else:
        fig, axes = plt.subplots(1, 2, figsize=(15, 6.5), dpi=100)
        handles = {}
        for ax, (lines, what) in zip(axes, panels):
            for name in names:
                if name not in lines:
                    continue
                xs, ys, _, _ = zip(*lines[name])
                handles[name], = ax.plot(xs, ys, markersize=5,
                                         **style(name, facts[name], order, baseline),
                                         label=label(name, facts[name]))
            ax.set_xscale("log")
            ax.set_yscale("log")
            log_axis(ax.xaxis, _count)
            log_axis(ax.yaxis, _plain)
            ax.set_xlabel("keys in the tree (value_cnt)")
            ax.set_ylabel(what)
            ax.grid(True, which="major", alpha=0.4)
            if not lines:
                ax.text(0.5, 0.5, "no structure bytes: the programs wrote no facts file",
                        transform=ax.transAxes, ha="center")
        axes[1].legend([handles[n] for n in names], [label(n, facts[n]) for n in names],
                       fontsize=7, loc="center left", bbox_to_anchor=(1.01, 0.5))
        fig.suptitle("Memory: the whole program's peak (trees, layout, queries, results; the "
                     "largest of the runs that did not check their answers) and the structure "
                     "the search reads", fontsize=10)
    fig.tight_layout(rect=BELOW_LOAD)
    corner(fig, doc)
    save(fig, path)
    return True


# Where a point's label may go, tried in turn until it overlaps no other label or point:
# (x, y) offset in points and its alignment.
_LABEL_SPOTS = [(5, 3, "left", "bottom"), (5, -3, "left", "top"), (-5, 3, "right", "bottom"),
                (-5, -3, "right", "top"), (0, 8, "center", "bottom"), (0, -8, "center", "top"),
                (14, 12, "left", "bottom"), (14, -12, "left", "top"),
                (-14, 12, "right", "bottom"), (-14, -12, "right", "top"),
                (0, 22, "center", "bottom"), (0, -22, "center", "top")]


def _place_labels(fig, ax, items):
    """Labels beside the points (x, y, text, colour), each where it covers no other label and
    no other point; a line to its point when it had to move further off."""
    renderer = fig.canvas.get_renderer()
    frame = ax.get_window_extent(renderer)
    dots = [ax.transData.transform((x, y)) for x, y, _, _ in items]
    placed = []
    for i, (x, y, text, col) in enumerate(items):
        best = None
        for k, (dx, dy, ha, va) in enumerate(_LABEL_SPOTS):
            far = k >= 6
            note = ax.annotate(text, (x, y), xytext=(dx, dy), textcoords="offset points",
                               ha=ha, va=va, fontsize=7, color=col,
                               arrowprops={"arrowstyle": "-", "color": col, "lw": 0.5}
                               if far else None)
            box = note.get_window_extent(renderer).expanded(1.02, 1.1)
            clash = (any(box.overlaps(b) for b in placed)
                     or any(box.contains(*d) for j, d in enumerate(dots) if j != i)
                     or not (frame.contains(box.x0, box.y0) and frame.contains(box.x1, box.y1)))
            if not clash:
                best = (note, box)
                break
            note.remove()
        if best is None:
            dx, dy, ha, va = _LABEL_SPOTS[0]
            note = ax.annotate(text, (x, y), xytext=(dx, dy), textcoords="offset points",
                               ha=ha, va=va, fontsize=7, color=col)
            best = (note, note.get_window_extent(renderer))
        placed.append(best[1])


def draw_decision(doc, value_cnt, path):
    """Speed against memory at one key count: a labelled point per program (peers as squares,
    layouts as dots, hollow where the bytes come from the peak RSS), and the Pareto front, the
    programs that no other beats on both. False when no point has both figures."""
    here = [p for p in doc["benchmarks"] if p["value_cnt"] == value_cnt]
    chosen = decision_points(here)
    if not chosen:
        return False
    metric = speed_metric(here)
    order = program_order(doc)
    baseline = baseline_of(doc)
    fig, ax = plt.subplots(figsize=(11, 7), dpi=100)
    front = pareto_front([(c["name"], c["speed"], c["bytes_per_key"]) for c in chosen])
    on_front = [c for n in front for c in chosen if c["name"] == n]
    for c in chosen:
        col = colour(c["name"], order, baseline)
        ax.scatter([c["bytes_per_key"]], [c["speed"]], s=60 if c["name"] in front else 36,
                   marker="s" if c["kind"] == "peer" else "o", zorder=3,
                   facecolors="none" if c["from_peak"] else col, edgecolors=col,
                   linewidths=1.5)
    ax.set_xscale("log")
    ax.set_yscale("log")
    # Room for the labels around the outermost points.
    sizes = [c["bytes_per_key"] for c in chosen]
    speeds = [c["speed"] for c in chosen]
    ax.set_xlim(min(sizes) / 1.6, max(sizes) * 2.5)
    ax.set_ylim(min(speeds) / 1.4, max(speeds) * 1.4)
    # The front as a staircase from the smallest program to the fastest, on to the edges: what
    # lies above and to the right of it (shaded) is beaten on both by a program on it.
    right, top = ax.get_xlim()[1], ax.get_ylim()[1]
    xs = [c["bytes_per_key"] for c in on_front][::-1] + [right]
    ys = [c["speed"] for c in on_front][::-1]
    ys.append(ys[-1])
    ax.step([xs[0]] + xs, [top] + ys, where="post", color="gray", linewidth=1.5, alpha=0.8,
            zorder=1)
    ax.fill_between(xs, ys, top, step="post", color="gray", alpha=0.07, zorder=0)
    log_axis(ax.xaxis, _plain)
    log_axis(ax.yaxis, _plain)
    peak = any(c["from_peak"] for c in chosen)
    ax.set_xlabel("bytes per key of the structure the search reads"
                  + (" (hollow: of the peak RSS, no structure bytes)" if peak else "")
                  + " (log)")
    ax.set_ylabel(("core·ns" if metric == CORE_NS else "ns") + " per answered query (log)")
    c = doc.get("context", {})
    queries = {p.get("query_cnt") for p in here}
    cpu = c.get("cpu_model")
    ax.set_title(f"The choice at {_keys_text(value_cnt)}: lower is faster, further left is "
                 f"smaller; the programs on the front are the choices\n"
                 + ("core·ns = ns per query × min(threads, cores); " if metric == CORE_NS
                    else "")
                 + f"{', '.join(str(q) for q in sorted(queries))} queries, median of "
                 f"{c.get('grid', {}).get('repetitions', '?')} runs" + (f"; {cpu}" if cpu
                                                                         else ""),
                 fontsize=10)
    ax.grid(True, which="major", alpha=0.4)
    handles = [plt.Line2D([], [], color="gray", linewidth=1.5, label="Pareto front"),
               plt.Line2D([], [], marker="o", linestyle="", color="dimgray", label="layout"),
               plt.Line2D([], [], marker="s", linestyle="", color="dimgray", label="peer")]
    if peak:
        handles.append(plt.Line2D([], [], marker="o", linestyle="", markerfacecolor="none",
                                  color="dimgray", label="bytes from the peak RSS"))
    ax.legend(handles=handles, fontsize=8, loc="upper right")
    fig.tight_layout(rect=BELOW_LOAD)
    _place_labels(fig, ax, [
        (c["bytes_per_key"], c["speed"],
         c["name"] + (f" ({c['threads']} threads)" if (c["threads"] or 1) > 1 else ""),
         colour(c["name"], order, baseline)) for c in chosen])
    corner(fig, doc)
    save(fig, path)
    return True
def _save(fig, path):
    tmp = path.with_name(f".{path.name}.{os.getpid()}.tmp")
    try:
        fig.savefig(tmp, format="png")
        os.replace(tmp, path)
    except OSError as e:
        try:
            tmp.unlink()
        except OSError:
            pass
        sys.exit(f"cannot write {path}: {e.strerror or e}")
    finally:
        plt.close(fig)


def _by_program(points, field):
    out = {}
    for p in points:
        if p.get("status") == "ok" and p.get(field):
            out.setdefault(p["program"], []).append((p["value_cnt"], p[field]))
    return {name: sorted(xy) for name, xy in out.items()}


def draw_bound(doc, path):
    """Measured ns per query (solid, marked) and the lower bound (dashed, same colour)."""
    fig, ax = plt.subplots(figsize=(10, 6), dpi=100)
    order = program_order(doc)
    facts = {p["program"]: p for p in doc["benchmarks"]}
    baseline = baseline_of(doc)
    measured = _by_program(doc["benchmarks"], "ns_per_query")
    bounds = _by_program(doc["benchmarks"], "bound_ns")
    for name in sorted(bounds, key=lambda n: order.index(n) if n in order else 99):
        look = style(name, facts[name], order, baseline)
        xs, ys = zip(*measured.get(name, []))
        ax.plot(xs, ys, label=label(name, facts[name]), markersize=5,
                **{**look, "linestyle": "-"})
        bx, by = zip(*bounds[name])
        ax.plot(bx, by, color=look["color"], linestyle="--", linewidth=1)
    ax.set_xscale("log")
    ax.set_yscale("log")
    log_axis(ax.xaxis, _count)
    log_axis(ax.yaxis, _plain)
    ax.set_xlabel("keys in the tree (value_cnt)")
    ax.set_ylabel("ns per answered query (log)")
    ax.set_title(title(doc, "Measured time (solid) and this machine's lower bound (dashed)",
                       False).split("\n")[0] + "\nbound: counted misses x time per line at full "
                 "memory parallelism, or instructions at the best rate", fontsize=10)
    ax.grid(True, which="major", alpha=0.4)
    ax.legend(fontsize=8, loc="center left", bbox_to_anchor=(1.01, 0.5))
    fig.tight_layout()
    _save(fig, path)


COST_PANELS = (("instructions", "instructions"), ("d1_misses", "first-level data misses"),
               ("ll_misses", "last-level misses"), ("mispredicts", "mispredicted branches"))


def draw_costs(doc, path):
    """A cost result: each figure per answered query against key count, one panel each."""
    fig, axes = plt.subplots(2, 2, figsize=(13, 8), dpi=100)
    order = program_order(doc)
    facts = {p["program"]: p for p in doc["benchmarks"]}
    baseline = baseline_of(doc)
    for ax, (field, what) in zip(axes.flat, COST_PANELS):
        lines = _by_program(doc["benchmarks"], field)
        for name in sorted(lines, key=lambda n: order.index(n) if n in order else 99):
            xs, ys = zip(*lines[name])
            ax.plot(xs, ys, label=label(name, facts[name]), markersize=4,
                    **style(name, facts[name], order, baseline))
        ax.set_xscale("log")
        ax.set_yscale("log")
        log_axis(ax.xaxis, _count)
        ax.set_title(f"{what} per query", fontsize=10)
        ax.grid(True, which="major", alpha=0.4)
    g = doc.get("context", {}).get("grid", {})
    fig.suptitle(f"Costs per answered query under callgrind, {g.get('query_cnt', '?')} queries "
                 "(programs with several threads: the whole team's)", fontsize=10)
    handles, labels = axes.flat[0].get_legend_handles_labels()
    fig.legend(handles, labels, fontsize=8, loc="center right")
    fig.tight_layout(rect=(0, 0, 0.8, 0.96))
    _save(fig, path)


def program_order(doc):
    """Every program in list order, as the run saw them, so that colours stay put."""
    order = doc.get("context", {}).get("program_order")
    if isinstance(order, list):
        return order
    return list(dict.fromkeys(p["program"] for p in doc["benchmarks"]))


def main(argv):
    _import_matplotlib()
    if len(argv) != 2:
        sys.exit("usage: python3 -m suite.plots RESULTS_JSON OUT_DIR")
    try:
        doc = load_results(argv[0])
    except UsageError as e:
        sys.exit(str(e))
    points = doc["benchmarks"]
    out = Path(argv[1])
    try:
        out.mkdir(parents=True, exist_ok=True)
    except OSError as e:
        sys.exit(f"cannot make {out}: {e.strerror or e}")
    if doc.get("context", {}).get("result_kind") == "costs":
        draw_costs(doc, out / "costs.png")
        print(f"plots: {out / 'costs.png'}")
        return
    made = []
    lines = series(points, "ns_per_query")
    if lines:
        draw(doc, lines, "ns per answered query (log)", "Search time per query",
             out / "ns_per_query.png")
        made.append(out / "ns_per_query.png")
    lines = series(points, "speedup", baseline=doc.get("context", {}).get("baseline"))
    if lines:
        base = baseline_of(doc)
        draw(doc, lines, f"speed-up against {base} (log)",
             f"Speed-up against {base} at the same key count", out / "speedup.png",
             hline=1.0, bars="both programs' fastest to slowest")
        made.append(out / "speedup.png")
    if draw_memory(doc, out / "memory.png"):
        made.append(out / "memory.png")
    for n in sorted({p["value_cnt"] for p in points}):
        if draw_decision(doc, n, out / f"decision_{n}.png"):
            made.append(out / f"decision_{n}.png")
    if any(p.get("bound_ns") for p in points):
        draw_bound(doc, out / "bound.png")
        made.append(out / "bound.png")
    if made:
        print("plots: " + ", ".join(str(p) for p in made))
    else:
        print("plots: nothing to plot (no timed point succeeded)")


if __name__ == "__main__":
    main(sys.argv[1:])
