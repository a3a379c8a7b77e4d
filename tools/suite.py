#!/usr/bin/env python3
"""Runs the benchmark programs over a grid of key counts, aggregates, compares and plots.

  tools/suite.py [PROGRAM|GLOB ...] [options]   run the suite (see --help)
  tools/suite.py compare OLD NEW                compare two result files (or their folders)
  tools/suite.py plot RESULTS                   redraw the plots of a result file
  tools/suite.py list                           the programs, their facts, and which are built

Standard library only, so it runs under any Python 3.8+. The plots need matplotlib, which
comes from Debian's python3-matplotlib and is therefore only importable by /usr/bin/python3:
the plot step runs as a subprocess under that interpreter (tools/plot.py).
"""

import argparse
import csv
import datetime
import fnmatch
import json
import math
import os
import re
import shlex
import signal
import socket
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass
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

    def answered(self, query_cnt):
        """How many of query_cnt queries the search answers (the rest of the last batch is left)."""
        return (query_cnt // self.batch) * self.batch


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
    Program("seg_btree_float", "seg", "B+ tree map", "float", 1, "time"),
    Program("vbp_balbin_double_omp", "VBP", "binary, median", "double", 6, "time", batch=384),
    Program("vbp_randbin_float_omp", "VBP", "binary, random", "float", 2, "time", batch=128),
    Program("vbp_balbin_int_omp", "VBP", "binary, median", "int", 2, "time", batch=128),
    Program("vbp_balbin_double_seq", "VBP", "binary, median", "double", 1, "count", batch=8),
    Program("vbp_randbin_int_seq", "VBP", "binary, random", "int", 1, "time", batch=8),
    Program("fast_randbin_double", "FAST", "binary, random", "double", 1, "count",
            capacity=16383),
]
BY_NAME = {p.name: p for p in PROGRAMS}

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
# Running one program once


def _error_line(stderr, stdout):
    for text in (stderr, stdout):
        lines = [line.strip() for line in text.splitlines() if line.strip()]
        if lines:
            return lines[-1]
    return ""


def run_once(path, form, args, timeout):
    """Runs one program once. Returns status ("ok", "failed", "timeout", "bad_output"), the
    parsed report values, an error line, and the wall time of the whole process."""
    start = time.monotonic()
    record = {"status": "ok", "error": ""}
    try:
        proc = subprocess.run([str(path), *args], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        record.update(status="timeout", error=f"timed out after {timeout:g} s")
    except OSError as e:
        record.update(status="failed", error=f"could not start: {e.strerror or e}")
    else:
        out = proc.stdout.decode("utf-8", "replace")
        err = proc.stderr.decode("utf-8", "replace")
        if proc.returncode != 0:
            if proc.returncode < 0:
                try:
                    how = f"killed by {signal.Signals(-proc.returncode).name}"
                except ValueError:
                    how = f"killed by signal {-proc.returncode}"
            else:
                how = f"exit status {proc.returncode}"
            line = _error_line(err, out)
            record.update(status="failed", error=f"{how}: {line}" if line else how)
        else:
            try:
                record.update(parse_report(form, out))
            except ReportError as e:
                record.update(status="bad_output", error=str(e))
    record["wall_s"] = round(time.monotonic() - start, 6)
    return record


def program_args(value_cnt, query_cnt, build_order):
    return ["value_cnt", str(value_cnt), "query_cnt", str(query_cnt), "build_order",
            str(build_order)]


# ---------------------------------------------------------------------------------------------
# Aggregation


def _base(prog, value_cnt, query_cnt):
    return {"name": f"{prog.name}/value_cnt:{value_cnt}/query_cnt:{query_cnt}",
            "program": prog.name, "layout": prog.layout, "source_tree": prog.source,
            "key_type": prog.key, "threads": prog.threads, "form": prog.form,
            "value_cnt": value_cnt, "query_cnt": query_cnt,
            "answered": prog.answered(query_cnt)}


def skipped_point(prog, value_cnt, query_cnt):
    point = _base(prog, value_cnt, query_cnt)
    point.update(status="skipped", note=f"above its capacity of {prog.capacity} keys")
    return point


def aggregate(prog, value_cnt, query_cnt, runs):
    """One grid point from its runs: median, minimum and maximum of the counted runs' times
    (warm-up runs excluded) and ns per answered query; or the value of a deterministic report,
    which must be the same in every run."""
    point = _base(prog, value_cnt, query_cnt)
    point.update(status="ok", note="")
    bad = [r for r in runs if r["status"] != "ok"]
    if bad:
        point.update(status=bad[0]["status"], note=bad[0]["error"])
        return point
    if prog.form == "time":
        times = [r["ms"] for r in runs if not r.get("warmup")]
        median = statistics.median(times)
        lo, hi = min(times), max(times)
        answered = point["answered"]
        def per_query(ms):
            return round(ms * 1e6 / answered, 4) if answered else None

        point.update(runs=len(times), median_ms=median, min_ms=lo, max_ms=hi,
                     spread=round(hi / lo, 4) if lo > 0 else None,
                     ns_per_query=per_query(median), min_ns_per_query=per_query(lo),
                     max_ns_per_query=per_query(hi),
                     queries_per_s=round(answered / (median / 1e3)) if answered and median > 0
                     else None,
                     speedup=None)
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
    """Speed-up against the baseline's ns per query at the same key and query count."""
    base = {(p["value_cnt"], p["query_cnt"]): p.get("ns_per_query") for p in points
            if p["program"] == BASELINE and p["status"] == "ok"}
    for p in points:
        b = base.get((p["value_cnt"], p["query_cnt"]))
        if p["form"] == "time" and p["status"] == "ok" and b and p.get("ns_per_query"):
            p["speedup"] = round(b / p["ns_per_query"], 4)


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


def select_programs(patterns, bin_dir):
    """Programs chosen by name or glob, in table order. Returns (chosen and built, missing
    entries as (name, is_error)). A program that is not built is an error only when it was
    named exactly; a pattern that matches no program is a usage error."""
    chosen, named = [], set()
    for pattern in patterns or ["*"]:
        hits = [p.name for p in PROGRAMS if fnmatch.fnmatchcase(p.name, pattern)]
        if not hits:
            raise UsageError(f"no program matches {pattern!r} (see: suite.py list)")
        if pattern in BY_NAME:
            named.add(pattern)
        chosen.extend(h for h in hits if h not in chosen)
    order = [p.name for p in PROGRAMS]
    chosen.sort(key=order.index)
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


def plan(programs, key_counts, query_cnt, repetitions, warmup):
    """The grid in run order, and the points skipped for capacity."""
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


# ---------------------------------------------------------------------------------------------
# Progress


def _duration(seconds):
    seconds = int(round(seconds))
    return f"{seconds // 60}m{seconds % 60:02d}s" if seconds >= 60 else f"{seconds}s"


class Progress:
    """One line on stderr, rewritten in place on a terminal; elsewhere one line per point."""

    def __init__(self, tasks, query_cnt, stream=sys.stderr):
        self.stream = stream
        self.tty = stream.isatty()
        self.total = sum(t.runs for t in tasks)
        self.total_cost = sum(t.runs * self.cost(t.value_cnt, query_cnt) for t in tasks)
        self.query_cnt = query_cnt
        self.done = 0
        self.done_cost = 0.0
        self.start = time.monotonic()
        self.width = 0

    @staticmethod
    def cost(value_cnt, query_cnt):
        # Process start-up plus work that grows with the keys and the queries.
        return 50000 + value_cnt + query_cnt

    def left(self):
        if not self.done_cost:
            return "?"
        spent = time.monotonic() - self.start
        return _duration(spent / self.done_cost * (self.total_cost - self.done_cost))

    @staticmethod
    def kind(task, i):
        if i < task.warmup:
            return "warm-up"
        return "counted" if task.prog.form == "time" or i == 0 else "repeat check"

    def running(self, task, i):
        if self.tty:
            line = (f"[{self.done + 1:>{len(str(self.total))}}/{self.total}] "
                    f"{task.prog.name}, {task.value_cnt} keys, run {i + 1} of {task.runs} "
                    f"({self.kind(task, i)}); about {self.left()} left")
            self.stream.write("\r" + line.ljust(self.width))
            self.width = len(line)
            self.stream.flush()

    def finished_run(self, task, runs=1):
        self.done += runs
        self.done_cost += runs * self.cost(task.value_cnt, self.query_cnt)

    def finished_point(self, point):
        failed = point["status"] not in ("ok", "skipped")
        what = f"{point['status'].upper()}: {point['note']}" if failed else "ok"
        if self.tty and failed:
            # Failures show at once, above the progress line.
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


def _read(path):
    try:
        return Path(path).read_text()
    except OSError:
        return ""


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
        m = re.search(r"/harness/programs/([^/]+)/", e.get("file", ""))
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


def machine_context(bin_dir):
    cpuinfo = _read("/proc/cpuinfo")

    def field(name):
        m = re.search(rf"^{name}\s*:\s*(.*)$", cpuinfo, re.M)
        return m.group(1).strip() if m else ""

    build_dir = Path(bin_dir).resolve().parent
    cache = _cmake_cache(build_dir)
    compiler = cache.get("CMAKE_CXX_COMPILER", "")
    flags = _compile_flags(build_dir)
    commit = _run_text(["git", "-C", str(REPO), "rev-parse", "HEAD"])
    dirty = bool(_run_text(["git", "-C", str(REPO), "status", "--porcelain",
                            "--untracked-files=no"]))
    try:
        load = [round(x, 2) for x in os.getloadavg()]
    except OSError:
        load = []
    try:
        usable = len(os.sched_getaffinity(0))
    except AttributeError:
        usable = os.cpu_count()
    mhz = field("cpu MHz")
    return {
        "date": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
        "host_name": socket.gethostname(),
        "cpu_model": field("model name"),
        "cpu_id": f"{field('vendor_id')} family {field('cpu family')} model {field('model')} "
                  f"stepping {field('stepping')}",
        "cpu_flags": field("flags"),
        "num_cpus": os.cpu_count(),
        "usable_cpus": usable,
        "mhz_per_cpu": round(float(mhz)) if mhz else None,
        "caches": _caches(),
        "load_avg": load,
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


def tables(points):
    """One aligned table per key count: the time programs, then the deterministic reports."""
    lines = []
    for n in sorted({p["value_cnt"] for p in points}):
        here = [p for p in points if p["value_cnt"] == n]
        queries = sorted({p["query_cnt"] for p in here})
        lines.append(f"{_keys_label(n)}, {', '.join(str(q) for q in queries)} queries")
        rows = [("program", "layout", "source tree", "key type", "threads", "median ms",
                 "ns/query", "queries/s", "spread", "speed-up")]
        for p in here:
            if p["form"] != "time":
                continue
            head = (p["program"], p["layout"], p["source_tree"], p["key_type"], p["threads"])
            if p["status"] == "ok":
                rows.append(head + (f"{p['median_ms']:.3f}", _fmt(p["ns_per_query"], ".1f"),
                                    _si(p["queries_per_s"]), _fmt(p["spread"], ".2f"),
                                    _fmt(p["speedup"], ".2f", "-") +
                                    ("x" if p["speedup"] else "")))
            else:
                rows.append(head + (_status(p), "-", "-", "-", "-"))
        if len(rows) > 1:
            lines.extend("  " + line for line in _align(rows, right={4, 5, 6, 7, 8, 9}))
        rows = [("program", "layout", "source tree", "key type", "threads", "report")]
        for p in here:
            if p["form"] == "time":
                continue
            head = (p["program"], p["layout"], p["source_tree"], p["key_type"], p["threads"])
            rows.append(head + (_report_value(p) if p["status"] == "ok" else _status(p),))
        if len(rows) > 1:
            lines.append("")
            lines.extend("  " + line for line in _align(rows, right={4}))
        notes = [p for p in here if p["note"]]
        if notes:
            lines.append("")
        for p in notes:
            what = "" if p["status"] == "ok" else _status(p) + ": "
            lines.append(f"  {p['program']}: {what}{p['note']}")
        lines.append("")
    return lines


# ---------------------------------------------------------------------------------------------
# Files


RUN_COLUMNS = ["program", "layout", "source_tree", "key_type", "threads", "form", "value_cnt",
               "query_cnt", "build_order", "repetition", "warmup", "status", "ms", "count",
               "branching_factor", "tree_height", "average_key_count", "wall_s", "error"]
POINT_COLUMNS = ["name", "program", "layout", "source_tree", "key_type", "threads", "form",
                 "value_cnt", "query_cnt", "answered", "status", "runs", "median_ms", "min_ms",
                 "max_ms", "spread", "ns_per_query", "min_ns_per_query", "max_ns_per_query",
                 "queries_per_s", "speedup", "count", "branching_factor", "tree_height",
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
    ap.add_argument("--bin", default=None, help="folder of the built programs (default "
                    "$SUITE_BIN_DIR or build/release/bin)")
    ap.add_argument("--out", help="output folder (default results/<date>-<time>)")
    ap.add_argument("--no-plot", action="store_true", help="write no PNG files")
    return ap


def cmd_run(argv, out=sys.stdout, err=sys.stderr):
    ap = run_parser()
    a = ap.parse_args(argv)
    try:
        keys = parse_counts(a.keys) if a.keys else (QUICK_KEYS if a.quick else DEFAULT_KEYS)
        query_cnt = parse_count(a.queries) if a.queries else (
            QUICK_QUERIES if a.quick else DEFAULT_QUERIES)
        if not keys:
            raise UsageError("no key counts given")
        repetitions = a.repetitions if a.repetitions is not None else (
            QUICK_REPETITIONS if a.quick else 5)
        if repetitions < 1 or a.warmup < 0:
            raise UsageError("--repetitions must be at least 1 and --warmup at least 0")
        bin_dir = a.bin or default_bin_dir()
        programs, missing = select_programs(a.programs, bin_dir)
    except UsageError as e:
        print(f"suite: {e}", file=err)
        return 2
    if programs and BASELINE not in [p.name for p in programs] and is_built(bin_dir, BASELINE):
        # Speed-ups need the baseline at the same grid points.
        programs.insert(0, BY_NAME[BASELINE])
        print(f"suite: adding {BASELINE} as the baseline of the speed-ups", file=err)

    errors = []
    for name, named in missing:
        if named:
            errors.append(f"{name}: not built (no {Path(bin_dir) / name})")
    if missing:
        print(f"suite: not built, left out: {', '.join(n for n, _ in missing)}", file=err)
    if not programs:
        print(f"suite: no built program to run in {bin_dir}", file=err)
        for e in errors:
            print(f"  {e}", file=err)
        return 1

    tasks, skipped = plan(programs, keys, query_cnt, repetitions, a.warmup)
    context = machine_context(bin_dir)
    context["grid"] = {"key_counts": keys, "query_cnt": query_cnt, "repetitions": repetitions,
                       "warmup": a.warmup, "build_order": a.build_order,
                       "timeout_s": a.timeout, "programs": [p.name for p in programs],
                       "not_built": [n for n, _ in missing]}
    print(f"suite: {len(programs)} program(s); keys {', '.join(map(str, keys))}; {query_cnt} "
          f"queries, {repetitions} counted runs after {a.warmup} warm-up", file=err)
    for s in skipped:
        print(f"suite: skipping {s['program']} at {s['value_cnt']} keys: {s['note']}", file=err)

    progress = Progress(tasks, query_cnt, err)
    started = time.monotonic()
    points, runs = list(skipped), []
    for task in tasks:
        prog, n = task.prog, task.value_cnt
        args = program_args(n, query_cnt, a.build_order)
        mine = []
        for i in range(task.runs):
            progress.running(task, i)
            r = run_once(Path(bin_dir) / prog.name, prog.form, args, a.timeout)
            progress.finished_run(task)
            r.update(program=prog.name, layout=prog.layout, source_tree=prog.source,
                     key_type=prog.key, threads=prog.threads, form=prog.form, value_cnt=n,
                     query_cnt=query_cnt, build_order=a.build_order, repetition=i,
                     warmup=i < task.warmup)
            mine.append(r)
            if r["status"] != "ok":
                # A failing point fails again: do not wait out more time-outs.
                progress.finished_run(task, task.runs - i - 1)
                break
        runs.extend(mine)
        point = aggregate(prog, n, query_cnt, mine)
        points.append(point)
        progress.finished_point(point)
        if point["status"] not in ("ok", "skipped"):
            errors.append(f"{prog.name} at {n} keys: {point['status']}: {point['note']}")
    progress.clear()
    wall = time.monotonic() - started
    context["wall_s"] = round(wall, 1)

    order = {p.name: i for i, p in enumerate(PROGRAMS)}
    points.sort(key=lambda p: (p["value_cnt"], order[p["program"]]))
    add_speedups(points)

    for line in tables(points):
        print(line, file=out)
    out_dir = Path(a.out) if a.out else REPO / "results" / datetime.datetime.now().strftime(
        "%Y%m%d-%H%M%S")
    json_path = write_results(out_dir, context, points, runs)
    print(f"wrote {out_dir}/runs.csv, summary.csv and results.json (suite took "
          f"{_duration(wall)})", file=out)
    if not a.no_plot:
        ok, message = make_plots(json_path, out_dir)
        print(message if ok else f"suite: {message}", file=out if ok else err)
    if errors:
        print(f"\nsuite: {len(errors)} failure(s):", file=err)
        for e in errors:
            print(f"  {e}", file=err)
        return 1
    return 0


# ---------------------------------------------------------------------------------------------
# compare, plot, list


def compare(old, new):
    """Per program and key count: the ratio of the new to the old ns per answered query (the
    ratio of medians at equal query counts), flagged when the runs' ranges do not overlap;
    deterministic reports are flagged when their values changed. Returns the lines."""
    def index(doc):
        return {(p["program"], p["value_cnt"]): p for p in doc["benchmarks"]
                if p.get("status") == "ok"}

    a, b = index(old), index(new)
    rows = [("program", "keys", "old", "new", "new/old", "change")]
    notes = []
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
            rows.append((k[0], k[1], ov, nv, "", "same" if ov == nv else "CHANGED"))
            continue
        if not o.get("ns_per_query") or not n.get("ns_per_query"):
            continue
        ratio = n["ns_per_query"] / o["ns_per_query"]
        if n["min_ns_per_query"] > o["max_ns_per_query"]:
            change = "SLOWER"
        elif n["max_ns_per_query"] < o["min_ns_per_query"]:
            change = "FASTER"
        else:
            change = "within spread"
        if o["query_cnt"] != n["query_cnt"]:
            change += f" (queries {o['query_cnt']} -> {n['query_cnt']})"
        rows.append((k[0], k[1], f"{o['ns_per_query']:.1f}", f"{n['ns_per_query']:.1f}",
                     f"{ratio:.3f}", change))
    head = []
    for label, doc in (("OLD", old), ("NEW", new)):
        c = doc.get("context", {})
        head.append(f"{label}: {c.get('date', '?')}, commit {c.get('git_commit', '?')[:12]}"
                    f"{' (dirty)' if c.get('git_dirty') else ''}, {c.get('cpu_model', '?')}")
    head.append("Timed programs: ns per answered query; a change is flagged when the two runs' "
                "ranges (min to max) do not overlap. Other programs: their report values.")
    return head + [""] + _align(rows, right={1, 2, 3, 4}) + ([""] + notes if notes else [])


def cmd_compare(argv, out=sys.stdout, err=sys.stderr):
    ap = argparse.ArgumentParser(prog="suite compare",
                                 description="Compare two result files (or their folders).")
    ap.add_argument("old")
    ap.add_argument("new")
    a = ap.parse_args(argv)
    try:
        old, new = load_results(a.old), load_results(a.new)
    except UsageError as e:
        print(f"suite: {e}", file=err)
        return 2
    for line in compare(old, new):
        print(line, file=out)
    return 0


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
    rows = [("program", "layout", "source tree", "key type", "threads", "report", "capacity",
             "batch", "built")]
    for p in PROGRAMS:
        rows.append((p.name, p.layout, p.source, p.key, p.threads, p.form,
                     p.capacity if p.capacity < MAX_KEYS else "-", p.batch,
                     "yes" if is_built(bin_dir, p.name) else "no"))
    for line in _align(rows, right={4, 6, 7}):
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
