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

from suite.common import UsageError, error_line
from suite.files import load_results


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
    return {"color": plt.cm.tab20(i % 20), "marker": MARKERS[i % len(MARKERS)],
            "linewidth": 1.5,
            "linestyle": PEER_STYLE if peer else FAMILY_STYLE.get(facts.get("layout"), "-")}


def label(name, facts):
    return f"{name} (peer)" if facts.get("kind") == "peer" else name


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


def series(points, field, forms=("time",)):
    """Program name -> sorted (key count, value, low, high) of the points that have the field;
    low and high bound the value's 95 % interval, or else the range of its runs, where the
    runs give one."""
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
    runs = (f"median of {g.get('repetitions', '?')} runs (bars: fastest to slowest)" if bars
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
    fig.tight_layout()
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
    made = []
    lines = series(points, "ns_per_query")
    if lines:
        draw(doc, lines, "ns per answered query (log)", "Search time per query",
             out / "ns_per_query.png")
        made.append(out / "ns_per_query.png")
    lines = series(points, "speedup")
    if lines:
        base = baseline_of(doc)
        draw(doc, lines, f"speed-up against {base} (log)",
             f"Speed-up against {base} at the same key count", out / "speedup.png",
             hline=1.0)
        made.append(out / "speedup.png")
    lines = memory_series(points)
    if lines:
        draw(doc, lines, "peak resident memory, MiB (log)",
             "Peak memory of the whole program (trees, layout, queries, results)",
             out / "memory.png", bars=False)
        made.append(out / "memory.png")
    if made:
        print("plots: " + ", ".join(str(p) for p in made))
    else:
        print("plots: nothing to plot (no timed point succeeded)")


if __name__ == "__main__":
    main(sys.argv[1:])
