"""Draws the suite's plots from a results.json: ns per query against key count, and the
speed-up against the baseline. Run by tools/suite.py under /usr/bin/python3, the interpreter
that sees Debian's python3-matplotlib.

  /usr/bin/python3 tools/plot.py RESULTS_JSON OUT_DIR
"""

import json
import sys
from pathlib import Path

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    sys.exit(f"{sys.executable} cannot import matplotlib (install Debian's python3-matplotlib)")

BASELINE = "btree_find_int"


def series(points, field):
    """Program name -> sorted (key count, value) pairs of the points that have the field."""
    out = {}
    for p in points:
        if p.get("status") == "ok" and p.get("form") == "time" and p.get(field):
            out.setdefault(p["program"], []).append((p["value_cnt"], p[field]))
    return {name: sorted(xy) for name, xy in out.items()}


def style(name, i):
    # The baseline stands out; the layouts share a colour cycle and differ by marker.
    if name == BASELINE:
        return {"color": "black", "linewidth": 2.5, "marker": "o"}
    markers = "s^vD<>ph*Xd"
    return {"color": plt.cm.tab10(i % 10), "marker": markers[i % len(markers)], "linewidth": 1.5}


def title(doc, what):
    c = doc.get("context", {})
    g = c.get("grid", {})
    cpu = c.get("cpu_model", "")
    cores = c.get("usable_cpus") or c.get("num_cpus")
    return (f"{what}\n{g.get('query_cnt', '?')} queries, median of {g.get('repetitions', '?')} "
            f"runs; {cpu}, {cores} cores")


def draw(doc, field, ylabel, what, path, logy):
    lines = series(doc["benchmarks"], field)
    fig, ax = plt.subplots(figsize=(9, 5.5), dpi=100)
    for i, (name, xy) in enumerate(sorted(lines.items(), key=lambda kv: kv[0] != BASELINE)):
        xs, ys = zip(*xy)
        ax.plot(xs, ys, label=name, markersize=5, **style(name, i))
    ax.set_xscale("log")
    if logy:
        ax.set_yscale("log")
    if field == "speedup":
        ax.axhline(1.0, color="gray", linestyle="--", linewidth=1)
    ax.set_xlabel("keys in the tree (value_cnt)")
    ax.set_ylabel(ylabel)
    ax.set_title(title(doc, what), fontsize=10)
    ax.grid(True, which="major", alpha=0.4)
    ax.legend(fontsize=8, loc="center left", bbox_to_anchor=(1.01, 0.5))
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: plot.py RESULTS_JSON OUT_DIR")
    doc = json.loads(Path(argv[0]).read_text())
    out = Path(argv[1])
    out.mkdir(parents=True, exist_ok=True)
    made = []
    if series(doc["benchmarks"], "ns_per_query"):
        draw(doc, "ns_per_query", "ns per answered query (log)", "Search time per query",
             out / "ns_per_query.png", logy=True)
        made.append(out / "ns_per_query.png")
    if series(doc["benchmarks"], "speedup"):
        draw(doc, "speedup", f"speed-up against {BASELINE} (log)",
             f"Speed-up against {BASELINE} at the same key count", out / "speedup.png",
             logy=True)
        made.append(out / "speedup.png")
    if made:
        print("plots: " + ", ".join(str(p) for p in made))
    else:
        print("plots: nothing to plot (no timed point succeeded)")


if __name__ == "__main__":
    main(sys.argv[1:])
