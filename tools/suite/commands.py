"""The runner's commands: run (the default), compare, plot and list."""

import datetime
import json
import sys
from pathlib import Path

from suite.build import build_if_asked, exit_status
from suite.campaign import Campaign
from suite.cli import Parser, check_args, run_parser
from suite.common import UsageError
from suite.compare import MIN_EFFECT, compare
from suite.compare_build import compare_build
from suite.costs import KIND as COSTS, compare_costs, result_kind
from suite.explain_commands import cmd_costs, cmd_machine
from suite.files import WriteError, check_folder, load_results
from suite.plots import make_plots
from suite.registry import Registry, default_bin_dir, known_names, match_programs
from suite.tables import align


def _choose(a, registry, err):
    """The built programs asked for, with the baselines the speed-up columns need (unless
    --no-baselines); those left out, as (name, named exactly, why); and the names asked for."""
    chosen, named = match_programs(a.programs, registry.names())
    programs, missing = [], []
    asked = set(chosen)
    for name in chosen:
        p = registry.program(name)
        if p:
            programs.append(p)
        else:
            missing.append((name, name in named, registry.problems[name]))
    if programs and not a.no_baselines:
        keys = sorted({p.key for p in programs if p.form == "time"})
        extras = [(registry.baseline(), "the baseline of the speed-ups")] + [
            (registry.sorted_peer(k), "the baseline of the 'vs sorted' speed-ups") for k in keys]
        for extra, why in extras:
            if extra and extra not in programs:
                programs.append(extra)
                print(f"suite: adding {extra.name} as {why}", file=err)
    programs.sort(key=lambda p: registry.order_of(p.name))
    for what, which in (("not built", True), ("no description", False)):
        left = [n for n, _, why in missing if why.startswith("not built") == which]
        if left:
            print(f"suite: {what}, left out: {', '.join(left)}", file=err)
    return programs, missing, asked


def cmd_run(argv, out=sys.stdout, err=sys.stderr):
    """Check the options; build; choose the programs; plan the grid; run it in shuffled rounds
    a key count at a time; write the tables, the files and the plots; say what failed."""
    a = run_parser().parse_args(argv)
    bin_dir = a.bin or default_bin_dir()
    try:
        settings = check_args(a, err, known_names(bin_dir))
    except UsageError as e:
        print(f"suite: {e}", file=err)
        return 2
    build_status = build_if_asked(a, err)
    if exit_status(build_status) is not None:
        return exit_status(build_status)
    registry = Registry(bin_dir)
    try:
        programs, missing, asked = _choose(a, registry, err)
    except UsageError as e:
        print(f"suite: {e}", file=err)
        return 2
    if not programs:
        print(f"suite: no built program to run in {bin_dir} (./suite builds them)", file=err)
        for name, named, why in missing:
            if named:
                print(f"  {name}: {why}", file=err)
        return 1
    a.argv = argv
    started = datetime.datetime.now().astimezone()
    run = Campaign(a, settings, registry, programs, missing, asked, started, err)
    try:
        # Before the first run, not after the last.
        check_folder(run.out_dir, "results folder", make=True)
    except UsageError as e:
        print(f"suite: {e}", file=err)
        return 2
    run.announce()
    run.measure()
    run.bounds()
    try:
        json_path = run.write(out)
    except WriteError as e:
        print(f"suite: {e}", file=err)
        return 1
    if json_path is None:
        return 130
    run.plot(json_path, out)
    return run.verdict(build_status, asked)


def cmd_compare(argv, out=sys.stdout, err=sys.stderr):
    ap = Parser(prog="suite compare",
                                 description="Compare two result files (or their folders).")
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--min-effect", type=float, default=MIN_EFFECT * 100, metavar="PERCENT",
                    help=f"flag a change only when the whole 95 %% interval of new/old lies "
                         f"beyond this, in %% (default {MIN_EFFECT * 100:g})")
    a = ap.parse_args(argv)
    try:
        if not 0 <= a.min_effect <= 1000:  # also refuses nan
            raise UsageError("--min-effect must lie between 0 and 1000 (percent)")
        old, new = load_results(a.old), load_results(a.new)
        kinds = {result_kind(old), result_kind(new)}
        if len(kinds) > 1:
            raise UsageError("cannot compare a cost result (./suite costs) with a timed one")
    except UsageError as e:
        print(f"suite: {e}", file=err)
        return 2
    if kinds == {COSTS}:
        for line in compare_costs(old, new):
            print(line, file=out)
        return 0
    for line in compare(old, new, a.min_effect / 100) + compare_build(old, new, a.min_effect / 100):
        print(line, file=out)
    return 0


def cmd_plot(argv, out=sys.stdout, err=sys.stderr):
    ap = Parser(prog="suite plot", description="Redraw the plots of a result.")
    ap.add_argument("results", help="results.json or its folder")
    ap.add_argument("--out", help="folder for the PNG files (default: the result's folder)")
    a = ap.parse_args(argv)
    path = Path(a.results)
    json_path = path / "results.json" if path.is_dir() else path
    try:
        load_results(json_path)
        if a.out:
            check_folder(a.out, "--out", make=True)
    except UsageError as e:
        print(f"suite: {e}", file=err)
        return 2
    ok, message = make_plots(json_path, Path(a.out) if a.out else json_path.parent)
    print(message if ok else f"suite: {message}", file=out if ok else err)
    return 0 if ok else 1


def cmd_list(argv, out=sys.stdout, err=sys.stderr):
    ap = Parser(prog="suite list",
                                 description="The programs, as they describe themselves.")
    ap.add_argument("--bin", default=None, help="folder of the built programs")
    ap.add_argument("--json", action="store_true", help="the descriptions as JSON, one a line")
    a = ap.parse_args(argv)
    registry = Registry(a.bin or default_bin_dir())
    names = registry.names() or known_names(registry.bin_dir) or []
    if a.json:
        for name in names:
            p = registry.program(name)
            print(json.dumps(p.description() if p else {"name": name,
                                                         "problem": registry.problems[name]}),
                  file=out)
        return 0
    rows = [("program", "kind", "layout", "source tree", "key type", "threads", "report",
             "capacity", "batch", "built")]
    for name in names:
        p = registry.program(name)
        rows.append((name, p.kind, p.layout, p.source, p.key, p.threads, p.form, p.capacity,
                     p.batch, "yes") if p else (name, *["-"] * 8, registry.problems[name]))
    for line in align(rows, right={5, 7, 8}):
        print(line, file=out)
    if not names:
        print(f"suite: no programs in {registry.bin_dir} (./suite builds them)", file=err)
    return 0


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    commands = {"compare": cmd_compare, "plot": cmd_plot, "list": cmd_list, "run": cmd_run,
                "costs": cmd_costs, "machine": cmd_machine}
    if argv and argv[0] in commands:
        return commands[argv[0]](argv[1:])
    return cmd_run(argv)
