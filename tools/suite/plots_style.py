"""The look shared by every plot: a fixed colour, marker and line per program, the axes, the
titles and the load line in the corner, and writing a figure out. Drawing side only: matplotlib
is imported by import_matplotlib, in the plotting process alone."""

import sys

from suite.files import WriteError, replace_atomic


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


def import_matplotlib():
    """Sets this module's matplotlib names (the plot modules reach pyplot as plots_style.plt).
    Called by the drawing side's main alone, so the runner never imports matplotlib."""
    global matplotlib, plt, FuncFormatter, LogLocator, NullFormatter
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        from matplotlib.ticker import FuncFormatter, LogLocator, NullFormatter
    except ImportError:
        sys.exit(f"{sys.executable} cannot import matplotlib (install Debian's "
                 "python3-matplotlib)")


def count_tick(v, _pos=None):
    for factor, suffix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if v >= factor:
            return f"{v / factor:g}{suffix}"
    return f"{v:g}"


def plain_tick(v, _pos=None):
    return f"{v:g}"


def log_axis(axis, formatter):
    # Ticks at 1, 2 and 5 times each power of ten, written out (1k, 20, 0.5), not as 10^x.
    axis.set_major_locator(LogLocator(base=10, subs=(1.0, 2.0, 5.0)))
    axis.set_major_formatter(FuncFormatter(formatter))
    axis.set_minor_formatter(NullFormatter())


def median_of(doc):
    """'median of 6-40 runs': the counted runs of the timed points, which a run that repeats
    points until they are sure gives each its own count."""
    runs = [p["runs"] for p in doc.get("benchmarks", []) if p.get("status") == "ok"
            and p.get("form") == "time" and isinstance(p.get("runs"), int)]
    if not runs:
        return f"median of {doc.get('context', {}).get('grid', {}).get('repetitions', '?')} runs"
    lo, hi = min(runs), max(runs)
    return f"median of {lo} runs" if lo == hi else f"median of {lo}-{hi} runs"


def bars_text(doc, what="median"):
    """What the error bars span: the 95 % interval, or all the runs where they are too few
    for one."""
    few = any(p.get("ci_level") is not None and p["ci_level"] < 0.95
              for p in doc.get("benchmarks", []) if p.get("status") == "ok")
    return f"95 % interval of the {what}" + (", or fastest to slowest where the runs are too "
                                            "few" if few else "")


def title(doc, what, bars):
    c = doc.get("context", {})
    g = c.get("grid", {})
    cpu = c.get("cpu_model", "")
    cores = c.get("usable_cpus") or c.get("num_cpus")
    span = bars if isinstance(bars, str) else bars_text(doc)
    runs = (f"{median_of(doc)} (bars: {span})" if bars
            else "the largest of the runs that did not check their answers")
    return f"{what}\n{g.get('query_cnt', '?')} queries, {runs}; {cpu}, {cores} cores"


def save(fig, path):
    """Writes the figure and closes it."""
    # Drawn to a temporary name and renamed: a plot is there whole or not at all.
    try:
        replace_atomic(path, lambda tmp: fig.savefig(tmp, format="png"))
    except WriteError as e:
        sys.exit(str(e))
    finally:
        plt.close(fig)


def program_order(doc):
    """Every program in list order, as the run saw them, so that colours stay put."""
    order = doc.get("context", {}).get("program_order")
    if isinstance(order, list):
        return order
    return list(dict.fromkeys(p["program"] for p in doc["benchmarks"]))
