"""Deterministic costs per query: each point run once under callgrind, counting only inside the
program's search (a single-threaded program's client requests switch the collection on and off
around it while the cache simulation runs through the builds, so the search finds the simulated
caches as the builds left them; a team's switch the instrumentation, and its search starts with
them empty), with one fixed cache model (bound.CACHE_MODEL), so that the figures do not move with
the machine's load. Also the cache of these costs per binary, which the bounds of timed runs
read."""

import concurrent.futures
import datetime
import json
import os
import shlex
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass
from pathlib import Path

from suite import bound
from suite.aggregate import file_kind
from suite.common import ReportError, duration, error_line
from suite.files import write_cache
from suite.process import program_args, run_environment
from suite.records import _Row
from suite.reports import parse_report

KIND = "costs"  # the context's result_kind of a cost result
FIGURES = tuple(bound.COST_EVENTS)  # instructions, d1_misses, ll_misses, mispredicts
FLAGGED = ("instructions", "d1_misses", "ll_misses")  # what compare flags
# The default grid: the default timed run's key counts (inside the first level of the cache
# model up to beyond its last level) at a tenth of its queries, enough for the misses of the
# lines the search touches first to be a small part.
DEFAULT_KEYS = [10**3, 10**4, 10**5, 10**6]
DEFAULT_QUERIES = 10**5
THRESHOLD = 0.005  # a change of a figure per query beyond 0.5 % is flagged
# Below this many events per query a figure is too small for a ratio to mean anything (a handful
# of misses in a whole run).
FLOOR = 0.001
# A team's threads run one at a time under valgrind in an order that changes from run to run, and
# they share the simulated last level: its misses moved by up to 15 % (0.05 per query) between
# two runs of the same binaries, their instructions and first-level misses by under 0.3 %. A
# team's last-level misses are flagged only beyond both of these.
TEAM_LL_THRESHOLD = 0.05
TEAM_LL_FLOOR = 0.1
CACHE_NAME = "suite-costs.json"
TIMEOUT_S = 1800.0


def cache_model_text():
    m = bound.CACHE_MODEL
    return (f"cache model: first level {m['D1'][0] // 1024} KiB {m['D1'][1]}-way (data and "
            f"instructions each), last level {m['LL'][0] >> 20} MiB {m['LL'][1]}-way, "
            f"{m['D1'][2]}-byte lines")


def result_kind(doc):
    """"costs" for a cost result, "time" for a timed run's."""
    return doc.get("context", {}).get("result_kind", "time")


@dataclass
class CostPoint(_Row):
    """One program at one key count, run once under callgrind."""
    name: str
    program: str
    kind: str
    layout: str
    source_tree: str
    key_type: str
    threads: int
    form: str
    value_cnt: int
    query_cnt: int
    answered: int
    build_order: int
    status: str = "ok"  # ok, skipped, failed, timeout
    instructions: float = None  # per answered query, the whole team's when threads > 1
    d1_misses: float = None
    ll_misses: float = None
    mispredicts: float = None
    serialized: bool = False  # several threads, run one at a time by valgrind
    wall_s: float = None
    note: str = ""


# -- the cache of costs per binary identity (path, size, modification time) and point

def cache_path(bin_dir):
    return Path(bin_dir).resolve().parent / CACHE_NAME


def _stamp(path):
    st = Path(path).stat()
    return [st.st_size, st.st_mtime_ns]


def _point_key(value_cnt, query_cnt, build_order, huge_pages):
    return f"{value_cnt}/{query_cnt}/{build_order}/{'on' if huge_pages else 'off'}"


class CostCache:
    """Costs per query by binary and point, kept while the binary's size and modification time
    stay the same. Only a cache: a file that cannot be read or written means measuring again."""

    def __init__(self, path):
        self.path = Path(path)
        self.lock = threading.Lock()
        try:
            self.doc = json.loads(self.path.read_text())
            if not isinstance(self.doc, dict):
                self.doc = {}
        except (OSError, ValueError):
            self.doc = {}

    def _entry(self, binary):
        try:
            stamp = _stamp(binary)
        except OSError:
            return None, None
        key = str(Path(binary).resolve())
        entry = self.doc.get(key)
        if not isinstance(entry, dict) or entry.get("stamp") != stamp:
            entry = {"stamp": stamp, "points": {}}
        return key, entry

    def get(self, binary, value_cnt, query_cnt, build_order, huge_pages, any_queries=False,
            at_least=0):
        """(costs, query count they were measured at), or (None, None). any_queries: costs at
        another query count of at least at_least will do, the nearest to query_cnt (the larger
        on a tie)."""
        _, entry = self._entry(binary)
        if entry is None:
            return None, None
        points = entry["points"]
        exact = points.get(_point_key(value_cnt, query_cnt, build_order, huge_pages))
        if exact:
            return exact, query_cnt
        if not any_queries:
            return None, None
        found = []
        for k, costs in points.items():
            n, q, order, huge = k.split("/")
            if int(n) == value_cnt and int(order) == build_order and int(q) >= at_least and \
                    huge == ("on" if huge_pages else "off"):
                found.append((abs(int(q) - query_cnt), -int(q), costs))
        if not found:
            return None, None
        _, q, costs = min(found, key=lambda f: f[:2])
        return costs, -q

    def put(self, binary, value_cnt, query_cnt, build_order, huge_pages, costs):
        with self.lock:
            key, entry = self._entry(binary)
            if key is None:
                return
            entry["points"][_point_key(value_cnt, query_cnt, build_order, huge_pages)] = costs
            self.doc[key] = entry
            write_cache(self.path, json.dumps(self.doc, indent=1) + "\n")


# -- one point under callgrind

def valgrind_path():
    return shutil.which("valgrind")


def cost_environment(huge_pages):
    """The runs' environment. An OpenMP team's threads that wait spin, and valgrind runs them one
    at a time: passive waiting keeps the spinning out of the counts."""
    env = run_environment(False, huge_pages)
    env["OMP_WAIT_POLICY"] = "passive"
    return env


_RUNNING = set()  # the valgrind processes in flight, to stop them all on Ctrl-C
_RUNNING_LOCK = threading.Lock()


def stop_all():
    with _RUNNING_LOCK:
        for proc in list(_RUNNING):
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except OSError:
                pass


def run_counted(binary, prog, value_cnt, query_cnt, build_order, huge_pages,
                valgrind="valgrind", timeout=TIMEOUT_S):
    """Runs one point under callgrind. Returns (status, costs per answered query or None,
    error line, wall seconds)."""
    start = time.monotonic()
    answered = prog.answered(query_cnt)
    with tempfile.TemporaryDirectory(prefix="suite-costs-") as tmp:
        out = Path(tmp) / "callgrind.out"
        cmd = bound.callgrind_command(out, [binary, *program_args(value_cnt, query_cnt,
                                                                  build_order)], valgrind,
                                      prog.callgrind)
        env = cost_environment(huge_pages)
        env["SUITE_FACTS_FILE"] = str(Path(tmp) / "facts.json")
        try:
            proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True, env=env,
                                    start_new_session=True)
        except OSError as e:
            return "failed", None, f"could not start valgrind: {e.strerror or e}", 0.0
        with _RUNNING_LOCK:
            _RUNNING.add(proc)
        try:
            stdout, stderr = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
            return "timeout", None, f"timed out after {timeout:g} s", time.monotonic() - start
        finally:
            with _RUNNING_LOCK:
                _RUNNING.discard(proc)
        wall = round(time.monotonic() - start, 3)
        # valgrind's own lines start with ==pid==; the program's error is the last other line.
        own = "\n".join(ln for ln in stderr.splitlines() if not ln.startswith("=="))
        if proc.returncode != 0:
            how = (f"killed by signal {-proc.returncode}" if proc.returncode < 0
                   else f"exit status {proc.returncode}")
            line = error_line(own, stdout) or error_line(stderr, "")
            return "failed", None, f"{how}: {line}" if line else how, wall
        try:
            parse_report(prog.form, stdout)
        except ReportError as e:
            return "failed", None, f"bad output: {e}", wall
        if not answered:
            return "failed", None, f"answers no query: {query_cnt} queries is less than one " \
                                   f"batch ({prog.batch})", wall
        try:
            costs = bound.per_query(bound.parse_callgrind(out), answered)
        except (OSError, ValueError) as e:
            return "failed", None, str(e), wall
    return "ok", {k: round(v, 6) for k, v in costs.items()}, "", wall


# -- ./suite costs

def _base(prog, value_cnt, query_cnt, build_order):
    return CostPoint(name=f"{prog.name}/value_cnt:{value_cnt}/query_cnt:{query_cnt}",
                     program=prog.name, kind=file_kind(prog), layout=prog.layout,
                     source_tree=prog.source, key_type=prog.key, threads=prog.threads,
                     form=prog.form, value_cnt=value_cnt, query_cnt=query_cnt,
                     answered=prog.answered(query_cnt), build_order=build_order,
                     serialized=prog.threads > 1)


class CostProgress:
    """A line on stderr per finished point (rewritten in place on a terminal), with the time
    left: the points left times the mean wall time of a finished one at that key count (or all
    of them), over the workers."""

    def __init__(self, total, workers, stream):
        self.total, self.workers, self.stream = total, workers, stream
        self.done = 0
        self.walls = {}
        self.left_by_keys = {}
        self.tty = stream.isatty()

    def plan(self, points):
        for p in points:
            self.left_by_keys[p] = self.left_by_keys.get(p, 0) + 1

    def seconds_left(self):
        every = [w for ws in self.walls.values() for w in ws]
        if not every:
            return None
        s = 0.0
        for n, left in self.left_by_keys.items():
            here = self.walls.get(n) or every
            s += left * sum(here) / len(here)
        return s / self.workers

    def finished(self, point):
        self.done += 1
        n = point.value_cnt
        self.left_by_keys[n] -= 1
        if point.wall_s:
            self.walls.setdefault(n, []).append(point.wall_s)
        left = self.seconds_left()
        what = (f"{point.instructions:.1f} instructions, {point.d1_misses:.2f} D1 misses per query"
                if point.status == "ok" else f"{point.status.upper()}: {point.note}")
        line = (f"[{self.done}/{self.total}] {point.program}, {point.value_cnt} keys: {what}; "
                f"about {'?' if left is None else duration(left)} left")
        if self.tty and point.status == "ok" and self.done < self.total:
            self.stream.write("\r\033[K" + line)
        else:
            self.stream.write(("\r\033[K" if self.tty else "") + line + "\n")
        self.stream.flush()


def measure_grid(programs, bin_dir, keys, query_cnt, build_order, huge_pages, cache, err,
                 workers=None, valgrind="valgrind", timeout=TIMEOUT_S):
    """Every program at every key count under callgrind, `workers` at a time (the figures are
    counted, not timed: running side by side changes none of them). Returns the CostPoints in
    grid order; a Ctrl-C stops the runs and raises KeyboardInterrupt."""
    points, todo = [], []
    for n in keys:
        for prog in programs:
            p = _base(prog, n, query_cnt, build_order)
            points.append(p)
            if n > prog.capacity:
                p.status, p.note = "skipped", f"above its capacity of {prog.capacity} keys"
            else:
                todo.append((p, prog))
    workers = workers or max(1, len(os.sched_getaffinity(0)))
    progress = CostProgress(len(todo), workers, err)
    progress.plan([p.value_cnt for p, _ in todo])

    def one(p, prog):
        status, costs, error, wall = run_counted(Path(bin_dir) / prog.name, prog, p.value_cnt,
                                                 query_cnt, build_order, huge_pages, valgrind,
                                                 timeout)
        p.status, p.wall_s, p.note = status, wall, error
        if costs:
            for k in FIGURES:
                p[k] = costs[k]
            cache.put(Path(bin_dir) / prog.name, p.value_cnt, query_cnt, build_order,
                      huge_pages, costs)
        return p

    pool = concurrent.futures.ThreadPoolExecutor(max_workers=workers)
    futures = []
    try:
        futures += [pool.submit(one, p, prog) for p, prog in todo]
        for f in concurrent.futures.as_completed(futures):
            progress.finished(f.result())
    except KeyboardInterrupt:
        for f in futures:
            f.cancel()
        stop_all()
        raise
    finally:
        pool.shutdown(wait=True)
    return points


def _label(n):
    e = len(str(n)) - 1
    return f"10^{e} keys" if n == 10**e else f"{n:,} keys"


def cost_tables(points):
    """The cost tables as text lines, one block per key count."""
    from suite.tables import align
    lines = []
    for n in sorted({p.value_cnt for p in points}):
        here = [p for p in points if p.value_cnt == n]
        q = sorted({p.query_cnt for p in here})
        lines.append(f"{_label(n)}, {', '.join(map(str, q))} queries (per answered query)")
        rows = [("program", "layout", "key type", "threads", "instructions", "D1 misses",
                 "LL misses", "mispredicts", "")]
        notes = []
        for p in here:
            if p.status == "ok":
                rows.append((p.program, p.layout, p.key_type, p.threads,
                             f"{p.instructions:.1f}", f"{p.d1_misses:.3f}",
                             f"{p.ll_misses:.3f}", f"{p.mispredicts:.3f}",
                             "team total" if p.serialized else ""))
            else:
                rows.append((p.program, p.layout, p.key_type, p.threads,
                             "skipped" if p.status == "skipped" else p.status.upper(),
                             "-", "-", "-", ""))
                notes.append(f"{p.program}: {p.note}")
        lines += ["  " + ln for ln in align(rows, right={3, 4, 5, 6, 7})]
        if notes:
            lines += [""] + ["  " + n for n in notes]
        lines.append("")
    lines.append(f"Counted by callgrind inside the search only (the builds run uncounted, but "
                 f"through the cache simulation: the search finds the caches as they left "
                 f"them); {cache_model_text()}.")
    if any(p.serialized for p in points):
        lines.append("team total: a program with several threads ran them one at a time under "
                     "valgrind, its search from empty caches (callgrind's collection switch holds "
                     "for one thread only); its figures are the whole team's per query.")
    return lines


def compare_costs(old, new, threshold=THRESHOLD):
    """Two cost results side by side: per program and key count, the new/old ratio of each figure
    per query, flagged when instructions or misses changed beyond threshold. Returns the lines."""
    from suite.tables import align

    def index(doc):
        return {(p["program"], p["value_cnt"]): p for p in doc["benchmarks"]
                if p.get("status") == "ok"}

    a, b = index(old), index(new)
    head = []
    for label, doc in (("OLD", old), ("NEW", new)):
        c = doc.get("context", {})
        head.append(f"{label}: {c.get('date', '?')}, commit {str(c.get('git_commit', '?'))[:12]}"
                    f"{' (dirty)' if c.get('git_dirty') else ''}, costs per answered query")
    head.append(f"Costs: new/old of each figure per query; a point is flagged when instructions, "
                f"D1 or LL misses change by more than {threshold:.1%} (figures below {FLOOR:g} "
                f"per query in both are not compared; a team's LL misses, which move with the "
                f"order valgrind runs its threads in, by more than {TEAM_LL_THRESHOLD:.0%} and "
                f"{TEAM_LL_FLOOR:g} per query).")
    rows = [("program", "keys", "old instr", "new instr", "instr", "D1 misses", "LL misses",
             "mispredicts", "change")]
    notes = []
    order = {}
    for doc in (new, old):
        for p in doc["benchmarks"]:
            order.setdefault(p["program"], len(order))
    flagged = 0
    for k in sorted(set(a) | set(b), key=lambda k: (k[1], order.get(k[0], 0), k[0])):
        if k not in a or k not in b:
            notes.append(f"{k[0]} at {k[1]} keys: only in {'NEW' if k in b else 'OLD'}")
            continue
        o, n = a[k], b[k]
        ratios, changed = {}, []
        for f in FIGURES:
            x, y = o.get(f), n.get(f)
            if x is None or y is None:
                ratios[f] = "-"
                continue
            if max(x, y) < FLOOR:
                ratios[f] = "="
                continue
            r = y / x if x else float("inf")
            ratios[f] = f"{r:.4f}"
            team = f == "ll_misses" and (o.get("serialized") or n.get("serialized"))
            if f in FLAGGED and abs(y - x) > threshold * x and not (
                    team and (abs(y - x) <= TEAM_LL_THRESHOLD * x
                              or abs(y - x) <= TEAM_LL_FLOOR)):
                changed.append(f.replace("_", " "))
        verdict = ("CHANGED: " + ", ".join(changed)) if changed else "same"
        flagged += bool(changed)
        if o.get("query_cnt") != n.get("query_cnt"):
            verdict += f" (queries {o.get('query_cnt')} -> {n.get('query_cnt')})"
        rows.append((k[0], k[1], f"{o['instructions']:.1f}", f"{n['instructions']:.1f}",
                     ratios["instructions"], ratios["d1_misses"], ratios["ll_misses"],
                     ratios["mispredicts"], verdict))
    tail = [f"{flagged} point(s) changed beyond {threshold:.1%}" if flagged
            else f"no point changed beyond {threshold:.1%}"]
    return head + [""] + align(rows, right={1, 2, 3, 4, 5, 6, 7}) + [""] + notes + tail


def typed_command_line(argv):
    """What the user typed: ./suite passes its own name, and adds --build after the command."""
    words = list(argv)
    if os.environ.get("SUITE_ADDED_ARGS", "").split() == ["--build"] and words[1:2] == ["--build"]:
        del words[1]
    return shlex.join([os.environ.get("SUITE_INVOKED_AS") or "suite", *words])


def cost_context(bin_dir, registry, programs, keys, query_cnt, build_order, huge_pages, argv):
    from suite.context import machine_context
    env = cost_environment(huge_pages)
    baseline = registry.baseline()
    c = machine_context(bin_dir, env, registry.names(), baseline.name if baseline else None)
    vg = valgrind_path()
    version = ""
    if vg:
        try:
            version = subprocess.run([vg, "--version"], capture_output=True, text=True,
                                     timeout=10).stdout.strip()
        except (OSError, subprocess.SubprocessError):
            pass
    c.update(result_kind=KIND,
             date=datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
             command_line=typed_command_line(["costs", *argv]), working_dir=os.getcwd(),
             valgrind=version or None,
             callgrind_command=bound.callgrind_command(
                 "<out>", ["<program>", "..."], "valgrind",
                 programs[0].callgrind if programs else "start-stop"),
             callgrind_protocols={p.name: p.callgrind for p in programs},
             cache_model={k: {"bytes": v[0], "ways": v[1], "line_bytes": v[2]}
                          for k, v in bound.CACHE_MODEL.items()},
             omp_wait_policy="passive",
             grid={"key_counts": keys, "query_cnt": query_cnt, "build_order": build_order,
                   "programs": [p.name for p in programs]},
             program_order=registry.names(), programs={p.name: p.description() for p in programs})
    return c
