"""The plots of the choice: memory against key count, and speed against memory at each key
count with the Pareto front."""

from suite import plots_style
from suite.choice import CORE_NS, decision_points, pareto_front, speed_metric
from suite.plots_style import (BELOW_LOAD, baseline_of, colour, corner, count_tick, label,
                               log_axis, plain_tick, program_order, save, style)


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
    names = sorted(set(peak) | set(own), key=lambda n: (order.index(n) if n in order else 999,
                                                        n))
    counts = {x for lines in (peak, own) for xy in lines.values() for x, *_ in xy}
    panels = [(peak, "peak resident memory of the whole program, MiB (log)"),
              (own, "the structure's own bytes per key (log)")]
    if len(counts) == 1:
        fig = _memory_bars(doc, names, panels, next(iter(counts)))
    else:
        fig = _memory_lines(doc, names, panels)
    fig.tight_layout(rect=BELOW_LOAD)
    corner(fig, doc)
    save(fig, path)
    return True


def _memory_bars(doc, names, panels, value_cnt):
    """The memory plot of a run with one key count: a bar per program in each panel."""
    order = program_order(doc)
    facts = {p["program"]: p for p in doc["benchmarks"]}
    baseline = baseline_of(doc)
    peak = panels[0][0]
    fig, axes = plots_style.plt.subplots(1, 2, figsize=(13, 0.8 + 0.3 * len(names)), dpi=100,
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
        log_axis(ax.xaxis, plain_tick)
        ax.set_xlabel(what)
        ax.grid(True, axis="x", which="major", alpha=0.4)
    axes[0].set_yticks(range(len(names)))
    axes[0].set_yticklabels([label(n, facts[n]) for n in names], fontsize=8)
    axes[0].invert_yaxis()
    fig.suptitle(f"Memory at {_keys_text(value_cnt)}: the whole program's peak "
                 f"(left) and the structure the search reads (right)", fontsize=10)
    return fig


def _memory_lines(doc, names, panels):
    """The memory plot of a run with several key counts: a line per program in each panel."""
    order = program_order(doc)
    facts = {p["program"]: p for p in doc["benchmarks"]}
    baseline = baseline_of(doc)
    fig, axes = plots_style.plt.subplots(1, 2, figsize=(15, 6.5), dpi=100)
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
        log_axis(ax.xaxis, count_tick)
        log_axis(ax.yaxis, plain_tick)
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
    return fig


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
    fig, ax = plots_style.plt.subplots(figsize=(11, 7), dpi=100)
    front = pareto_front([(c["name"], c["speed"], c["bytes_per_key"]) for c in chosen])
    _decision_points(ax, chosen, front, order, baseline)
    _decision_front(ax, [c for n in front for c in chosen if c["name"] == n])
    peak = any(c["from_peak"] for c in chosen)
    _decision_words(ax, doc, here, value_cnt, metric, peak)
    fig.tight_layout(rect=BELOW_LOAD)
    _place_labels(fig, ax, [
        (c["bytes_per_key"], c["speed"],
         c["name"] + (f" ({c['threads']} threads)" if (c["threads"] or 1) > 1 else ""),
         colour(c["name"], order, baseline)) for c in chosen])
    corner(fig, doc)
    save(fig, path)
    return True


def _decision_points(ax, chosen, front, order, baseline):
    """A point per program on log axes, with room for the labels around the outermost."""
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


def _decision_front(ax, on_front):
    # The front as a staircase from the smallest program to the fastest, on to the edges: what
    # lies above and to the right of it (shaded) is beaten on both by a program on it.
    right, top = ax.get_xlim()[1], ax.get_ylim()[1]
    xs = [c["bytes_per_key"] for c in on_front][::-1] + [right]
    ys = [c["speed"] for c in on_front][::-1]
    ys.append(ys[-1])
    ax.step([xs[0]] + xs, [top] + ys, where="post", color="gray", linewidth=1.5, alpha=0.8,
            zorder=1)
    ax.fill_between(xs, ys, top, step="post", color="gray", alpha=0.07, zorder=0)


def _decision_words(ax, doc, here, value_cnt, metric, peak):
    """The axes' ticks and labels, the title and the legend of a decision plot."""
    log_axis(ax.xaxis, plain_tick)
    log_axis(ax.yaxis, plain_tick)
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
                 + f"{', '.join(str(q) for q in sorted(queries))} queries, "
                 f"{plots_style.median_of(doc)}" + (f"; {cpu}" if cpu else ""),
                 fontsize=10)
    ax.grid(True, which="major", alpha=0.4)
    line = plots_style.plt.Line2D
    handles = [line([], [], color="gray", linewidth=1.5, label="Pareto front"),
               line([], [], marker="o", linestyle="", color="dimgray", label="layout"),
               line([], [], marker="s", linestyle="", color="dimgray", label="peer")]
    if peak:
        handles.append(line([], [], marker="o", linestyle="", markerfacecolor="none",
                            color="dimgray", label="bytes from the peak RSS"))
    ax.legend(handles=handles, fontsize=8, loc="upper right")
