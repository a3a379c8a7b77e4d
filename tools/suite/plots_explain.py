"""The plots of an explanation: measured time beside this machine's lower bound, and the
counted costs per query."""

from suite import plots_style
from suite.plots_style import (baseline_of, count_tick, label, log_axis, plain_tick,
                               program_order, save, style, title)


def _by_program(points, field):
    out = {}
    for p in points:
        if p.get("status") == "ok" and p.get(field):
            out.setdefault(p["program"], []).append((p["value_cnt"], p[field]))
    return {name: sorted(xy) for name, xy in out.items()}


def draw_bound(doc, path):
    """Measured ns per query (solid, marked) and the lower bound (dashed, same colour)."""
    fig, ax = plots_style.plt.subplots(figsize=(10, 6), dpi=100)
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
    log_axis(ax.xaxis, count_tick)
    log_axis(ax.yaxis, plain_tick)
    ax.set_xlabel("keys in the tree (value_cnt)")
    ax.set_ylabel("ns per answered query (log)")
    ax.set_title(title(doc, "Measured time (solid) and this machine's lower bound (dashed)",
                       False).split("\n")[0] + "\nbound: counted misses x time per line at full "
                 "memory parallelism, or instructions at the best rate", fontsize=10)
    ax.grid(True, which="major", alpha=0.4)
    ax.legend(fontsize=8, loc="center left", bbox_to_anchor=(1.01, 0.5))
    fig.tight_layout()
    save(fig, path)


COST_PANELS = (("instructions", "instructions"), ("d1_misses", "first-level data misses"),
               ("ll_misses", "last-level misses"), ("mispredicts", "mispredicted branches"))


def draw_costs(doc, path):
    """A cost result: each figure per answered query against key count, one panel each."""
    fig, axes = plots_style.plt.subplots(2, 2, figsize=(13, 8), dpi=100)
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
        log_axis(ax.xaxis, count_tick)
        ax.set_title(f"{what} per query", fontsize=10)
        ax.grid(True, which="major", alpha=0.4)
    g = doc.get("context", {}).get("grid", {})
    fig.suptitle(f"Costs per answered query under callgrind, {g.get('query_cnt', '?')} queries "
                 "(programs with several threads: the whole team's)", fontsize=10)
    handles, labels = axes.flat[0].get_legend_handles_labels()
    fig.legend(handles, labels, fontsize=8, loc="center right")
    fig.tight_layout(rect=(0, 0, 0.8, 0.96))
    save(fig, path)
