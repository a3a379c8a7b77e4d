"""Running one program once: spawn it with its environment and address-space cap, wait with a
time-out, stop it on Ctrl-C, and say how it ended."""

import json
import os
import re
import resource
import select
import signal
import subprocess
import tempfile
import time

from suite.common import MiB, ReportError, error_line, read_text
from suite.records import Outcome
from suite.reports import parse_report

# How a program says that it ran out of memory, or that its layout cannot fit.
# The OpenMP runtime says it in its own words when the team's threads cannot start.
_OUT_OF_MEMORY = re.compile(r"out of memory|needs \d+ bytes|bad_alloc|Cannot allocate memory"
                            r"|Thread creation failed|Out of memory allocating", re.I)


def program_args(value_cnt, query_cnt, build_order):
    return ["value_cnt", str(value_cnt), "query_cnt", str(query_cnt), "build_order",
            str(build_order)]


def run_environment(verify, huge_pages):
    """The programs' environment: the runner's own, with the verification switch set for the
    verified run only (whatever the user's shell exports) and the huge-page policy."""
    env = dict(os.environ)
    # A SUITE_DESCRIBE left in the shell would make every run print its description instead.
    for name in ("SUITE_VERIFY", "SUITE_DESCRIBE"):
        env.pop(name, None)
    if verify:
        env["SUITE_VERIFY"] = "1"
    if not huge_pages:
        env["SUITE_HUGE_PAGES"] = "0"
    return env


def huge_page_policy(env):
    return "off" if env.get("SUITE_HUGE_PAGES") == "0" else "on"


def own_rss():
    """The runner's resident bytes now (0 if unknown)."""
    try:
        return int(read_text("/proc/self/statm").split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except (IndexError, ValueError, OSError):
        return 0


def _peak(outcome, maxrss, floor):
    """A child's peak resident memory from its ru_maxrss. A child starts as a copy of the
    runner, and the kernel keeps that copy's size in ru_maxrss across exec: a figure no larger
    than the runner's own size says only that the program stayed below it."""
    if maxrss <= floor + MiB:
        outcome.peak_rss_at_most = max(maxrss, floor + MiB)
    else:
        outcome.peak_rss_bytes = maxrss


def _child_setup(memory_limit, cpu=None):
    """The preexec_fn of a run: lets the program see Ctrl-C again (the runner holds it back
    while it starts a child), caps its address space at memory_limit bytes, within the hard
    limit, when one is given, and keeps it on one core when cpu is given (--pin)."""
    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    limit = memory_limit
    if limit and hard != resource.RLIM_INFINITY:
        limit = min(limit, hard)

    def setup():
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
        if limit:
            resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
        if cpu is not None:
            os.sched_setaffinity(0, {cpu})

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


def _exit_code(status):
    if hasattr(os, "waitstatus_to_exitcode"):
        return os.waitstatus_to_exitcode(status)
    return -os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status)


def _spawn(path, args, env, memory_limit, out_f, err_f, cpu=None):
    # A Ctrl-C while the child starts would leave it running unseen: hold it back until the
    # child is known (the caller unblocks it).
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    # Output goes to files, not pipes, so that waiting for the child with wait4 (for its
    # resource usage) cannot deadlock on a full pipe.
    return subprocess.Popen(
        [str(path), *args], stdin=subprocess.DEVNULL, stdout=out_f, stderr=err_f, env=env,
        start_new_session=True, preexec_fn=_child_setup(memory_limit, cpu))


# The facts a program writes to SUITE_FACTS_FILE, and the run fields they fill.
PHASES = ("source_tree", "queries", "layout_build", "result_array", "search", "verify")
FACT_FIELDS = ("structure_bytes", "layout_array_bytes", "huge_page_bytes", "huge_page_share")


def read_facts(path):
    """The run fields from a program's facts file: {} when it wrote none (a program of an older
    build) or wrote something else than one JSON object of numbers."""
    try:
        doc = json.loads(read_text(path) or "null")
    except ValueError:
        return {}
    if not isinstance(doc, dict):
        return {}

    def number(v):
        return v if isinstance(v, (int, float)) and not isinstance(v, bool) and v >= 0 else None

    phases = doc.get("phases_s") if isinstance(doc.get("phases_s"), dict) else {}
    out = {f"{name}_s": number(phases.get(name)) for name in PHASES}
    out.update({name: number(doc.get(name)) for name in FACT_FIELDS})
    return {k: v for k, v in out.items() if v is not None}


def run_once(path, form, args, timeout, env=None, memory_limit=None, means=None, cpu=None):
    """Runs one program once, its address space capped at memory_limit bytes when given, and
    returns how it ended (an Outcome): its status, report values, error line, the wall time
    of the whole process and its peak resident memory. means(code, words) says what the
    program's exit statuses mean (its description); by default 4 is a wrong answer and 1
    running out of memory. cpu: the one core it may run on (None: any)."""
    start = time.monotonic()
    floor = own_rss()
    with tempfile.TemporaryFile() as out_f, tempfile.TemporaryFile() as err_f, \
            tempfile.TemporaryDirectory(prefix="suite-facts-") as facts_dir:
        facts_path = os.path.join(facts_dir, "facts.json")
        env = dict(os.environ if env is None else env, SUITE_FACTS_FILE=facts_path)
        mask = signal.pthread_sigmask(signal.SIG_BLOCK, set())
        try:
            proc = _spawn(path, args, env, memory_limit, out_f, err_f, cpu)
        except (OSError, subprocess.SubprocessError) as e:
            signal.pthread_sigmask(signal.SIG_SETMASK, mask)
            why = getattr(e, "strerror", None) or e
            return Outcome(status="failed", error=f"could not start: {why}")
        try:
            signal.pthread_sigmask(signal.SIG_SETMASK, mask)  # a Ctrl-C held back comes here
            waited = _wait(proc.pid, timeout)
        except BaseException:
            _kill(proc)  # Ctrl-C: leave no run behind
            raise
        outcome = Outcome()
        if waited is None:
            status, usage = _kill(proc)
            outcome.status, outcome.error = "timeout", f"timed out after {timeout:g} s"
        else:
            status, usage = waited
            proc.returncode = _exit_code(status)  # reaped here: Popen must not wait again
        outcome.wall_s = round(time.monotonic() - start, 6)
        _peak(outcome, usage.ru_maxrss * 1024, floor)  # Linux counts KiB
        outcome.minor_faults, outcome.major_faults = usage.ru_minflt, usage.ru_majflt
        if waited is None:
            return outcome
        outcome.facts = read_facts(facts_path)
        out_f.seek(0)
        err_f.seek(0)
        out = out_f.read().decode("utf-8", "replace")
        err = err_f.read().decode("utf-8", "replace")
    _judge(outcome, proc.returncode, form, out, err, means)
    return outcome


def _default_means(code, words):
    return {4: "wrong answer", 1: "out of memory"}.get(code) == words


def _judge(outcome, code, form, out, err, means=None):
    """Fills in how a finished run went from its exit code and output."""
    if code == 0:
        try:
            outcome.values = parse_report(form, out)
        except ReportError as e:
            outcome.status, outcome.error = "bad_output", str(e)
        return
    if code < 0:
        try:
            how = f"killed by {signal.Signals(-code).name}"
        except ValueError:
            how = f"killed by signal {-code}"
    else:
        how = f"exit status {code}"
    line = error_line(err, out)
    outcome.error = f"{how}: {line}" if line else how
    means = means or _default_means
    if code > 0 and means(code, "wrong answer"):
        outcome.status = "wrong_answer"  # the program's check of its own results failed
    elif (code == -signal.SIGABRT or code > 0 and means(code, "out of memory")) \
            and _OUT_OF_MEMORY.search(err):
        outcome.status = "out_of_memory"
    else:
        outcome.status = "failed"
