"""What explains a timed point: its lower bound from its deterministic costs and the machine's
limits (bound.py), and its page faults and huge-page share from its runs.

A timed run needs costs for its bounds. Counting them under callgrind is slow (the programs
build their trees at valgrind's pace), so they are cached per binary identity and point
(costs.CostCache): a timed point takes the costs of `./suite costs` at its own query count when
there are any, else those of another query count, else they are counted after the timed runs,
at BOUND_QUERIES queries, and cached for the next run of the same binaries."""

import concurrent.futures
import statistics
from pathlib import Path

from suite import bound, costs, machine

# Queries of the cost runs a timed run starts for its bounds (fewer when the run has fewer): those
# of ./suite costs by default, so that either fills the cache for the other. The default grid
# takes a few minutes on 2 cores the first time (valgrind runs the builds too, to leave the
# simulated caches as a timed run's builds leave the real ones), nothing after. The misses of
# the lines the search touches first are a larger part than in a run of 10^6 queries, which
# raises the memory term a little at the largest key counts; fewer queries would raise it more.
BOUND_QUERIES = 10**5
# The probe's level whose time per line a first-level miss that hits callgrind's last level costs.
# Callgrind simulates two levels, so it cannot tell whether such a miss would hit this machine's
# L2: the floor assumes it might. (Charged at the LLC's time, the top levels of a tree of a few
# MiB, which sit in the L2, made a bound above the measured time: 47 ns against 26 ns for the
# static B+ tree at 10^6 keys.)
MID_LEVEL = "L2"
# Below this share of its layout arrays on huge pages, a point whose policy asked for them says so.
HUGE_SHARE_NOTE = 0.5


def add_counters(point, runs):
    """The page faults per 1000 queries (median over the runs that did not check their answers)
    and the share of the layout's arrays on huge pages (the least of those runs)."""
    ok = [r for r in runs if r.get("status") == "ok"]
    plain = [r for r in ok if not r.get("verify")] or ok
    for field, name in (("minor_faults_per_1k_queries", "minor_faults"),
                        ("major_faults_per_1k_queries", "major_faults")):
        values = [r[name] * 1000 / r["query_cnt"] for r in plain
                  if r.get(name) is not None and r.get("query_cnt")]
        point[field] = round(statistics.median(values), 3) if values else None
    shares = [r["huge_page_share"] for r in plain if r.get("huge_page_share") is not None]
    point["huge_page_share"] = round(min(shares), 4) if shares else None
    sizes = [r["layout_array_bytes"] for r in plain if r.get("layout_array_bytes") is not None]
    point["layout_array_bytes"] = max(sizes) if sizes else None


def _costs_for(points, progs, bin_dir, query_cnt, build_order, huge, cache):
    """Point -> (costs, their query count) from the cache, and the points that have none."""
    found, missing = {}, []
    for p in points:
        binary = Path(bin_dir) / p["program"]
        # Costs of far fewer queries than these would count more cold misses: counted anew.
        c, q = cache.get(binary, p["value_cnt"], query_cnt, build_order, huge, any_queries=True,
                         at_least=min(BOUND_QUERIES, query_cnt))
        if c:
            found[id(p)] = (c, q)
        else:
            missing.append(p)
    return found, missing


def _count_missing(missing, progs, bin_dir, query_cnt, build_order, huge, cache, err,
                   valgrind):
    """Counts the costs of the points that have none in the cache, at BOUND_QUERIES queries, two
    (the usable cores) side by side. Returns point id -> (costs, queries) and id -> why not."""
    found, why = {}, {}
    workers = machine.available_cores()
    progress = costs.CostProgress(len(missing), workers, err)
    progress.plan([p["value_cnt"] for p in missing])

    def one(p):
        prog = progs[p["program"]]
        queries = max(min(BOUND_QUERIES, query_cnt), prog.batch)
        status, c, error, wall = costs.run_counted(Path(bin_dir) / prog.name, prog,
                                                   p["value_cnt"], queries, build_order, huge,
                                                   valgrind)
        cp = costs.CostPoint(name="", program=prog.name, kind="", layout="", source_tree="",
                             key_type="", threads=prog.threads, form=prog.form,
                             value_cnt=p["value_cnt"], query_cnt=queries,
                             answered=prog.answered(queries), build_order=build_order,
                             status=status, wall_s=wall, note=error)
        if c:
            for k in costs.FIGURES:
                cp[k] = c[k]
            cache.put(Path(bin_dir) / prog.name, p["value_cnt"], queries, build_order, huge, c)
            found[id(p)] = (c, queries)
        else:
            why[id(p)] = f"its cost run failed: {error}"
        return cp

    pool = concurrent.futures.ThreadPoolExecutor(max_workers=workers)
    futures = []
    try:
        futures += [pool.submit(one, p) for p in missing]
        for f in concurrent.futures.as_completed(futures):
            progress.finished(f.result())
    except KeyboardInterrupt:
        for f in futures:
            f.cancel()
        costs.stop_all()
        raise
    finally:
        pool.shutdown(wait=True)
    return found, why


def add_bounds(points, programs, bin_dir, query_cnt, build_order, huge, context, err,
               count=True, runs=()):
    """Sets each timed point's bound_ns, vs_bound and bound_limit (or bound_note, why not), with
    the costs per query they came from, and puts the machine's figures and the model in the
    context. count=False: no callgrind runs, only cached costs."""
    timed = [p for p in points if p["form"] == "time" and p["status"] == "ok"
             and p.get("ns_per_query")]
    if not timed:
        return
    progs = {p.name: p for p in programs}
    figures, no_figures = _machine_figures(bin_dir, err)
    cores = machine.available_cores()
    context["machine"] = figures
    context["bound"] = _bound_context(cores, query_cnt, count)
    cache = costs.CostCache(costs.cache_path(bin_dir))
    found, missing = _costs_for(timed, progs, bin_dir, query_cnt, build_order, huge, cache)
    why = {}
    valgrind = costs.valgrind_path()
    if missing and count and valgrind and figures:
        print(f"suite: counting the costs of {len(missing)} point(s) under callgrind for their "
              f"bounds ({min(BOUND_QUERIES, query_cnt)} queries each; cached for later runs of these binaries; "
              f"--no-bound skips this)", file=err)
        more, why = _count_missing(missing, progs, bin_dir, query_cnt, build_order, huge, cache,
                                   err, valgrind)
        found.update(more)
    for p in timed:
        got = found.get(id(p))
        if got is not None:
            _set_costs(p, *got)
        if no_figures:
            p["bound_note"] = no_figures
        elif got is None:
            p["bound_note"] = why.get(id(p)) or (
                "no costs: valgrind is not installed" if not valgrind
                else "no costs counted (--no-bound)" if not count else "no costs")
        else:
            _set_bound(p, got[0], figures, cores)


def _set_costs(p, c, q):
    """The costs per query a point's bound comes from, and the query count they were counted at."""
    p["bound_costs_query_cnt"] = q
    p["instructions_per_query"] = c["instructions"]
    p["d1_misses_per_query"] = c["d1_misses"]
    p["ll_misses_per_query"] = c["ll_misses"]


def _set_bound(p, c, figures, cores):
    """The point's bound from its costs and the machine's figures, and how far above it the
    point is."""
    b = bound.lower_bound(c, figures, p["threads"], cores, access="fastest",
                          mid_level=MID_LEVEL)
    p["bound_ns"] = round(b["bound_ns"], 3)
    p["bound_limit"] = b["limit"]
    p["vs_bound"] = round(p["ns_per_query"] / b["bound_ns"], 3) if b["bound_ns"] else None


def _machine_figures(bin_dir, err):
    """The machine's figures from its probe (measured once, then cached), or None and why not."""
    probe = machine.probe_path(Path(bin_dir).resolve().parent)
    cache_file = machine.default_cache_path(Path(bin_dir).resolve().parent)
    try:
        return machine.load(probe, cache_file,
                            log=lambda m: print(f"suite: {m}", file=err)), ""
    except (RuntimeError, ValueError) as e:
        return None, f"no machine figures ({e})"


def _bound_context(cores, query_cnt, count):
    """The model of the bounds, for the results' context."""
    return {
        "model": "max(memory, compute) / min(threads, cores); memory = (D1 misses - LL misses) x "
                 "L2 ns per line + LL misses x DRAM ns per line (independent loads, with or without "
                 "software prefetch, the faster); compute = "
                 "instructions x ns per instruction",
        "cores": cores, "cache_model": {k: list(v) for k, v in bound.CACHE_MODEL.items()},
        "counted_queries": min(BOUND_QUERIES, query_cnt) if count else None,
        "second_level": f"first-level misses that hit callgrind's last level are charged at the "
                        f"{MID_LEVEL} time per line",
        "costs": "cached per binary (size, modification time) and point; ./suite costs at the "
                 "run's query count first, else counted at counted_queries"}


def bound_cells(p):
    """The table's "bound ns" and "vs bound" cells: the figures, or a word for why there is none."""
    if p.get("bound_ns"):
        return f"{p['bound_ns']:.1f}", (f"{p['vs_bound']:.1f}x" + ("" if p.get("bound_limit") ==
                                                                   "memory" else " c"))
    note = p.get("bound_note") or ""
    word = ("no-probe" if note.startswith("no machine") else "no-costs" if note else "-")
    return "-", word


def explain_notes(here, _policy=None):
    """The block's notes on the points that have no bound, and why."""
    notes = []
    missing = [p for p in here if p["form"] == "time" and p["status"] == "ok"
               and not p.get("bound_ns") and p.get("bound_note")]
    for note in sorted({p["bound_note"] for p in missing}):
        names = ", ".join(p["program"] for p in missing if p["bound_note"] == note)
        notes.append(f"no bound for {names}: {note}")
    below = [p for p in here if p.get("vs_bound") is not None and p["vs_bound"] < 1]
    if below:
        notes.append(f"below the bound: {', '.join(p['program'] for p in below)}: the bound is no "
                     f"floor there: the counted search (over "
                     f"{below[0].get('bound_costs_query_cnt')} queries, in callgrind's 32 MiB last "
                     f"level) missed more, or the probe's best time per instruction was slower, "
                     f"than the timed search's {below[0]['query_cnt']} queries on this machine's "
                     f"caches and core")
    return notes


def note_huge_pages(points):
    """A point whose layout arrays mostly missed the huge pages its policy asked for says so in
    its note (the runs ran with SUITE_HUGE_PAGES on)."""
    for p in points:
        share = p.get("huge_page_share")
        if p["status"] == "ok" and share is not None and share < HUGE_SHARE_NOTE:
            what = (f"huge pages asked for, but only {share:.0%} of its "
                    f"{(p.get('layout_array_bytes') or 0) / 2**20:.0f} MiB of layout arrays "
                    f"were on huge pages")
            p["note"] = f"{p['note']}; {what}" if p["note"] else what
