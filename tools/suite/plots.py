"""The plots of a result: ns per query against key count and the speed-up against the baseline
here; memory and the choice at each key count in plots_choice, the bound and the costs in
plots_explain, the look they share in plots_style. The runner's side (make_plots) runs under
any python3 and starts the drawing side (main) under /usr/bin/python3, the interpreter that
sees Debian's python3-matplotlib:

  /usr/bin/python3 -m suite.plots RESULTS_JSON OUT_DIR     (with tools/ on PYTHONPATH)
"""

import os
import subprocess
import sys
from pathlib import Path

from suite import plots_style
from suite.common import UsageError, error_line
from suite.files import load_results
from suite.plots_choice import draw_decision, draw_memory
from suite.plots_explain import draw_bound, draw_costs
from suite.plots_style import (BELOW_LOAD, baseline_of, corner, count_tick, import_matplotlib,
                               label, log_axis, plain_tick, program_order, save, style, title)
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


# The drawing side, under /usr/bin/python3: the line plots here, the rest beside.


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
        own = (field == "speedup" and p["program"] == baseline) or (
            field == "speedup_vs_sorted" and p.get("kind") == "peer"
            and p.get("layout") == SORTED_ARRAY)
        if own:
            pass  # a point divided by itself: 1, with nothing uncertain about it
        elif all(bounds):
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


def draw(doc, lines, ylabel, what, path, hline=None, bars=True):
    fig, ax = plots_style.plt.subplots(figsize=(10, 6), dpi=100)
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
    log_axis(ax.xaxis, count_tick)
    log_axis(ax.yaxis, plain_tick)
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


def main(argv):
    import_matplotlib()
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
             hline=1.0, bars=plots_style.bars_text(doc, "ratio"))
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
