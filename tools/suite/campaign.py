"""One run of the suite, from its plan to its files: the steps that ./suite runs in order."""

import datetime
import os
import random
import shlex
import signal
import statistics
import sys
import textwrap
import time
from pathlib import Path

from suite import intervals
from suite.aggregate import (add_machine_time, add_ratio_intervals, add_speedups, aggregate,
                             file_kind,
                             skipped_point)
from suite.common import REPO, duration
from suite.context import cmake_cache, load_average, machine_context
from suite.explain import add_bounds, add_counters, note_huge_pages
from suite.files import write_atomic, write_results
from suite.memory import MemoryGuard, address_space_limit, meminfo
from suite.plan import fresh_seed, interleaved, plan
from suite.plots import make_plots
from suite.process import program_args, run_environment, run_once
from suite.progress import Progress
from suite.records import Run
from suite.tables import markdown, tables


def load_line(what, load, cores):
    """The load average on screen, with a warning when there was more to run than cores."""
    line = f"suite: load average {what} ({cores} cores)"
    if max(load) > cores:
        line += "; warning: the machine is busy, the timings will be noisy"
    return line


def default_out_dir(started):
    """results/<date>-<time> of the run's start, as the context's date."""
    return REPO / "results" / started.strftime("%Y%m%d-%H%M%S")


def typed_command_line(argv):
    """What the user typed: ./suite passes its own name, and says which words it added."""
    added = os.environ.get("SUITE_ADDED_ARGS", "").split()
    words = list(argv)
    if added and words[:len(added)] == added:
        words = words[len(added):]
    return shlex.join([os.environ.get("SUITE_INVOKED_AS") or sys.argv[0], *words])


def pin_core():
    """The core the single-threaded programs run on with --pin: the last one this process may
    use, away from core 0, where the kernel tends to put interrupts."""
    return max(os.sched_getaffinity(0))


def sanitized_build(bin_dir):
    """Sanitizer builds reserve terabytes of shadow address space at start: a cap on the
    address space would kill every run, so they run without one (the prediction still skips
    points)."""
    flag = cmake_cache(Path(bin_dir).parent).get("SUITE_SANITIZE", "")
    return flag.upper() in ("ON", "TRUE", "1", "YES")


def precision_line(reached, precision):
    """The run's precision in one line when points fell short: how far a run strays here, and
    what the rest would take."""
    if not reached or reached["within_precision"] >= reached["timed_points"]:
        return None
    line = (f"precision: {reached['within_precision']} of {reached['timed_points']} timed "
            f"points reached ±{precision:.1%} in {duration(reached['budget_used_s'])}")
    if reached.get("typical_scatter") is None or not reached.get("short_points"):
        return line
    short, never = reached["short_points"], reached["never_precise"]
    line += (f"; of the {short} short of it, whose runs stray from their median by about "
             f"±{reached['typical_scatter']:.0%} (the median over them of 1.48 MAD), ")
    parts = []
    if short > never:
        parts.append(f"{short - never} would get there with about "
                     f"{reached['runs_to_precision']} runs more "
                     f"({duration(reached['seconds_to_precision'])}: --max-time, --max-runs)")
    if never:
        parts.append(f"{never} never would: their runs fall at speeds further apart than "
                     f"±{precision:.1%}, as on a machine that shares its cores or caches")
    return (line + ", ".join(parts) + ". A quieter machine, fewer programs or key counts, or a "
            "wider --precision go further.")


class Campaign:
    """The grid of one run, its runs and points as they come, and where they go."""

    def __init__(self, a, s, registry, programs, missing, asked, started, err):
        self.a, self.s, self.err = a, s, err
        self.out_dir = Path(a.out) if a.out else default_out_dir(started)
        self.registry, self.bin_dir = registry, registry.bin_dir
        self.programs = programs
        self.errors = [f"{name}: {why}" for name, named, why in missing if named]
        self.verify = not a.no_verify
        self.seed = a.seed if a.seed is not None else fresh_seed()
        self.rng = random.Random(self.seed)
        self.env = {False: run_environment(False, not a.no_huge_pages),
                    True: run_environment(True, not a.no_huge_pages)}
        self.tasks, skipped = plan(programs, s.keys, s.query_cnt, s.repetitions, a.warmup)
        self.points, self.runs = list(skipped), []
        self._drop_lone_baselines(asked)
        self.capped = not sanitized_build(self.bin_dir)
        self.guard = MemoryGuard(s.query_cnt)
        for task in self.tasks:
            # A point that answers no query has no time to be sure of: it keeps the minimum.
            task.adaptive = bool(s.precision) and task.prog.form == "time" \
                and task.prog.answered(s.query_cnt) > 0
        self.pin = pin_core() if a.pin else None
        self.progress = Progress(self.tasks, s.query_cnt, err)
        self.progress.min_runs = s.repetitions
        baseline = registry.baseline()
        self.context = machine_context(self.bin_dir, self.env[False], registry.names(),
                                       baseline.name if baseline else None)
        self.context.update(
            date=started.isoformat(timespec="seconds"), address_space_capped=self.capped,
            command_line=typed_command_line(a.argv), working_dir=os.getcwd(),
            seed=self.seed, verify=self.verify, memory_limit_bytes=s.memory_limit,
            grid={"key_counts": s.keys, "query_cnt": s.query_cnt,
                  "repetitions": s.repetitions, "warmup": a.warmup,
                  "build_order": a.build_order, "timeout_s": a.timeout,
                  "precision": s.precision, "max_runs": s.max_runs, "max_time_s": s.max_time,
                  "programs": [p.name for p in programs],
                  "not_built": [name for name, _, _ in missing]},
            program_order=registry.names(), baseline=baseline.name if baseline else None,
            programs={p.name: p.description() for p in programs},
            pin={"core": self.pin, "programs": [p.name for p in programs if p.threads == 1]}
            if self.pin is not None else None)
        self.interrupted = False
        self.wall = 0.0
        self.memory = None

    def _drop_lone_baselines(self, asked):
        """The baselines added for the speed-ups run only at the key counts where a program
        asked for runs: alone they measure nothing that was asked."""
        wanted = {t.value_cnt for t in self.tasks if t.prog.name in asked}
        for t in [t for t in self.tasks if t.prog.name not in asked and t.value_cnt not in wanted]:
            self.tasks.remove(t)
            self.points.append(skipped_point(t.prog, t.value_cnt, self.s.query_cnt,
                                             "not run: no program asked for runs at this key "
                                             "count"))

    def announce(self):
        """What is about to run, the load now, and what the capacities leave out."""
        s, a = self.s, self.a
        checks = ("; the first run of each point checks its answers" if self.verify
                  else ", not verified")
        counted = (f"{s.repetitions} to {s.max_runs} counted runs until ±{s.precision:.1%} "
                   f"(at most {duration(s.max_time)} in all)" if s.precision
                   else f"{s.repetitions} counted runs")
        pinned = f"; single-threaded programs pinned to core {self.pin}" \
            if self.pin is not None else ""
        print(f"suite: {len(self.programs)} program(s); keys {', '.join(map(str, s.keys))}; "
              f"{s.query_cnt} queries, {counted} after {a.warmup} warm-up"
              f"{checks}; seed {self.seed}{pinned}", file=self.err)
        load = self.context["load_avg"]
        if load:
            print(load_line(f"{load[0]:.2f} before", load[:1], self.context["usable_cpus"]),
                  file=self.err)
        for p in self.points:
            print(f"suite: skipping {p['program']} at {p['value_cnt']} keys: {p['note']}",
                  file=self.err)

    # -- the runs

    def measure(self):
        """Runs the grid a key count at a time, in shuffled rounds, up to each point's minimum
        runs; then the timed points that are not yet precise, across the whole grid. Ctrl-C
        stops it and keeps what was measured."""
        started = self.started = time.monotonic()
        if self.s.max_time:
            self.progress.budget_end = started + self.s.max_time
        try:
            for n in self.s.keys:
                self._key_count(n)
            self._until_precise()
        except KeyboardInterrupt:
            self.interrupted = True
            # A second Ctrl-C must not cut the files short.
            signal.signal(signal.SIGINT, signal.SIG_IGN)
        self.progress.clear()
        self.wall = time.monotonic() - started
        self.context.update(wall_s=round(self.wall, 1), load_avg_after=load_average(),
                            interrupted=self.interrupted)
        if self.s.precision:
            timed = [p for p in self.points if p["status"] == "ok" and p["form"] == "time"
                     and p.get("half_width") is not None]
            self.context["precision_reached"] = {
                "timed_points": len(timed),
                "within_precision": sum(p["stopped_by"] == "precise" for p in timed),
                "counted_runs": sum(p["runs"] for p in timed),
                "budget_used_s": round(self.wall, 1), **self._outlook()}
        self.points.sort(key=lambda p: (p["value_cnt"], self.registry.order_of(p["program"])))
        add_speedups(self.points)
        add_machine_time(self.points, self.context["usable_cpus"])
        add_ratio_intervals(self.points, self.runs)

    def _outlook(self):
        """How far the runs of the points short of the precision scattered, and what they
        would still take (intervals.outlook)."""
        counted = {(t.prog.name, t.value_cnt): [r["ms"] for r in t.done if not r["warmup"]]
                   for t in self.tasks if t.adaptive and not t.stopped}
        counted = {k: v for k, v in counted.items() if v}
        short = {(t.prog.name, t.value_cnt): (counted[(t.prog.name, t.value_cnt)],
                                              self.progress.per_run(t) or 0.0)
                 for t in self.tasks if t.stopped_by in ("budget", "max_runs")
                 and (t.prog.name, t.value_cnt) in counted}
        runs, seconds, never = intervals.outlook(short, self.s.precision)
        spreads = [intervals.scatter(times) for times, _ in short.values()]
        return {"typical_scatter": round(statistics.median(spreads), 4) if spreads else None,
                "short_points": len(short), "runs_to_precision": runs,
                "seconds_to_precision": round(seconds, 1), "never_precise": len(never)}

    def _key_count(self, n):
        """Every run of this key count's points up to their minimum (a fixed count: all)."""
        self.memory = self.s.memory_limit or meminfo().get("MemAvailable")
        group = [t for t in self.tasks if t.value_cnt == n]
        for t in group:
            # Do not run what cannot fit: it would only end in swap or an allocation failure.
            why = self.guard.why_not(t.prog.name, n, self.memory)
            if why:
                self._skip(t, why)
        for t in interleaved(group, self.rng):
            self._run(t, self.memory)
        for t in group:
            # The points still running until precise finish later: the peaks they reached
            # already tell the guard what the next key count needs.
            if t.adaptive and not t.stopped and t.done:
                self.guard.measured(aggregate(t.prog, n, self.s.query_cnt, t.done))

    def _until_precise(self):
        """Rounds over the whole grid, each in a fresh shuffled order: the timed points run
        again while their median's interval is wider than the precision, until --max-runs or
        the time budget, which goes first to the points it can make precise (next_runs). One
        budget for the whole grid: the cheap runs of small key counts are not held back for
        the large ones, nor the other way round."""
        s = self.s
        ended = {intervals.PRECISE: "precise", intervals.MAX_RUNS: "max_runs",
                 intervals.BUDGET: "budget"}
        while True:
            live = [t for t in self.tasks if t.adaptive and not t.stopped
                    and t.stopped_by is None]
            if not live:
                return
            points = {(t.prog.name, t.value_cnt): (
                [r["ms"] for r in t.done if not r["warmup"]], self.progress.per_run(t) or 0.0)
                for t in live}
            budget = s.max_time - (time.monotonic() - self.started) if s.max_time else None
            plan = intervals.next_runs(points, s.precision, s.max_runs, budget, 0.0,
                                       s.repetitions)
            chosen = set(plan.run)
            for t in live:
                key = (t.prog.name, t.value_cnt)
                state = plan.points[key]
                if state.state in ended or not chosen:
                    # nothing runs any more: what still wanted runs ran out of time
                    t.stopped_by = ended.get(state.state, "budget")
                    t.runs = len(t.done)
                    self._finish(t)
                else:
                    t.runs = len(t.done) + state.more
            self.progress.replan()
            order = [t for t in live if (t.prog.name, t.value_cnt) in chosen]
            self.rng.shuffle(order)
            for t in order:
                if not t.stopped:
                    self._run(t, self.memory)

    def _run(self, t, memory):
        i = len(t.done)
        verified = self.verify and i == 0
        self.progress.running(t, i, verified)
        prog, s = t.prog, self.s
        started = datetime.datetime.now().astimezone().isoformat(timespec="milliseconds")
        load = load_average()
        outcome = run_once(self.bin_dir / prog.name, prog.form,
                           program_args(t.value_cnt, s.query_cnt, self.a.build_order),
                           self.a.timeout, env=self.env[verified],
                           memory_limit=address_space_limit(memory, prog.threads)
                           if memory and self.capped else None, means=prog.status_means,
                           cpu=self.pin if prog.threads == 1 else None)
        self.progress.finished_run(t, outcome.wall_s, verified, outcome.facts)
        r = Run(program=prog.name, kind=file_kind(prog), layout=prog.layout,
                source_tree=prog.source, key_type=prog.key, threads=prog.threads,
                form=prog.form, value_cnt=t.value_cnt, query_cnt=s.query_cnt,
                build_order=self.a.build_order, repetition=i, warmup=i < t.warmup,
                verify=verified, status=outcome.status, wall_s=outcome.wall_s,
                peak_rss_bytes=outcome.peak_rss_bytes,
                peak_rss_at_most=outcome.peak_rss_at_most, error=outcome.error,
                started=started, load_avg=load[0] if load else None,
                minor_faults=outcome.minor_faults, major_faults=outcome.major_faults)
        for name, value in {**(outcome.facts or {}), **(outcome.values or {})}.items():
            r[name] = value
        t.done.append(r)
        self.runs.append(r)
        if r.status != "ok":
            # A failing point fails again: do not wait out more time-outs.
            t.stopped = True
            self.progress.stopped(t, t.runs - len(t.done))
        if t.stopped or (not t.adaptive and not t.left()):
            self._finish(t)

    def _finish(self, task):
        point = aggregate(task.prog, task.value_cnt, self.s.query_cnt, task.done)
        add_counters(point, task.done)
        if point.status == "ok" and task.prog.form == "time":
            point.stopped_by = task.stopped_by or "fixed"
        self.guard.measured(point)
        self.points.append(point)
        self.progress.finished_point(point)
        if point.status not in ("ok", "skipped"):
            self.errors.append(f"{task.prog.name} at {task.value_cnt} keys: {point.status}: "
                               f"{point.note}")

    def _skip(self, task, note):
        task.stopped = True
        self.progress.stopped(task, task.runs)
        point = skipped_point(task.prog, task.value_cnt, self.s.query_cnt, note)
        self.points.append(point)
        self.progress.finished_point(point)

    # -- after the runs

    def bounds(self):
        """Each timed point's lower bound, from its costs (cached or counted now) and the
        machine's figures; Ctrl-C leaves the points without."""
        if self.interrupted:
            return
        if not self.a.no_huge_pages:
            note_huge_pages(self.points)
        try:
            add_bounds(self.points, self.programs, self.bin_dir, self.s.query_cnt,
                       self.a.build_order, not self.a.no_huge_pages, self.context, self.err,
                       # valgrind cannot run a sanitized build's programs
                       count=not self.a.no_bound and self.capped, runs=self.runs)
        except KeyboardInterrupt:
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            self.interrupted = True

    def write(self, out):
        """The tables on standard output and the files; returns the path of results.json."""
        out_dir, err = self.out_dir, self.err
        try:
            if self.interrupted:
                json_path = write_results(out_dir, self.context, self.points, self.runs)
                print(f"\nsuite: interrupted; wrote the {len(self.points)} finished point(s) "
                      f"and all {len(self.runs)} run(s) so far to {out_dir}/ (runs.csv, "
                      f"summary.csv, results.json)", file=err)
                return None
            wide = self.a.wide or not out.isatty()
            for line in tables(self.points, self.context["usable_cpus"], self.verify, wide):
                print(line, file=out)
            json_path = write_results(out_dir, self.context, self.points, self.runs)
            line = precision_line(self.context.get("precision_reached"), self.s.precision)
            if line:
                print(*(textwrap.wrap(line, 120) if not wide else [line]), sep="\n", file=out)
            written = f"wrote {out_dir}/runs.csv, summary.csv and results.json"
            if self.a.markdown:
                write_atomic(self.a.markdown, markdown(self.points, self.context, self.verify))
                written += f", and {self.a.markdown}"
            print(f"{written} (suite took {duration(self.wall)})", file=out)
            return json_path
        finally:
            if self.interrupted:
                signal.signal(signal.SIGINT, signal.default_int_handler)

    def plot(self, json_path, out):
        if not self.a.no_plot:
            ok, message = make_plots(json_path, json_path.parent)
            print(message if ok else f"suite: {message}", file=out if ok else self.err)

    def verdict(self, build_status, asked):
        """The load after, the failures, and the exit status: 1 when something failed, or
        when none of the programs asked for (baselines aside) measured a point."""
        err, c = self.err, self.context
        before, after = c["load_avg"], c["load_avg_after"]
        if before and after:
            # The load after counts the suite's own runs (a team of 8 threads lifts it past 2
            # cores by itself): only the load before says that something else was running.
            print(load_line(f"{before[0]:.2f} before, {after[0]:.2f} after, the suite's own "
                            f"runs included", [before[0]], c["usable_cpus"]), file=err)
        status = 0
        if self.errors:
            print(f"\nsuite: {len(self.errors)} failure(s):", file=err)
            for e in self.errors:
                print(f"  {e}", file=err)
            status = 1
        if not any(p["status"] == "ok" for p in self.points):
            print("suite: nothing was measured: every point was skipped or failed", file=err)
            status = 1
        elif not any(p["status"] == "ok" for p in self.points if p["program"] in asked):
            print("suite: nothing that was asked for could be measured (only the baselines "
                  "ran): see the notes above", file=err)
            status = 1
        if build_status == "partial":
            print("suite: the build failed for some programs (see above)", file=err)
            status = 1
        return status
