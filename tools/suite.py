#!/usr/bin/env python3
"""Runs the benchmark programs over a grid of key counts, aggregates, compares and plots.

  tools/suite.py [run] [PROGRAM|GLOB ...] [options]  run the suite (see --help)
  tools/suite.py compare OLD NEW                     compare two result files (or their folders)
  tools/suite.py plot RESULTS                        redraw the plots of a result file
  tools/suite.py list                                the programs, their facts, which are built

Standard library only, so it runs under any Python 3.8+. The plots need matplotlib, which
comes from Debian's python3-matplotlib and is therefore only importable by /usr/bin/python3:
the plot step runs as a subprocess under that interpreter (tools/plot.py).
"""

import argparse
import collections
import csv
import datetime
import fnmatch
import functools
import json
import math
import os
import platform
import random
import re
import resource
import select
import shlex
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
BASELINE = "btree_find_int"

# Keys 0 .. n - 1 carry the values 10 x key in 32-bit arithmetic: the driver refuses more.
MAX_KEYS = 214748365


@dataclass(frozen=True)
class Program:
    name: str
    layout: str
    source: str
    key: str
    threads: int
    form: str  # "time", "count" or "statistics"
    capacity: int = MAX_KEYS  # a larger value_cnt is refused with exit status 2
    batch: int = 1  # queries are answered in whole batches of this many
    kind: str = "layout"  # "layout": a program of the suite; "peer": a known search to rank against

    def answered(self, query_cnt):
        """How many of query_cnt queries the search answers (the rest of the last batch is left)."""
        return (query_cnt // self.batch) * self.batch


# Above 2^24 + 1 keys, consecutive keys stop being distinct floats: the float programs refuse.
FLOAT_KEYS = 16777217

# Every per-program fact the runner needs, in one place.
PROGRAMS = [
    Program("btree_find_int", "none (find)", "B+ tree map", "int", 1, "time"),
    Program("vbp_btree_int_omp", "VBP", "B+ tree map", "int", 8, "time", batch=512),
    Program("vbp_btree_int_stats", "VBP", "B+ tree map", "int", 1, "statistics", batch=8),
    Program("gather_bptree_double_omp", "gather", "classic B+ tree", "double", 4, "time", batch=4),
    Program("gather_randbin_int_omp", "gather", "binary, random", "int", 2, "time",
            capacity=10000, batch=2),
    Program("gather_balbin_int_omp", "gather", "binary, median", "int", 8, "time",
            capacity=1000000, batch=8),
    Program("seg_bptree_double", "seg", "classic B+ tree", "double", 1, "count"),
    Program("seg_btree_float", "seg", "B+ tree map", "float", 1, "time", capacity=FLOAT_KEYS),
    Program("vbp_balbin_double_omp", "VBP", "binary, median", "double", 6, "time", batch=384),
    Program("vbp_randbin_float_omp", "VBP", "binary, random", "float", 2, "time",
            capacity=FLOAT_KEYS, batch=128),
    Program("vbp_balbin_int_omp", "VBP", "binary, median", "int", 2, "time", batch=128),
    Program("vbp_balbin_double_seq", "VBP", "binary, median", "double", 1, "count", batch=8),
    Program("vbp_randbin_int_seq", "VBP", "binary, random", "int", 1, "time", batch=8),
    Program("fast_randbin_double", "FAST", "binary, random", "double", 1, "count",
            capacity=16383),
    Program("peer_sorted_array_int", "sorted array", "sorted keys", "int", 1, "time",
            kind="peer"),
    Program("peer_std_map_int", "std::map", "sorted keys", "int", 1, "time", kind="peer"),
    Program("peer_eytzinger_int", "Eytzinger", "sorted keys", "int", 1, "time", kind="peer"),
    Program("peer_static_btree_int", "static B+ tree", "sorted keys", "int", 1, "time",
            kind="peer"),
]
BY_NAME = {p.name: p for p in PROGRAMS}
# The second speed-up column: a plain binary search over the same keys.
PEER_BASELINE = "peer_sorted_array_int"

DEFAULT_KEYS = [10**3, 10**4, 10**5, 10**6]
DEFAULT_QUERIES = 10**6
QUICK_KEYS = [10**3, 10**4, 10**5]
QUICK_QUERIES = 10**5
QUICK_REPETITIONS = 3


class UsageError(Exception):
    pass


class ReportError(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# Report forms


_TIME = re.compile(r"(\d+\.\d{6}),")
_COUNT = re.compile(r"(-?\d+)\n")
_STATS = re.compile(
    r"branching factor: (-?\d+)\ntree height: (-?\d+)\naverage key count:([0-9.eE+-]+)\n")


def _shown(text, limit=60):
    return repr(text if len(text) <= limit else text[:limit] + "...")


def parse_report(form, out):
    """The values of one report, or ReportError when out is not exactly that form."""
    if form == "time":
        m = _TIME.fullmatch(out)
        if not m:
            raise ReportError(f"not a time report ('<ms>,' with six decimals): {_shown(out)}")
        return {"ms": float(m.group(1))}
    if form == "count":
        m = _COUNT.fullmatch(out)
        if not m:
            raise ReportError(f"not a count report (one integer line): {_shown(out)}")
        return {"count": int(m.group(1))}
    if form == "statistics":
        m = _STATS.fullmatch(out)
        try:
            if not m:
                raise ValueError
            average = float(m.group(3))
        except ValueError:
            raise ReportError(f"not a statistics report (three lines): {_shown(out)}") from None
        return {"branching_factor": int(m.group(1)), "tree_height": int(m.group(2)),
                "average_key_count": average}
    raise ValueError(f"unknown report form {form!r}")


# ---------------------------------------------------------------------------------------------
# Memory


MiB = 1 << 20
GiB = 1 << 30

# Threads reserve address space that they never touch (a stack and a malloc arena each): the
# limit on a run's address space leaves room for that above the memory the run may use.
RESERVED_BASE = 256 * MiB
RESERVED_PER_THREAD = 128 * MiB

# How a program says that it ran out of memory, or that its layout cannot fit.
_OUT_OF_MEMORY = re.compile(r"out of memory|needs \d+ bytes|bad_alloc|Cannot allocate memory")


def _read(path):
    try:
        return Path(path).read_text()
    except OSError:
        return ""


def meminfo():
    """/proc/meminfo in bytes, e.g. {"MemTotal": ..., "MemAvailable": ...}."""
    info = {}
    for line in _read("/proc/meminfo").splitlines():
        m = re.match(r"(\w+):\s+(\d+) kB$", line)
        if m:
            info[m.group(1)] = int(m.group(2)) * 1024
    return info


def address_space_limit(memory, threads):
    return memory + RESERVED_BASE + RESERVED_PER_THREAD * threads


def parse_size(text):
    """A memory size: 512M, 2G, 1.5GiB, 300MB or a number of bytes."""
    m = re.fullmatch(r"\s*(\d+(?:\.\d+)?)\s*([kKmMgGtT]?)(?:i?B)?\s*", text)
    if not m:
        raise UsageError(f"not a memory size: {text!r} (e.g. 512M or 8G)")
    factor = 1024 ** " KMGT".index(m.group(2).upper() or " ")
    value = int(float(m.group(1)) * factor)
    if value <= 0:
        raise UsageError(f"a memory size must be positive: {text!r}")
    return value


def show_bytes(n):
    if n is None:
        return "?"
    for unit, factor in (("GiB", GiB), ("MiB", MiB), ("KiB", 1024)):
        if n >= factor:
            return f"{n / factor:.1f} {unit}"
    return f"{n:.0f} B"


def fixed_bytes(query_cnt):
    """Memory a run takes whatever its key count: the C++ runtime and the threads, and the
    queries with their results."""
    return 16 * MiB + 16 * query_cnt


def predict_peak(measured, n, fixed=0):
    """The peak resident bytes a program should reach at n keys, from its peaks at smaller key
    counts ({value_cnt: bytes}): a line through the two largest, or, from a single one, its
    part above the fixed bytes scaled by the key counts. None when there is too little to go
    on: nothing smaller, or a jump so far that small runs say little about it. A figure that is
    only a bound from above serves as the figure: the prediction errs low, where the limit on
    the run's address space still stops a run that does not fit."""
    smaller = sorted((k, b) for k, b in measured.items() if 0 < k < n and b)
    if not smaller:
        return None
    k2, b2 = smaller[-1]
    if len(smaller) == 1:
        base = min(fixed, b2)
        return base + (b2 - base) * n / k2 if n <= 100 * k2 else None
    if n > 1000 * k2:
        return None
    k1, b1 = smaller[-2]
    return b2 + max((b2 - b1) / (k2 - k1), 0.0) * (n - k2)


# ---------------------------------------------------------------------------------------------
# Running one program once


def _error_line(stderr, stdout):
    for text in (stderr, stdout):
        lines = [line.strip() for line in text.splitlines() if line.strip()]
        if lines:
            return lines[-1]
    return ""


def _own_rss():
    """The runner's resident bytes now (0 if unknown)."""
    try:
        return int(_read("/proc/self/statm").split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except (IndexError, ValueError, OSError):
        return 0


def _peak_fields(maxrss, floor):
    """A child's peak resident memory from its ru_maxrss. A child starts as a copy of the
    runner, and the kernel keeps that copy's size in ru_maxrss across exec: a figure no larger
    than the runner's own size says only that the program stayed below it."""
    if maxrss <= floor + MiB:
        return {"peak_rss_bytes": None, "peak_rss_at_most": max(maxrss, floor + MiB)}
    return {"peak_rss_bytes": maxrss, "peak_rss_at_most": None}


def _child_setup(memory_limit):
    """The preexec_fn of a run: lets the program see Ctrl-C again (the runner holds it back
    while it starts a child), and caps its address space at memory_limit bytes, within the
    hard limit, when one is given."""
    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    limit = memory_limit
    if limit and hard != resource.RLIM_INFINITY:
        limit = min(limit, hard)

    def setup():
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
        if limit:
            resource.setrlimit(resource.RLIMIT_AS, (limit, hard))

    return setup


def _wait(pid, timeout):
    """Waits up to timeout seconds for the child: (wait status, resource usage), or None."""
    deadline = time.monotonic() + timeout
    try:
        fd = os.pidfd_open(pid)
    except (AttributeError, OSError):
        fd = None  # no pidfd (before Linux 5.3 or Python 3.9): poll
    try:
        while True:
            done, status, usage = os.wait4(pid, os.WNOHANG)
            if done:
                return status, usage
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            if fd is not None:
                select.select([fd], [], [], left)
            else:
                time.sleep(min(left, 0.005))
    finally:
        if fd is not None:
            os.close(fd)


def _kill(proc):
    """Kills a run and reaps it: (wait status, resource usage), or None if it was reaped."""
    # The child leads its own process group: take its children (a shell's, say) with it.
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except OSError:
        pass
    proc.returncode = -signal.SIGKILL
    try:
        return os.wait4(proc.pid, 0)[1:]
    except ChildProcessError:
        return None


def run_once(path, form, args, timeout, env=None, memory_limit=None):
    """Runs one program once, its address space capped at memory_limit bytes when given.
    Returns a record: status ("ok", "failed", "timeout", "bad_output", "wrong_answer" or
    "out_of_memory"), the parsed report values, an error line, the wall time of the whole
    process and its peak resident memory (peak_rss_bytes)."""
    start = time.monotonic()
    record = {"status": "ok", "error": ""}
    floor = _own_rss()
    with tempfile.TemporaryFile() as out_f, tempfile.TemporaryFile() as err_f:
        # A Ctrl-C while the child starts would leave it running unseen: hold it back until
        # the child is known.
        mask = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
        try:
            # Output goes to files, not pipes, so that waiting for the child with wait4 (for
            # its resource usage) cannot deadlock on a full pipe.
            proc = subprocess.Popen(
                [str(path), *args], stdin=subprocess.DEVNULL, stdout=out_f, stderr=err_f,
                env=env, start_new_session=True, preexec_fn=_child_setup(memory_limit))
        except (OSError, subprocess.SubprocessError) as e:
            signal.pthread_sigmask(signal.SIG_SETMASK, mask)
            why = getattr(e, "strerror", None) or e
            record.update(status="failed", error=f"could not start: {why}", wall_s=0.0,
                          peak_rss_bytes=None, peak_rss_at_most=None)
            return record
        try:
            signal.pthread_sigmask(signal.SIG_SETMASK, mask)  # a Ctrl-C held back comes here
            waited = _wait(proc.pid, timeout)
        except BaseException:
            _kill(proc)  # Ctrl-C: leave no run behind
            raise
        if waited is None:
            status, usage = _kill(proc)
            record.update(status="timeout", error=f"timed out after {timeout:g} s")
        else:
            status, usage = waited
            proc.returncode = os.waitstatus_to_exitcode(status) if hasattr(
                os, "waitstatus_to_exitcode") else (
                -os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status))
        record["wall_s"] = round(time.monotonic() - start, 6)
        record.update(_peak_fields(usage.ru_maxrss * 1024, floor))  # Linux counts KiB
        if waited is None:
            return record
        out_f.seek(0)
        err_f.seek(0)
        out = out_f.read().decode("utf-8", "replace")
        err = err_f.read().decode("utf-8", "replace")
    code = proc.returncode
    if code == 0:
        try:
            record.update(parse_report(form, out))
        except ReportError as e:
            record.update(status="bad_output", error=str(e))
        return record
    if code < 0:
        try:
            how = f"killed by {signal.Signals(-code).name}"
        except ValueError:
            how = f"killed by signal {-code}"
    else:
        how = f"exit status {code}"
    line = _error_line(err, out)
    record["error"] = f"{how}: {line}" if line else how
    if code == 4:
        record["status"] = "wrong_answer"  # the program's check of its own results failed
    elif code in (1, -signal.SIGABRT) and _OUT_OF_MEMORY.search(err):
        record["status"] = "out_of_memory"
    else:
        record["status"] = "failed"
    return record


def program_args(value_cnt, query_cnt, build_order):
    return ["value_cnt", str(value_cnt), "query_cnt", str(query_cnt), "build_order",
            str(build_order)]


def run_environment(verify, huge_pages):
    """The programs' environment: the runner's own, with the verification switch set for the
    verified run only (whatever the user's shell exports) and the huge-page policy."""
    env = dict(os.environ)
    env.pop("SUITE_VERIFY", None)
    if verify:
        env["SUITE_VERIFY"] = "1"
    if not huge_pages:
        env["SUITE_HUGE_PAGES"] = "0"
    return env


def huge_page_policy(env):
    return "off" if env.get("SUITE_HUGE_PAGES") == "0" else "on"


# ---------------------------------------------------------------------------------------------
# Aggregation


# A point whose slowest counted run is more than this much slower than its fastest is noisy.
NOISY_SPREAD = 1.10


def _base(prog, value_cnt, query_cnt):
    return {"name": f"{prog.name}/value_cnt:{value_cnt}/query_cnt:{query_cnt}",
            "program": prog.name, "kind": prog.kind, "layout": prog.layout,
            "source_tree": prog.source, "key_type": prog.key, "threads": prog.threads,
            "form": prog.form, "value_cnt": value_cnt, "query_cnt": query_cnt,
            "answered": prog.answered(query_cnt), "verified": False}


def skipped_point(prog, value_cnt, query_cnt, note=None):
    point = _base(prog, value_cnt, query_cnt)
    point.update(status="skipped", note=note or f"above its capacity of {prog.capacity} keys")
    return point


def _peak(runs):
    """The point's peak resident bytes, and a bound when no run rose above the runner's own
    size. The verified run may hold a reference answer besides the layout: prefer the others."""
    plain = [r for r in runs if not r.get("verify")]
    chosen = plain if any(r.get("peak_rss_bytes") or r.get("peak_rss_at_most")
                          for r in plain) else runs
    exact = [r["peak_rss_bytes"] for r in chosen if r.get("peak_rss_bytes")]
    if exact:
        return max(exact), None
    bounds = [r["peak_rss_at_most"] for r in chosen if r.get("peak_rss_at_most")]
    return None, (max(bounds) if bounds else None)


def aggregate(prog, value_cnt, query_cnt, runs):
    """One grid point from its runs: median, minimum and maximum of the counted runs' times
    (warm-up runs excluded), their coefficient of variation and ns per answered query; or the
    value of a deterministic report, which must be the same in every run. Also the peak
    resident memory, and whether a verified run passed."""
    point = _base(prog, value_cnt, query_cnt)
    point.update(status="ok", note="")
    peak, at_most = _peak(runs)
    point.update(peak_rss_bytes=peak, peak_rss_at_most=at_most,
                 bytes_per_key=round(peak / value_cnt, 1) if peak and value_cnt else None)
    bad = [r for r in runs if r["status"] != "ok"]
    if bad:
        r = bad[0]
        if r["status"] == "out_of_memory":
            reached = r.get("peak_rss_bytes")
            reached = show_bytes(reached) if reached else \
                f"at most {show_bytes(r.get('peak_rss_at_most'))}"
            point.update(status="skipped", note=f"needs more memory than available: reached "
                         f"{reached} before running out ({r['error']})")
        else:
            point.update(status=r["status"], note=r["error"])
        return point
    point["verified"] = any(r.get("verify") for r in runs)
    if prog.form == "time":
        times = [r["ms"] for r in runs if not r.get("warmup")]
        median = statistics.median(times)
        lo, hi = min(times), max(times)
        answered = point["answered"]
        def per_query(ms):
            return round(ms * 1e6 / answered, 4) if answered else None

        several = len(times) > 1
        mean = statistics.fmean(times)
        spread = round(hi / lo, 4) if several and lo > 0 else None
        point.update(runs=len(times), median_ms=median, min_ms=lo, max_ms=hi, spread=spread,
                     cv=round(statistics.stdev(times) / mean, 4) if several and mean > 0
                     else None,
                     noisy=spread is not None and spread > NOISY_SPREAD,
                     ns_per_query=per_query(median), min_ns_per_query=per_query(lo),
                     max_ns_per_query=per_query(hi),
                     queries_per_s=round(answered / (median / 1e3)) if answered and median > 0
                     else None,
                     speedup=None, speedup_vs_sorted=None, fastest=False, vs_fastest=None)
        if not answered:
            point["note"] = f"answers no query: {query_cnt} queries is less than one batch"
        return point
    fields = ["count"] if prog.form == "count" else [
        "branching_factor", "tree_height", "average_key_count"]
    values = [tuple(r[f] for f in fields) for r in runs]
    point["runs"] = len(values)
    if len(set(values)) > 1:
        shown = " then ".join(", ".join(str(v) for v in value) for value in values)
        point.update(status="not_deterministic", note=f"runs differ: {shown}")
        return point
    point.update(zip(fields, values[0]))
    return point


def add_speedups(points):
    """Speed-ups against the baseline's and the sorted-array peer's ns per query at the same
    key and query count, and the ratio to the fastest timed program there."""
    def at(name):
        return {(p["value_cnt"], p["query_cnt"]): p.get("ns_per_query") for p in points
                if p["program"] == name and p["status"] == "ok"}

    for column, base in (("speedup", at(BASELINE)), ("speedup_vs_sorted", at(PEER_BASELINE))):
        for p in points:
            b = base.get((p["value_cnt"], p["query_cnt"]))
            if p["form"] == "time" and p["status"] == "ok" and b and p.get("ns_per_query"):
                p[column] = round(b / p["ns_per_query"], 4)
    timed = [p for p in points if p["form"] == "time" and p["status"] == "ok"
             and p.get("ns_per_query")]
    for key in {(p["value_cnt"], p["query_cnt"]) for p in timed}:
        here = [p for p in timed if (p["value_cnt"], p["query_cnt"]) == key]
        best = min(p["ns_per_query"] for p in here)
        for p in here:
            p["vs_fastest"] = round(p["ns_per_query"] / best, 4)
            p["fastest"] = p["ns_per_query"] == best


# ---------------------------------------------------------------------------------------------
# Choosing programs and grid


def parse_count(text):
    """A key or query count: 1000, 1e6, 10^6 or 1_000_000."""
    t = text.strip().replace("_", "")
    try:
        if "^" in t:
            base, exp = t.split("^")
            value = int(base) ** int(exp)
        elif re.fullmatch(r"\d+(\.\d+)?[eE]\d+", t):
            value = float(t)
            if value != int(value):
                raise ValueError
            value = int(value)
        else:
            value = int(t)
    except ValueError:
        raise UsageError(f"not a count: {text!r}") from None
    if value < 0:
        raise UsageError(f"a count must not be negative: {text!r}")
    return value


def parse_counts(text):
    return [parse_count(part) for part in text.split(",") if part.strip()]


def parse_key_counts(text):
    """The key counts of --keys in ascending order, and a message for duplicates (merged)."""
    keys = parse_counts(text)
    if not keys:
        raise UsageError(f"--keys {text!r} gives no key count")
    for n in keys:
        if not 1 <= n <= MAX_KEYS:
            raise UsageError(f"a key count must be 1 to {MAX_KEYS} (the most keys whose values "
                             f"10 x key fit in 32 bits): {n}")
    twice = sorted({n for n in keys if keys.count(n) > 1})
    message = (f"key count {', '.join(map(str, twice))} given more than once; running it once"
               if twice else "")
    return sorted(set(keys)), message


def match_programs(patterns):
    """Program names chosen by name or glob, in table order, and those named exactly. A
    pattern that matches no program is a usage error."""
    chosen, named = [], set()
    for pattern in patterns or ["*"]:
        hits = [p.name for p in PROGRAMS if fnmatch.fnmatchcase(p.name, pattern)]
        if not hits:
            raise UsageError(f"no program matches {pattern!r} (see: ./suite list)")
        if pattern in BY_NAME:
            named.add(pattern)
        chosen.extend(h for h in hits if h not in chosen)
    order = [p.name for p in PROGRAMS]
    chosen.sort(key=order.index)
    return chosen, named


def select_programs(patterns, bin_dir):
    """Programs chosen by name or glob, in table order. Returns (chosen and built, missing
    entries as (name, is_error)). A program that is not built is an error only when it was
    named exactly; a pattern that matches no program is a usage error."""
    chosen, named = match_programs(patterns)
    built, missing = [], []
    for name in chosen:
        if is_built(bin_dir, name):
            built.append(BY_NAME[name])
        else:
            missing.append((name, name in named))
    return built, missing


def is_built(bin_dir, name):
    path = Path(bin_dir) / name
    return path.is_file() and os.access(path, os.X_OK)


@dataclass
class Task:
    prog: Program
    value_cnt: int
    runs: int  # including warm-up
    warmup: int
    done: list = field(default_factory=list)  # the records of the runs so far
    stopped: bool = False  # a run failed, or the point was skipped: no more runs

    def left(self):
        return 0 if self.stopped else self.runs - len(self.done)


def plan(programs, key_counts, query_cnt, repetitions, warmup):
    """The grid's tasks by key count, and the points skipped for capacity."""
    tasks, skipped = [], []
    for n in key_counts:
        for prog in programs:
            if n > prog.capacity:
                skipped.append(skipped_point(prog, n, query_cnt))
            elif prog.form == "time":
                tasks.append(Task(prog, n, warmup + repetitions, warmup))
            else:
                # Deterministic reports: one run, and one more that must say the same.
                tasks.append(Task(prog, n, 2, 0))
    return tasks, skipped


def interleaved(tasks, rng):
    """The runs of one key count's tasks, one task per step: round r takes the r-th run of every
    task that still has one, in a fresh shuffled order, so that a burst of background load
    falls on several programs' runs instead of on all runs of one. A task that stops drops out
    of the rounds that follow."""
    while True:
        here = [t for t in tasks if t.left()]
        if not here:
            return
        rng.shuffle(here)
        for t in here:
            if t.left():
                yield t


# ---------------------------------------------------------------------------------------------
# Progress


def _duration(seconds):
    seconds = int(round(seconds))
    return f"{seconds // 60}m{seconds % 60:02d}s" if seconds >= 60 else f"{seconds}s"


class Progress:
    """One line on stderr, rewritten in place on a terminal; elsewhere one line per point. The
    time left comes from the wall time the runs took, per program and key count."""

    def __init__(self, tasks, query_cnt, stream=sys.stderr):
        self.stream = stream
        self.tty = stream.isatty()
        self.tasks = tasks
        self.total = sum(t.runs for t in tasks)
        self.query_cnt = query_cnt
        self.done = 0
        self.walls = {}  # (program, value_cnt) -> wall seconds of each run
        self.plain = {}  # the same for the runs that did not check their answers
        self.width = 0

    # Seconds per key and binary digit of the key count that building the trees and the
    # layout takes, as a rule of thumb (about 1 us a key at 10^6 keys): the growth assumed
    # until a program's own runs show theirs.
    BUILD_RATE = 5e-8

    @staticmethod
    def _x(n):
        return n * math.log2(max(n, 2))

    def per_run(self, task):
        """Expected wall seconds of one run of the task: what its runs took at this key count;
        else its runs at the largest smaller count, plus the growth of the build (n log n) at
        the rate its two largest counts show if they are large enough for the build to
        dominate, else at the rule of thumb."""
        name, n = task.prog.name, task.value_cnt
        mine = self.plain.get((name, n)) or self.walls.get((name, n))
        if mine:
            return statistics.fmean(mine)
        smaller = sorted((k, statistics.fmean(w)) for (p, k), w in self.walls.items()
                         if p == name and k < n)
        if not smaller:
            # Nothing of this program yet: the mean run so far, grown to this key count.
            if not self.walls:
                return None
            walls = [w for runs in self.walls.values() for w in runs]
            return statistics.fmean(walls) + self.BUILD_RATE * self._x(n)
        k, w = smaller[-1]
        rate = self.BUILD_RATE
        if len(smaller) >= 2 and k >= 10**5:
            k1, w1 = smaller[-2]
            # Some programs build faster than the rule of thumb; none builds for free.
            rate = max(rate / 10, (w - w1) / (self._x(k) - self._x(k1)))
        return w + rate * (self._x(n) - self._x(k))

    def seconds_left(self):
        total = 0.0
        for t in self.tasks:
            if t.left():
                each = self.per_run(t)
                if each is None:
                    return None
                total += each * t.left()
        return total

    def left(self):
        s = self.seconds_left()
        return "?" if s is None else _duration(s)

    @staticmethod
    def kind(task, i, verify):
        what = "warm-up" if i < task.warmup else (
            "counted" if task.prog.form == "time" or i == 0 else "repeat check")
        return what + (", verified" if verify else "")

    def running(self, task, i, verify=False):
        if self.tty:
            line = (f"[{self.done + 1:>{len(str(self.total))}}/{self.total}] "
                    f"{task.prog.name}, {task.value_cnt} keys, run {i + 1} of {task.runs} "
                    f"({self.kind(task, i, verify)}); about {self.left()} left")
            self.stream.write("\r" + line.ljust(self.width))
            self.width = len(line)
            self.stream.flush()

    def finished_run(self, task, wall_s, verified=False):
        self.done += 1
        self.walls.setdefault((task.prog.name, task.value_cnt), []).append(wall_s)
        if not verified:
            # The check of every answer takes extra time: leave it out where there is a choice.
            self.plain.setdefault((task.prog.name, task.value_cnt), []).append(wall_s)

    def stopped(self, task, runs):
        self.total -= runs

    def finished_point(self, point):
        failed = point["status"] not in ("ok", "skipped")
        what = f"{point['status'].upper()}: {point['note']}" if failed else (
            f"skipped: {point['note']}" if point["status"] == "skipped" else "ok")
        if self.tty and point["status"] != "ok":
            # Failures and skips show at once, above the progress line.
            self.clear()
            self.stream.write(f"{point['program']}, {point['value_cnt']} keys: {what}\n")
        elif not self.tty:
            self.stream.write(f"[{self.done}/{self.total}] {point['program']}, "
                              f"{point['value_cnt']} keys: {what}; about {self.left()} left\n")
        self.stream.flush()

    def clear(self):
        if self.tty and self.width:
            self.stream.write("\r" + " " * self.width + "\r")
            self.stream.flush()
            self.width = 0


# ---------------------------------------------------------------------------------------------
# Context


def _cmake_cache(build_dir):
    cache = {}
    for line in _read(Path(build_dir) / "CMakeCache.txt").splitlines():
        m = re.match(r"([A-Za-z_0-9]+):[A-Z]+=(.*)", line)
        if m:
            cache[m.group(1)] = m.group(2)
    return cache


def _compile_flags(build_dir):
    """Per program, the compiler flags that built its main (from compile_commands.json)."""
    try:
        entries = json.loads(_read(Path(build_dir) / "compile_commands.json") or "[]")
    except ValueError:
        return {}
    flags = {}
    for e in entries:
        m = re.search(r"/programs/([^/]+)/", e.get("file", ""))
        if m and m.group(1) in BY_NAME:
            words = shlex.split(e.get("command", ""))
            flags[m.group(1)] = " ".join(
                w for w in words[1:] if re.match(r"-(O|m|f|W|std=|g$|D)", w))
    return flags


def _run_text(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, timeout=10).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return ""


def _caches():
    caches = []
    for d in sorted(Path("/sys/devices/system/cpu/cpu0/cache").glob("index*")):
        caches.append({"level": _read(d / "level").strip(), "type": _read(d / "type").strip(),
                       "size": _read(d / "size").strip()})
    return caches


def load_average():
    try:
        return [round(x, 2) for x in os.getloadavg()]
    except OSError:
        return []


def usable_cpus():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count()


def thp_mode():
    """The bracketed word of the transparent-huge-page setting: always, madvise or never."""
    m = re.search(r"\[(\w+)\]", _read("/sys/kernel/mm/transparent_hugepage/enabled"))
    return m.group(1) if m else ""


def _os_name():
    m = re.search(r'^PRETTY_NAME="?([^"\n]*)"?$', _read("/etc/os-release"), re.M)
    return m.group(1) if m else platform.system()


def machine_context(bin_dir, env=None):
    env = os.environ if env is None else env
    cpuinfo = _read("/proc/cpuinfo")

    def field_of(name):
        m = re.search(rf"^{name}\s*:\s*(.*)$", cpuinfo, re.M)
        return m.group(1).strip() if m else ""

    build_dir = Path(bin_dir).resolve().parent
    cache = _cmake_cache(build_dir)
    compiler = cache.get("CMAKE_CXX_COMPILER", "")
    flags = _compile_flags(build_dir)
    commit = _run_text(["git", "-C", str(REPO), "rev-parse", "HEAD"])
    dirty = bool(_run_text(["git", "-C", str(REPO), "status", "--porcelain",
                            "--untracked-files=no"]))
    mhz = field_of("cpu MHz")
    mem = meminfo()
    return {
        "date": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
        "host_name": socket.gethostname(),
        "os": _os_name(),
        "kernel": platform.release(),
        "cpu_model": field_of("model name"),
        "cpu_id": f"{field_of('vendor_id')} family {field_of('cpu family')} model "
                  f"{field_of('model')} stepping {field_of('stepping')}",
        "cpu_flags": field_of("flags"),
        "num_cpus": os.cpu_count(),
        "usable_cpus": usable_cpus(),
        "mhz_per_cpu": round(float(mhz)) if mhz else None,
        "caches": _caches(),
        "memory_total_bytes": mem.get("MemTotal"),
        "memory_available_bytes": mem.get("MemAvailable"),
        "load_avg": load_average(),
        "transparent_huge_pages": thp_mode(),
        "huge_pages": huge_page_policy(env),
        "openmp_env": {k: v for k, v in sorted(env.items())
                       if k.startswith(("OMP_", "GOMP_", "KMP_"))},
        "compiler": compiler,
        "compiler_version": _run_text([compiler, "--version"]).split("\n")[0] if compiler else "",
        "build_type": cache.get("CMAKE_BUILD_TYPE", ""),
        "compile_flags": flags.get(BASELINE, next(iter(flags.values()), "")),
        "compile_flags_by_program": flags,
        "bin_dir": str(Path(bin_dir).resolve()),
        "git_commit": commit,
        "git_dirty": dirty,
        "python": sys.version.split()[0],
    }


# ---------------------------------------------------------------------------------------------
# Tables


def _fmt(value, pattern, empty="-"):
    return empty if value is None else format(value, pattern)


def _si(value):
    if value is None:
        return "-"
    for factor, suffix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if value >= factor:
            return f"{value / factor:.2f}{suffix}"
    return f"{value:.0f}"


def _keys_label(n):
    exp = round(math.log10(n)) if n > 0 else None
    pretty = f"10^{exp}" if exp is not None and 10**exp == n else f"{n:,}"
    return f"{pretty} keys"


def _align(rows, right):
    widths = [max(len(str(r[i])) for r in rows) for i in range(len(rows[0]))]
    out = []
    for r in rows:
        cells = [str(c).rjust(w) if i in right else str(c).ljust(w)
                 for i, (c, w) in enumerate(zip(r, widths))]
        out.append("  ".join(cells).rstrip())
    return out


def _report_value(p):
    if p["form"] == "count":
        return f"count {p['count']}"
    return (f"branching factor {p['branching_factor']}, tree height {p['tree_height']}, "
            f"average key count {p['average_key_count']:g}")


def _status(p):
    return "skipped" if p["status"] == "skipped" else p["status"].upper().replace("_", " ")


def _marks(p):
    return " ".join(word for word, on in (("verified", p.get("verified")),
                                          ("fastest", p.get("fastest")),
                                          ("noisy", p.get("noisy"))) if on)


def _memory_cells(p):
    peak = p.get("peak_rss_bytes")
    per_key = p.get("bytes_per_key")
    if not peak and p.get("peak_rss_at_most"):
        return f"<{p['peak_rss_at_most'] / MiB:.1f}", "-"
    return (_fmt(peak / MiB if peak else None, ".1f"),
            "-" if per_key is None else (f"{per_key:.0f}" if per_key < 1e4 else _si(per_key)))


def _ratio(value):
    return "-" if value is None else f"{value:.2f}x"


# Columns of numbers, aligned right.
_NUMERIC = {"threads", "median ms", "ns/query", "spread", "vs fastest", "speed-up",
            "vs sorted", "peak MiB", "B/key"}


@dataclass
class Table:
    header: list
    rows: list

    def right(self):
        return {i for i, h in enumerate(self.header) if h in _NUMERIC}


@dataclass
class Block:
    title: str
    tables: list
    notes: list


def table_blocks(points, cores=None, verify=True):
    """The tables of a run, one block per key count (the timed programs, then the
    deterministic reports, then notes on the points), and the notes on the whole run."""
    blocks = []
    sorted_column = any(p["program"] == PEER_BASELINE for p in points)
    for n in sorted({p["value_cnt"] for p in points}):
        here = [p for p in points if p["value_cnt"] == n]
        queries = sorted({p["query_cnt"] for p in here})
        block = Block(f"{_keys_label(n)}, {', '.join(str(q) for q in queries)} queries", [], [])
        timed = Table(["program", "kind", "layout", "source tree", "key type", "threads",
                       "median ms", "ns/query", "spread", "vs fastest", "speed-up"]
                      + (["vs sorted"] if sorted_column else [])
                      + ["peak MiB", "B/key", "marks"], [])
        other = Table(["program", "kind", "layout", "source tree", "key type", "threads",
                       "report", "peak MiB", "B/key", "marks"], [])
        for p in here:
            head = [p["program"], p["kind"], p["layout"], p["source_tree"], p["key_type"],
                    p["threads"]]
            ok = p["status"] == "ok"
            memory = list(_memory_cells(p)) if ok else ["-", "-"]
            if p["form"] == "time":
                cells = ([f"{p['median_ms']:.3f}", _fmt(p["ns_per_query"], ".1f"),
                          _fmt(p["spread"], ".2f"), _ratio(p["vs_fastest"]),
                          _ratio(p["speedup"])]
                         + ([_ratio(p["speedup_vs_sorted"])] if sorted_column else [])
                         if ok else [_status(p)] + ["-"] * (4 + sorted_column))
                timed.rows.append(head + cells + memory + [_marks(p)])
            else:
                other.rows.append(head + [_report_value(p) if ok else _status(p)] + memory
                                  + [_marks(p)])
        block.tables = [t for t in (timed, other) if t.rows]
        for p in here:
            if p["note"]:
                what = "" if p["status"] == "ok" else _status(p) + ": "
                block.notes.append(f"{p['program']}: {what}{p['note']}")
        blocks.append(block)
    notes = []
    if any(p["status"] == "ok" for p in points):
        notes.append("marks: verified = a run checked every answer (SUITE_VERIFY=1); fastest = "
                     "least ns/query at this key count; noisy = the slowest counted run took "
                     f"more than {NOISY_SPREAD - 1:.0%} longer than the fastest")
    if not verify:
        notes.append("not verified: the suite ran with --no-verify")
    if cores:
        over = sorted({(p["program"], p["threads"]) for p in points if p["threads"] > cores},
                      key=lambda pt: [q.name for q in PROGRAMS].index(pt[0])
                      if pt[0] in BY_NAME else 99)
        if over:
            notes.append(f"more threads than the {cores} cores of this machine: "
                         + ", ".join(f"{name} ({threads})" for name, threads in over))
    return blocks, notes


def tables(points, cores=None, verify=True):
    """The tables as aligned text lines."""
    blocks, notes = table_blocks(points, cores, verify)
    lines = []
    for b in blocks:
        lines.append(b.title)
        for i, t in enumerate(b.tables):
            if i:
                lines.append("")
            lines.extend("  " + line for line in _align([t.header] + t.rows, t.right()))
        if b.notes:
            lines.append("")
            lines.extend("  " + note for note in b.notes)
        lines.append("")
    lines.extend(notes)
    if notes:
        lines.append("")
    return lines


def _md_cell(value):
    return str(value).replace("|", "\\|") if value != "" else " "


def markdown(points, context, verify=True):
    """The tables as Markdown, for a review or a paper."""
    c = context
    g = c.get("grid", {})
    lines = ["# Search-tree suite results", "",
             f"{c.get('date', '?')}; {c.get('cpu_model', '?')}, {c.get('usable_cpus', '?')} "
             f"cores; {c.get('compiler_version') or c.get('compiler', '?')}; commit "
             f"{c.get('git_commit', '?')[:12]}{' (dirty)' if c.get('git_dirty') else ''}; "
             f"median of {g.get('repetitions', '?')} runs after {g.get('warmup', '?')} "
             f"warm-up; build order {g.get('build_order', '?')}; huge pages "
             f"{c.get('huge_pages', '?')}", ""]
    blocks, notes = table_blocks(points, c.get("usable_cpus"), verify)
    for b in blocks:
        lines += [f"## {b.title}", ""]
        for t in b.tables:
            right = t.right()
            lines.append("| " + " | ".join(t.header) + " |")
            lines.append("|" + "|".join("---:" if i in right else ":---"
                                        for i in range(len(t.header))) + "|")
            for r in t.rows:
                lines.append("| " + " | ".join(_md_cell(v) for v in r) + " |")
            lines.append("")
        if b.notes:
            lines += [f"- {_md_cell(note)}" for note in b.notes] + [""]
    if notes:
        lines += [f"- {note}" for note in notes] + [""]
    return "\n".join(lines)


# ---------------------------------------------------------------------------------------------
# Files


RUN_COLUMNS = ["program", "kind", "layout", "source_tree", "key_type", "threads", "form",
               "value_cnt", "query_cnt", "build_order", "repetition", "warmup", "verify",
               "status", "ms", "count", "branching_factor", "tree_height", "average_key_count",
               "wall_s", "peak_rss_bytes", "peak_rss_at_most", "error"]
POINT_COLUMNS = ["name", "program", "kind", "layout", "source_tree", "key_type", "threads",
                 "form", "value_cnt", "query_cnt", "answered", "status", "verified", "runs",
                 "median_ms", "min_ms", "max_ms", "spread", "cv", "noisy", "ns_per_query",
                 "min_ns_per_query", "max_ns_per_query", "queries_per_s", "fastest",
                 "vs_fastest", "speedup", "speedup_vs_sorted", "peak_rss_bytes",
                 "peak_rss_at_most", "bytes_per_key", "count", "branching_factor", "tree_height",
                 "average_key_count", "note"]


def write_csv(path, columns, rows):
    with open(path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=columns, extrasaction="ignore")
        w.writeheader()
        for r in rows:
            w.writerow({c: ("" if r.get(c) is None else r.get(c)) for c in columns})


def write_results(out_dir, context, points, runs):
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    write_csv(out_dir / "runs.csv", RUN_COLUMNS, runs)
    write_csv(out_dir / "summary.csv", POINT_COLUMNS, points)
    doc = {"context": context, "benchmarks": points, "runs": runs}
    (out_dir / "results.json").write_text(json.dumps(doc, indent=1) + "\n")
    return out_dir / "results.json"


def load_results(path):
    path = Path(path)
    if path.is_dir():
        path = path / "results.json"
    try:
        doc = json.loads(path.read_text())
    except (OSError, ValueError) as e:
        raise UsageError(f"cannot read {path}: {e}") from None
    if not isinstance(doc, dict) or "benchmarks" not in doc:
        raise UsageError(f"{path} is not a result file of this runner")
    return doc


# ---------------------------------------------------------------------------------------------
# Plots


def plot_python():
    return os.environ.get("SUITE_PLOT_PYTHON", "/usr/bin/python3")


def has_matplotlib():
    py = plot_python()
    return os.access(py, os.X_OK) and subprocess.run(
        [py, "-c", "import matplotlib"], capture_output=True).returncode == 0


def ensure_matplotlib(err):
    """Installs Debian's python3-matplotlib for the plots when it is missing and we are root."""
    if has_matplotlib():
        return
    if os.geteuid() != 0 or not shutil.which("apt-get"):
        print("suite: python3-matplotlib is missing and installing it needs root: the suite "
              "will run without plots", file=err)
        return
    print("suite: installing python3-matplotlib for the plots", file=err)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")

    def apt(*args):
        return subprocess.run(["apt-get", *args], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    # A fresh machine may have no package lists yet.
    if not apt("install", "-y", "-q", "python3-matplotlib") and not (
            apt("update", "-q") and apt("install", "-y", "-q", "python3-matplotlib")):
        print("suite: could not install python3-matplotlib: the suite will run without plots",
              file=err)


def make_plots(json_path, out_dir):
    """Draws the PNGs under the system interpreter, which is the one that sees Debian's
    matplotlib. Returns (ok, message)."""
    py = plot_python()
    if not os.access(py, os.X_OK):
        return False, f"plots not drawn: {py} does not exist (the plots need Debian's python3 " \
                      "with python3-matplotlib)"
    script = Path(__file__).resolve().parent / "plot.py"
    try:
        proc = subprocess.run([py, str(script), str(json_path), str(out_dir)],
                              capture_output=True, text=True, timeout=300)
    except (OSError, subprocess.SubprocessError) as e:
        return False, f"plots not drawn: {py} failed: {e}"
    if proc.returncode != 0:
        why = _error_line(proc.stderr, proc.stdout) or f"exit status {proc.returncode}"
        return False, f"plots not drawn: {why}"
    return True, proc.stdout.strip()


# ---------------------------------------------------------------------------------------------
# Building


def build_programs(err):
    """Configures and builds the Release programs, keeping going past a program that does not
    compile. Prints one line, or the errors. Returns "ok", "partial" (some programs failed) or
    "failed" (nothing could be built)."""
    log_path = REPO / "build" / "suite-build.log"
    log_path.parent.mkdir(exist_ok=True)
    shown = os.path.relpath(log_path)
    tty = err.isatty()
    if tty:
        err.write("suite: building the programs (Release) ...")
        err.flush()
    start = time.monotonic()
    generator = _cmake_cache(REPO / "build" / "release").get("CMAKE_GENERATOR", "")
    keep_going = ["-k", "0"] if generator == "Ninja" else ["-k"]
    status = "ok"
    with open(log_path, "w") as log:
        for step in (["cmake", "--preset", "release"],
                     ["cmake", "--build", "--preset", "release", "--target", "programs", "--",
                      *keep_going]):
            log.write(f"$ {shlex.join(step)}\n")
            log.flush()
            try:
                code = subprocess.run(step, cwd=REPO, stdin=subprocess.DEVNULL, stdout=log,
                                      stderr=subprocess.STDOUT).returncode
            except OSError as e:
                log.write(f"{e}\n")
                code = 127
            if code:
                status = "failed" if step[1] == "--preset" else "partial"
                break
    if tty:
        err.write("\r\033[K")
    took = _duration(time.monotonic() - start)
    if status == "ok":
        print(f"suite: built the programs in {took} (log: {shown})", file=err)
        return status
    text = _read(log_path).splitlines()
    errors = [ln for ln in text if re.search(r"error|No such file|not found", ln, re.I)]
    what = "configuring the release preset failed" if status == "failed" else \
        "some programs failed to build; running the ones that did"
    print(f"suite: {what} ({took}; full log: {shown}):", file=err)
    for ln in (errors or text[-10:])[:25]:
        print(f"  {ln}", file=err)
    if len(errors) > 25:
        print(f"  ... {len(errors) - 25} more lines with errors", file=err)
    return status


# ---------------------------------------------------------------------------------------------
# The run command


def default_bin_dir():
    return os.environ.get("SUITE_BIN_DIR") or str(REPO / "build" / "release" / "bin")


def run_parser():
    ap = argparse.ArgumentParser(
        prog="suite",
        description="Run the benchmark programs over a grid of key counts and summarise them. "
                    "Other commands: 'compare OLD NEW', 'plot RESULTS', 'list'.")
    ap.add_argument("programs", nargs="*", metavar="PROGRAM",
                    help="program names or globs (default: every built program)")
    ap.add_argument("--quick", action="store_true",
                    help=f"small grid: keys {','.join(map(str, QUICK_KEYS))}, "
                         f"{QUICK_QUERIES} queries, {QUICK_REPETITIONS} repetitions")
    ap.add_argument("--keys", help="key counts, comma separated (1000,1e6,10^7); default "
                                   + ",".join(map(str, DEFAULT_KEYS)))
    ap.add_argument("--queries", help=f"queries per run (default {DEFAULT_QUERIES})")
    ap.add_argument("--repetitions", type=int, help="counted runs per point (default 5)")
    ap.add_argument("--warmup", type=int, default=1, help="uncounted runs first (default 1)")
    ap.add_argument("--build-order", type=int, default=0, choices=[0, 1],
                    help="insertion order of the B+ tree programs: 0 ascending, 1 shuffled")
    ap.add_argument("--timeout", type=float, default=120.0,
                    help="seconds one run may take before it counts as failed (default 120)")
    ap.add_argument("--no-verify", action="store_true",
                    help="skip the one run per point that checks every answer (SUITE_VERIFY=1)")
    ap.add_argument("--seed", type=int,
                    help="seed of the shuffled order of the runs (default: a fresh one, "
                         "recorded in the results)")
    ap.add_argument("--memory-limit", metavar="SIZE",
                    help="memory a run may use, e.g. 4G (default: what the machine has "
                         "available when the run starts)")
    ap.add_argument("--no-huge-pages", action="store_true",
                    help="run the layouts without huge pages (SUITE_HUGE_PAGES=0)")
    ap.add_argument("--bin", default=None, help="folder of the built programs (default "
                    "$SUITE_BIN_DIR or build/release/bin)")
    ap.add_argument("--out", help="output folder (default results/<date>-<time>)")
    ap.add_argument("--markdown", metavar="FILE", help="also write the tables as Markdown")
    ap.add_argument("--no-plot", action="store_true", help="write no PNG files")
    ap.add_argument("--build", action="store_true",
                    help="configure and build the Release programs first, and install "
                         "matplotlib for the plots if needed (./suite does this unless "
                         "SUITE_NO_BUILD=1)")
    return ap


@dataclass
class Settings:
    keys: list
    query_cnt: int
    repetitions: int
    memory_limit: int  # None: what the machine has available at each key count


def check_args(a, err):
    """Everything about the options that can be checked before building. Raises UsageError."""
    if a.keys is not None:
        keys, message = parse_key_counts(a.keys)
        if message:
            print(f"suite: {message}", file=err)
    else:
        keys = QUICK_KEYS if a.quick else DEFAULT_KEYS
    query_cnt = parse_count(a.queries) if a.queries is not None else (
        QUICK_QUERIES if a.quick else DEFAULT_QUERIES)
    if query_cnt > 2**31 - 1:
        raise UsageError(f"--queries {a.queries}: at most {2**31 - 1}")
    repetitions = a.repetitions if a.repetitions is not None else (
        QUICK_REPETITIONS if a.quick else 5)
    if repetitions < 1 or a.warmup < 0:
        raise UsageError("--repetitions must be at least 1 and --warmup at least 0")
    if a.timeout <= 0:
        raise UsageError("--timeout must be positive")
    memory_limit = parse_size(a.memory_limit) if a.memory_limit else None
    match_programs(a.programs)
    return Settings(keys, query_cnt, repetitions, memory_limit)


def _load_line(what, load, cores):
    """The load average on screen, with a warning when there was more to run than cores."""
    line = f"suite: load average {what} ({cores} cores)"
    if max(load) > cores:
        line += "; warning: the machine is busy, the timings will be noisy"
    return line


def cmd_run(argv, out=sys.stdout, err=sys.stderr):
    ap = run_parser()
    a = ap.parse_args(argv)
    try:
        s = check_args(a, err)
    except UsageError as e:
        print(f"suite: {e}", file=err)
        return 2
    bin_dir = a.bin or default_bin_dir()
    build_status = "ok"
    if a.build:
        try:
            build_status = build_programs(err)
        except KeyboardInterrupt:
            print("\nsuite: interrupted while building; nothing was run", file=err)
            return 130
        if build_status == "failed":
            return 1
        if not a.no_plot:
            ensure_matplotlib(err)
    programs, missing = select_programs(a.programs, bin_dir)
    for extra, why in ((BASELINE, "the baseline of the speed-ups"),
                       (PEER_BASELINE, "the baseline of the 'vs sorted' speed-ups")):
        # Speed-ups need their baseline at the same grid points.
        if programs and extra not in [p.name for p in programs] and is_built(bin_dir, extra):
            programs.append(BY_NAME[extra])
            print(f"suite: adding {extra} as {why}", file=err)
    order = {p.name: i for i, p in enumerate(PROGRAMS)}
    programs.sort(key=lambda p: order[p.name])

    errors = []
    for name, named in missing:
        if named:
            errors.append(f"{name}: not built (no {Path(bin_dir) / name})")
    if missing:
        print(f"suite: not built, left out: {', '.join(n for n, _ in missing)}", file=err)
    if not programs:
        print(f"suite: no built program to run in {bin_dir} (./suite builds them)", file=err)
        for e in errors:
            print(f"  {e}", file=err)
        return 1

    seed = a.seed if a.seed is not None else random.SystemRandom().randrange(2**32)
    rng = random.Random(seed)
    plain_env = run_environment(False, not a.no_huge_pages)
    verify_env = run_environment(True, not a.no_huge_pages)
    verify = not a.no_verify
    tasks, skipped = plan(programs, s.keys, s.query_cnt, s.repetitions, a.warmup)
    context = machine_context(bin_dir, plain_env)
    cores = context["usable_cpus"]
    # Sanitizer builds reserve terabytes of shadow address space at start: a cap on the address
    # space would kill every run, so they run without one (the prediction still skips points).
    sanitized = _cmake_cache(Path(bin_dir).parent).get("SUITE_SANITIZE", "").upper() in (
        "ON", "TRUE", "1", "YES")
    context["address_space_capped"] = not sanitized
    context.update(
        command_line=shlex.join([sys.argv[0], *argv]), working_dir=os.getcwd(), seed=seed,
        verify=verify, memory_limit_bytes=s.memory_limit,
        grid={"key_counts": s.keys, "query_cnt": s.query_cnt, "repetitions": s.repetitions,
              "warmup": a.warmup, "build_order": a.build_order, "timeout_s": a.timeout,
              "programs": [p.name for p in programs], "not_built": [n for n, _ in missing]})
    print(f"suite: {len(programs)} program(s); keys {', '.join(map(str, s.keys))}; "
          f"{s.query_cnt} queries, {s.repetitions} counted runs after {a.warmup} warm-up"
          f"{'; the first run of each point checks its answers' if verify else ', not verified'}"
          f"; seed {seed}", file=err)
    load_before = context["load_avg"]
    if load_before:
        print(_load_line(f"{load_before[0]:.2f} before", load_before[:1], cores), file=err)
    for p in skipped:
        print(f"suite: skipping {p['program']} at {p['value_cnt']} keys: {p['note']}", file=err)

    progress = Progress(tasks, s.query_cnt, err)
    started = time.monotonic()
    points, runs = list(skipped), []
    peaks = {}  # program -> {value_cnt: peak resident bytes, or a bound from above}
    too_big = {}  # program -> the smallest key count that did not fit

    def finish(task):
        point = aggregate(task.prog, task.value_cnt, s.query_cnt, task.done)
        peak = point.get("peak_rss_bytes") or point.get("peak_rss_at_most")
        if peak and point["status"] == "ok":
            peaks.setdefault(task.prog.name, {})[task.value_cnt] = peak
        if point["status"] == "skipped":
            too_big.setdefault(task.prog.name, task.value_cnt)
        points.append(point)
        progress.finished_point(point)
        if point["status"] not in ("ok", "skipped"):
            errors.append(f"{task.prog.name} at {task.value_cnt} keys: {point['status']}: "
                          f"{point['note']}")

    def skip(task, note):
        task.stopped = True
        progress.stopped(task, task.runs)
        point = skipped_point(task.prog, task.value_cnt, s.query_cnt, note)
        points.append(point)
        progress.finished_point(point)

    interrupted = False
    try:
        for n in s.keys:
            group = [t for t in tasks if t.value_cnt == n]
            memory = s.memory_limit or meminfo().get("MemAvailable")
            for t in group:
                # Do not run what cannot fit: it would only end in swap or an allocation failure.
                name = t.prog.name
                if name in too_big:
                    skip(t, f"needs more memory than available: it did not fit at "
                            f"{too_big[name]} keys")
                    continue
                guess = predict_peak(peaks.get(name, {}), n, fixed_bytes(s.query_cnt))
                if guess and memory and guess > memory:
                    k = max(k for k in peaks[name] if k < n)
                    skip(t, f"needs more memory than available: about {show_bytes(guess)} "
                            f"(from {show_bytes(peaks[name][k])} at {k} keys), "
                            f"{show_bytes(memory)} available")
            for t in interleaved(group, rng):
                i = len(t.done)
                verified = verify and i == 0
                progress.running(t, i, verified)
                r = run_once(Path(bin_dir) / t.prog.name, t.prog.form,
                             program_args(n, s.query_cnt, a.build_order), a.timeout,
                             env=verify_env if verified else plain_env,
                             memory_limit=address_space_limit(memory, t.prog.threads)
                             if memory and not sanitized else None)
                progress.finished_run(t, r["wall_s"], verified)
                r.update(program=t.prog.name, kind=t.prog.kind, layout=t.prog.layout,
                         source_tree=t.prog.source, key_type=t.prog.key,
                         threads=t.prog.threads, form=t.prog.form, value_cnt=n,
                         query_cnt=s.query_cnt, build_order=a.build_order, repetition=i,
                         warmup=i < t.warmup, verify=verified)
                t.done.append(r)
                runs.append(r)
                if r["status"] != "ok":
                    # A failing point fails again: do not wait out more time-outs.
                    t.stopped = True
                    progress.stopped(t, t.runs - len(t.done))
                if not t.left():
                    finish(t)
    except KeyboardInterrupt:
        interrupted = True
        # A second Ctrl-C must not cut the files short.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
    progress.clear()
    wall = time.monotonic() - started
    load_after = load_average()
    context.update(wall_s=round(wall, 1), load_avg_after=load_after, interrupted=interrupted)

    points.sort(key=lambda p: (p["value_cnt"], order[p["program"]]))
    add_speedups(points)
    out_dir = Path(a.out) if a.out else REPO / "results" / datetime.datetime.now().strftime(
        "%Y%m%d-%H%M%S")
    try:
        if interrupted:
            json_path = write_results(out_dir, context, points, runs)
            print(f"\nsuite: interrupted; wrote the {len(points)} finished point(s) and all "
                  f"{len(runs)} run(s) so far to {out_dir}/ (runs.csv, summary.csv, "
                  f"results.json)", file=err)
            return 130
        for line in tables(points, cores, verify):
            print(line, file=out)
        json_path = write_results(out_dir, context, points, runs)
        written = f"wrote {out_dir}/runs.csv, summary.csv and results.json"
        if a.markdown:
            Path(a.markdown).write_text(markdown(points, context, verify))
            written += f", and {a.markdown}"
        print(f"{written} (suite took {_duration(wall)})", file=out)
    finally:
        if interrupted:
            signal.signal(signal.SIGINT, signal.default_int_handler)
    if not a.no_plot:
        ok, message = make_plots(json_path, out_dir)
        print(message if ok else f"suite: {message}", file=out if ok else err)
    if load_before and load_after:
        print(_load_line(f"{load_before[0]:.2f} before, {load_after[0]:.2f} after",
                         [load_after[0]], cores), file=err)
    status = 0
    if errors:
        print(f"\nsuite: {len(errors)} failure(s):", file=err)
        for e in errors:
            print(f"  {e}", file=err)
        status = 1
    if not any(p["status"] == "ok" for p in points):
        print("suite: nothing was measured: every point was skipped or failed", file=err)
        status = 1
    if build_status == "partial":
        print("suite: the build failed for some programs (see above)", file=err)
        status = 1
    return status


# ---------------------------------------------------------------------------------------------
# compare


@functools.lru_cache(maxsize=None)
def _u_distribution(m, n):
    """How many orderings of m values of one sample and n of the other give each U (the pairs
    in which the first sample's value is the larger), for U = 0 .. m n."""
    if m == 0 or n == 0:
        return (1,)
    out = [0] * (m * n + 1)
    # The largest value belongs to the first sample (it beats all n others) or to the second.
    for u, c in enumerate(_u_distribution(m - 1, n)):
        out[u + n] += c
    for u, c in enumerate(_u_distribution(m, n - 1)):
        out[u] += c
    return tuple(out)


def mann_whitney(x, y):
    """The two-sided Mann-Whitney U test of two samples: (U of x, p). Exact for small samples
    without ties; otherwise the normal approximation with tie and continuity correction."""
    m, n = len(x), len(y)
    if not m or not n:
        return None, 1.0
    pooled = sorted(x + y)
    rank, i = {}, 0
    while i < len(pooled):
        j = i
        while j + 1 < len(pooled) and pooled[j + 1] == pooled[i]:
            j += 1
        rank[pooled[i]] = (i + j) / 2 + 1  # ties share their mean rank
        i = j + 1
    u = sum(rank[v] for v in x) - m * (m + 1) / 2
    ties = [t for t in collections.Counter(pooled).values() if t > 1]
    if not ties and m * n <= 400:
        counts = _u_distribution(m, n)
        k = round(u)
        below, above = sum(counts[:k + 1]), sum(counts[k:])
        return u, min(1.0, 2 * min(below, above) / sum(counts))
    total = m + n
    variance = m * n / 12 * ((total + 1) - sum(t**3 - t for t in ties) / (total * (total - 1)))
    if variance <= 0:
        return u, 1.0  # every value the same
    z = max(abs(u - m * n / 2) - 0.5, 0.0) / math.sqrt(variance)
    return u, math.erfc(z / math.sqrt(2))


def smallest_p(m, n):
    """The smallest two-sided p the exact test can give for samples of m and n."""
    return min(1.0, 2 / math.comb(m + n, m))


def _run_times(doc):
    """(program, value_cnt) -> ns per answered query of every counted run of a point that
    succeeded."""
    answered = {(p["program"], p["value_cnt"]): p.get("answered") for p in doc["benchmarks"]
                if p.get("status") == "ok"}
    times = {}
    for r in doc.get("runs", []):
        k = (r.get("program"), r.get("value_cnt"))
        if r.get("status") == "ok" and not r.get("warmup") and r.get("ms") is not None \
                and answered.get(k):
            times.setdefault(k, []).append(r["ms"] * 1e6 / answered[k])
    return times


# Five runs against five can reach p = 0.0079 at best (every new run beyond every old one): a
# level of 0.01 flags only such clean separations, which runs of one distribution show less
# than once in a hundred, leaving room for the drift between two runs taken minutes apart.
ALPHA = 0.01
MIN_EFFECT = 0.05


def compare(old, new, alpha=ALPHA, min_effect=MIN_EFFECT):
    """Per program and key count: the ratio of the new to the old median ns per answered query,
    its range, and the Mann-Whitney p over the runs. A change is flagged SLOWER or FASTER only
    when it is significant (p < alpha) and at least min_effect; deterministic reports are
    flagged when their values changed. Returns the lines."""
    def index(doc):
        return {(p["program"], p["value_cnt"]): p for p in doc["benchmarks"]
                if p.get("status") == "ok"}

    a, b = index(old), index(new)
    ta, tb = _run_times(old), _run_times(new)
    rows = [("program", "keys", "old ns", "new ns", "new/old", "range", "p", "change")]
    notes, weak = [], set()
    order = {p.name: i for i, p in enumerate(PROGRAMS)}
    keys = sorted(set(a) | set(b), key=lambda k: (k[1], order.get(k[0], 99), k[0]))
    for k in keys:
        if k not in a or k not in b:
            notes.append(f"{k[0]} at {k[1]} keys: only in {'NEW' if k in b else 'OLD'}")
            continue
        o, n = a[k], b[k]
        if o["form"] != "time":
            fields = ["count"] if o["form"] == "count" else [
                "branching_factor", "tree_height", "average_key_count"]
            ov = ", ".join(str(o.get(f)) for f in fields)
            nv = ", ".join(str(n.get(f)) for f in fields)
            rows.append((k[0], k[1], ov, nv, "", "", "", "same" if ov == nv else "CHANGED"))
            continue
        x, y = ta.get(k), tb.get(k)
        if not x or not y:
            notes.append(f"{k[0]} at {k[1]} keys: no counted runs to compare")
            continue
        ratio = statistics.median(y) / statistics.median(x)
        _, p = mann_whitney(y, x)
        if smallest_p(len(x), len(y)) >= alpha:
            weak.add((len(x), len(y)))
        if p < alpha and max(ratio, 1 / ratio) - 1 >= min_effect:
            change = "SLOWER" if ratio > 1 else "FASTER"
        elif p < alpha:
            change = f"below {min_effect:.0%}"
        else:
            change = "not significant"
        if o["query_cnt"] != n["query_cnt"]:
            change += f" (queries {o['query_cnt']} -> {n['query_cnt']})"
        rows.append((k[0], k[1], f"{statistics.median(x):.1f}", f"{statistics.median(y):.1f}",
                     f"{ratio:.3f}", f"{min(y) / max(x):.2f}-{max(y) / min(x):.2f}",
                     f"{p:.4f}", change))
    head = []
    for label, doc in (("OLD", old), ("NEW", new)):
        c = doc.get("context", {})
        head.append(f"{label}: {c.get('date', '?')}, commit {c.get('git_commit', '?')[:12]}"
                    f"{' (dirty)' if c.get('git_dirty') else ''}, {c.get('cpu_model', '?')}")
    head.append(f"Timed programs: median ns per answered query; range: the ratio of any new run "
                f"to any old run; p: Mann-Whitney U test over the runs. A change is flagged "
                f"when p < {alpha:g} and the medians differ by {min_effect:.0%} or more. "
                f"Other programs: their report values.")
    for m, n in sorted(weak):
        notes.append(f"with {m} old and {n} new runs no p can fall below {alpha:g} (the "
                     f"least is {smallest_p(m, n):.4f}): nothing there can be flagged; run "
                     f"more --repetitions")
    return head + [""] + _align(rows, right={1, 2, 3, 4, 5, 6}) + ([""] + notes if notes
                                                                   else [])


def cmd_compare(argv, out=sys.stdout, err=sys.stderr):
    ap = argparse.ArgumentParser(prog="suite compare",
                                 description="Compare two result files (or their folders).")
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--alpha", type=float, default=ALPHA,
                    help=f"significance level of the rank test (default {ALPHA:g})")
    ap.add_argument("--min-effect", type=float, default=MIN_EFFECT * 100, metavar="PERCENT",
                    help=f"smallest change of the median worth flagging, in %% (default "
                         f"{MIN_EFFECT * 100:g})")
    a = ap.parse_args(argv)
    try:
        if not 0 < a.alpha < 1 or a.min_effect < 0:
            raise UsageError("--alpha must lie between 0 and 1 and --min-effect must not be "
                             "negative")
        old, new = load_results(a.old), load_results(a.new)
    except UsageError as e:
        print(f"suite: {e}", file=err)
        return 2
    for line in compare(old, new, a.alpha, a.min_effect / 100):
        print(line, file=out)
    return 0


# ---------------------------------------------------------------------------------------------
# plot, list


def cmd_plot(argv, out=sys.stdout, err=sys.stderr):
    ap = argparse.ArgumentParser(prog="suite plot", description="Redraw the plots of a result.")
    ap.add_argument("results", help="results.json or its folder")
    ap.add_argument("--out", help="folder for the PNG files (default: the result's folder)")
    a = ap.parse_args(argv)
    path = Path(a.results)
    json_path = path / "results.json" if path.is_dir() else path
    try:
        load_results(json_path)
    except UsageError as e:
        print(f"suite: {e}", file=err)
        return 2
    ok, message = make_plots(json_path, Path(a.out) if a.out else json_path.parent)
    print(message if ok else f"suite: {message}", file=out if ok else err)
    return 0 if ok else 1


def cmd_list(argv, out=sys.stdout, err=sys.stderr):
    ap = argparse.ArgumentParser(prog="suite list", description="The programs of the suite.")
    ap.add_argument("--bin", default=None)
    a = ap.parse_args(argv)
    bin_dir = a.bin or default_bin_dir()
    rows = [("program", "kind", "layout", "source tree", "key type", "threads", "report",
             "capacity", "batch", "built")]
    for p in PROGRAMS:
        rows.append((p.name, p.kind, p.layout, p.source, p.key, p.threads, p.form,
                     p.capacity if p.capacity < MAX_KEYS else "-", p.batch,
                     "yes" if is_built(bin_dir, p.name) else "no"))
    for line in _align(rows, right={5, 7, 8}):
        print(line, file=out)
    return 0


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    commands = {"compare": cmd_compare, "plot": cmd_plot, "list": cmd_list, "run": cmd_run}
    if argv and argv[0] in commands:
        return commands[argv[0]](argv[1:])
    return cmd_run(argv)


if __name__ == "__main__":
    sys.exit(main())
