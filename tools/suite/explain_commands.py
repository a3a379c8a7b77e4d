"""./suite costs and ./suite machine: the deterministic costs per query, and the machine's limits."""

import datetime
import json
import signal
import sys
import time
from pathlib import Path

from suite import costs, machine
from suite.build import build_if_asked, ensure_valgrind, exit_status
from suite.cli import Parser, parse_count, parse_key_counts
from suite.common import REPO, UsageError, duration
from suite.files import WriteError, check_folder, write_atomic, write_csv
from suite.plots import make_plots
from suite.registry import Registry, default_bin_dir, known_names, match_programs


def probe_binary(bin_dir):
    """The machine probe beside the programs' bin folder: <build>/machine/machine_probe."""
    return machine.probe_path(Path(bin_dir).resolve().parent)


def machine_cache(bin_dir):
    return machine.default_cache_path(Path(bin_dir).resolve().parent)


def costs_parser():
    ap = Parser(prog="suite costs",
                description="Count each point's instructions, first- and last-level data misses "
                            "and mispredicted branches per query under callgrind (one run per "
                            "point, deterministic), with a fixed cache model.")
    ap.add_argument("programs", nargs="*", metavar="PROGRAM",
                    help="program names or globs (default: every built program)")
    ap.add_argument("--keys", help="key counts, comma separated; default "
                                   + ",".join(map(str, costs.DEFAULT_KEYS)))
    ap.add_argument("--queries", help=f"queries per run (default {costs.DEFAULT_QUERIES})")
    ap.add_argument("--build-order", type=int, default=0, choices=[0, 1],
                    help="insertion order of the B+ tree programs: 0 ascending, 1 shuffled")
    ap.add_argument("--timeout", type=float, default=costs.TIMEOUT_S,
                    help=f"seconds one run may take (default {costs.TIMEOUT_S:g})")
    ap.add_argument("--jobs", type=int, help="runs side by side (default: the usable cores)")
    ap.add_argument("--no-huge-pages", action="store_true",
                    help="run the layouts without huge pages (SUITE_HUGE_PAGES=0)")
    ap.add_argument("--bin", default=None, help="folder of the built programs")
    ap.add_argument("--out", help="output folder (default results/costs-<date>-<time>)")
    ap.add_argument("--no-plot", action="store_true", help="write no PNG file")
    ap.add_argument("--build", action="store_true",
                    help="build the programs first, and install valgrind (and matplotlib) if "
                         "needed (./suite costs does this unless SUITE_NO_BUILD=1)")
    return ap


def cmd_costs(argv, out=sys.stdout, err=sys.stderr):
    a = costs_parser().parse_args(argv)
    bin_dir = a.bin or default_bin_dir()
    try:
        keys, query_cnt = _costs_settings(a, bin_dir, err)
    except UsageError as e:
        print(f"suite: {e}", file=err)
        return 2
    status = build_if_asked(a, err)
    if exit_status(status) is not None:
        return exit_status(status)
    valgrind = _valgrind(a, err)
    if not valgrind:
        return 1
    registry = Registry(bin_dir)
    try:
        programs = _costs_programs(a, registry, bin_dir, err)
        if not programs:
            return 1
        started = datetime.datetime.now().astimezone()
        out_dir = Path(a.out) if a.out else \
            REPO / "results" / started.strftime("costs-%Y%m%d-%H%M%S")
        check_folder(out_dir, "results folder", make=True)
    except UsageError as e:
        print(f"suite: {e}", file=err)
        return 2
    huge = not a.no_huge_pages
    context = costs.cost_context(bin_dir, registry, programs, keys, query_cnt, a.build_order,
                                 huge, argv)
    figures = machine.read_cache(machine_cache(bin_dir))
    if figures:
        context["machine"] = figures
    print(f"suite: counting {len(programs)} program(s) under callgrind; keys "
          f"{', '.join(map(str, keys))}; {query_cnt} queries; one run per point, "
          f"{a.jobs or machine.available_cores()} side by side", file=err)
    cache = costs.CostCache(costs.cache_path(bin_dir))
    t0 = time.monotonic()
    try:
        points = costs.measure_grid(programs, bin_dir, keys, query_cnt, a.build_order, huge,
                                    cache, err, a.jobs, valgrind, a.timeout)
    except KeyboardInterrupt:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        print("\nsuite: interrupted; nothing written (the finished points are cached)", file=err)
        return 130
    wall = time.monotonic() - t0
    context["wall_s"] = round(wall, 1)
    return _costs_report(a, points, context, out_dir, wall, out, err)


def _costs_settings(a, bin_dir, err):
    """The key counts and the query count asked for, every option checked: UsageError if one
    is wrong."""
    keys = costs.DEFAULT_KEYS
    if a.keys is not None:
        keys, message = parse_key_counts(a.keys)
        if message:
            print(f"suite: {message}", file=err)
    query_cnt = parse_count(a.queries) if a.queries is not None else costs.DEFAULT_QUERIES
    if not 1 <= query_cnt <= 2**31 - 1:
        raise UsageError(f"--queries {a.queries}: 1 to {2**31 - 1}")
    if not 0 < a.timeout <= 86400:
        raise UsageError(f"--timeout must be above 0 and at most 86400 seconds: {a.timeout}")
    if a.jobs is not None and a.jobs < 1:
        raise UsageError("--jobs must be at least 1")
    names = known_names(bin_dir)
    if names:
        match_programs(a.programs, names)
    if a.out is not None:
        check_folder(a.out, "--out")
    return keys, query_cnt


def _valgrind(a, err):
    """Valgrind's path, installed first with --build; None, and says so, when it is missing."""
    if a.build:
        ensure_valgrind(err)
    valgrind = costs.valgrind_path()
    if not valgrind:
        print("suite: valgrind is not installed: the costs are counted under its callgrind tool "
              "(Debian: apt-get install --no-install-recommends valgrind; ./suite costs installs "
              "it when run as root)", file=err)
    return valgrind


def _costs_programs(a, registry, bin_dir, err):
    """The built programs asked for, saying which are left out; none, and why, when none is
    built."""
    chosen, _ = match_programs(a.programs, registry.names())
    programs = [p for p in (registry.program(n) for n in chosen) if p]
    left = [n for n in chosen if registry.program(n) is None]
    if left:
        print(f"suite: not built or no description, left out: {', '.join(left)}", file=err)
    if not programs:
        print(f"suite: no built program to count in {bin_dir} (./suite costs builds them)",
              file=err)
    return programs


def _costs_report(a, points, context, out_dir, wall, out, err):
    """The tables, the files and the plot of a cost run, and its exit status."""
    for line in costs.cost_tables(points):
        print(line, file=out)
    try:
        write_csv(out_dir / "costs.csv", costs.CostPoint.columns(), points)
        doc = {"context": context, "benchmarks": [p.as_dict() for p in points], "runs": []}
        write_atomic(out_dir / "results.json", json.dumps(doc, indent=1) + "\n")
    except WriteError as e:
        print(f"suite: {e}", file=err)
        return 1
    print(f"wrote {out_dir}/costs.csv and results.json (counting took {duration(wall)})",
          file=out)
    if not a.no_plot:
        ok, message = make_plots(out_dir / "results.json", out_dir)
        print(message if ok else f"suite: {message}", file=out if ok else err)
    failed = [p for p in points if p.status not in ("ok", "skipped")]
    if failed:
        print(f"suite: {len(failed)} point(s) failed:", file=err)
        for p in failed:
            print(f"  {p.program} at {p.value_cnt} keys: {p.note}", file=err)
    return 1 if failed or not any(p.status == "ok" for p in points) else 0


def cmd_machine(argv, out=sys.stdout, err=sys.stderr):
    ap = Parser(prog="suite machine",
                description="This machine's limits (memory time per line at each level, "
                            "dependent and independent; streaming bandwidth; instruction rate), "
                            "measured once and cached.")
    ap.add_argument("--remeasure", action="store_true", help="measure again, not from the cache")
    ap.add_argument("--check", action="store_true",
                    help="also check the bound model on the probe's own kernels (needs valgrind)")
    ap.add_argument("--json", action="store_true", help="the figures as JSON")
    ap.add_argument("--bin", default=None, help="folder of the built programs")
    ap.add_argument("--build", action="store_true", help="build the probe first")
    a = ap.parse_args(argv)
    bin_dir = a.bin or default_bin_dir()
    if build_if_asked(a, err, plots=False) in ("failed", "interrupted"):
        return 1
    try:
        figures = machine.load(probe_binary(bin_dir), machine_cache(bin_dir), a.remeasure,
                               log=lambda m: print(f"suite: {m}", file=err))
    except (RuntimeError, ValueError) as e:
        print(f"suite: {e}", file=err)
        return 1
    if a.json:
        print(json.dumps(figures), file=out)
    else:
        for line in machine.format_table(figures):
            print(line, file=out)
        print(f"(cached in {machine_cache(bin_dir)}; --remeasure measures again)", file=out)
    if a.check:
        if a.build:
            ensure_valgrind(err)
        try:
            _, rows = machine.model_check(probe_binary(bin_dir),
                                          log=lambda m: print(f"suite: {m}", file=err))
        except RuntimeError as e:
            print(f"suite: {e}", file=err)
            return 1
        for line in machine.format_check(rows):
            print(line, file=out)
        return 0 if all(r["holds"] for r in rows) else 1
    return 0
