"""The machine's limits: runs the machine probe, caches its figures per machine, checks them, shows
them, and checks the lower-bound model (bound.py) on the probe's own kernels.

The probe (build/<preset>/machine/machine_probe) prints one JSON object: per working set (L1, L2,
LLC, DRAM) the time per line of a dependent load chase and of independent random loads with and
without software prefetch; one core's streaming read bandwidth; ns per instruction at the core's
best rate; the huge-page share of its DRAM buffer; the cache sizes it read. A measurement takes
seconds, so it is kept in a cache file per machine (host name, CPU model, kernel) and redone only
on request or when the machine or the figures' form changed.
"""

import datetime
import json
import math
import os
import platform
import socket
import subprocess
import tempfile
from pathlib import Path

try:
    from . import bound
except ImportError:  # imported as a plain module, with this folder on sys.path
    import bound

LEVEL_NAMES = ("L1", "L2", "LLC", "DRAM")
LEVEL_FIGURES = ("dependent_ns_per_line", "independent_ns_per_line",
                 "independent_prefetch_ns_per_line")
CHECK_LIMIT = 1.3  # the model must hold on its own kernels within this factor
PROBE_TIMEOUT_S = 300


def probe_path(build_dir):
    """Where the build puts the probe: <build>/machine/machine_probe (build = build/release)."""
    return Path(build_dir) / "machine" / "machine_probe"


def default_cache_path(build_dir):
    """The cache file beside the build folders: build/machine.json for build/release."""
    return Path(build_dir).resolve().parent / "machine.json"


def _cpu_model():
    try:
        with open("/proc/cpuinfo", encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.lower().startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def machine_key():
    """What makes cached figures this machine's: host name, CPU model and kernel release."""
    return {"host": socket.gethostname(), "cpu": _cpu_model(), "kernel": platform.release()}


def available_cores():
    """The cores this process may run on: the `cores` of the bound's min(threads, cores)."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _positive_number(v):
    return (isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v) and v > 0)


def validate(figures):
    """Returns figures if they have the probe's form with sensible values; else ValueError naming
    the first problem."""
    if not isinstance(figures, dict):
        raise ValueError("the machine figures are not a JSON object")
    levels = figures.get("levels")
    if not isinstance(levels, list) or [lv.get("name") if isinstance(lv, dict) else None
                                        for lv in levels] != list(LEVEL_NAMES):
        raise ValueError(f"the machine figures need the levels {', '.join(LEVEL_NAMES)} in order")
    previous_set = 0
    for lv in levels:
        ws = lv.get("working_set_bytes")
        if not isinstance(ws, int) or isinstance(ws, bool) or ws <= previous_set:
            raise ValueError(f"level {lv['name']}: working_set_bytes must be a whole number larger "
                             f"than the level below's, not {ws!r}")
        previous_set = ws
        for key in LEVEL_FIGURES:
            if not _positive_number(lv.get(key)):
                raise ValueError(f"level {lv['name']}: {key} must be a positive number, "
                                 f"not {lv.get(key)!r}")
    for key in ("stream_bytes_per_ns", "ns_per_instruction"):
        if not _positive_number(figures.get(key)):
            raise ValueError(f"{key} must be a positive number, not {figures.get(key)!r}")
    share = figures.get("dram_huge_page_share")
    if not isinstance(share, (int, float)) or isinstance(share, bool) or not 0 <= share <= 1:
        raise ValueError(f"dram_huge_page_share must be in [0, 1], not {share!r}")
    caches = figures.get("cache_sizes_bytes")
    if not isinstance(caches, dict) or not all(_positive_number(caches.get(k))
                                               for k in ("L1d", "L2", "LLC")):
        raise ValueError("cache_sizes_bytes needs L1d, L2 and LLC in bytes")
    return figures


def run_probe(binary, args=(), timeout=PROBE_TIMEOUT_S):
    """Runs the probe and returns its parsed JSON object; RuntimeError with the reason if not."""
    binary = Path(binary)
    if not binary.is_file() or not os.access(binary, os.X_OK):
        raise RuntimeError(f"no machine probe at {binary} (build it: cmake --build --preset "
                           "release --target machine_probe)")
    try:
        r = subprocess.run([str(binary), *[str(a) for a in args]], capture_output=True,
                           text=True, timeout=timeout, check=False)
    except subprocess.TimeoutExpired:
        raise RuntimeError(f"the machine probe took more than {timeout} s") from None
    if r.returncode != 0:
        why = r.stderr.strip().splitlines()[-1] if r.stderr.strip() else "no message"
        raise RuntimeError(f"the machine probe exited with status {r.returncode}: {why}")
    try:
        return json.loads(r.stdout)
    except json.JSONDecodeError as e:
        raise RuntimeError(f"the machine probe printed no JSON object ({e})") from None


def _write_atomically(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=path.parent, prefix=path.name, suffix=".tmp")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def read_cache(cache_file, key=None):
    """The cached figures if the file holds valid ones for this machine (key), else None."""
    try:
        with open(cache_file, encoding="utf-8") as f:
            entry = json.load(f)
        if entry.get("key") != (key if key is not None else machine_key()):
            return None
        return validate(entry["figures"])
    except (OSError, ValueError, KeyError, TypeError, AttributeError):
        return None


def load(binary, cache_file, remeasure=False, probe_args=(), log=None):
    """This machine's figures: from the cache file when it holds this machine's, else measured by
    the probe and cached. remeasure=True measures in any case. log(str) hears when it measures."""
    cache_file = Path(cache_file)
    key = machine_key()
    if not remeasure:
        cached = read_cache(cache_file, key)
        if cached is not None:
            return cached
    if log:
        log(f"measuring this machine's limits with {binary} (about 5 s)")
    figures = validate(run_probe(binary, probe_args))
    entry = {"key": key,
             "measured_utc": datetime.datetime.now(datetime.timezone.utc).isoformat(
                 timespec="seconds"),
             "figures": figures}
    _write_atomically(cache_file, json.dumps(entry, indent=1) + "\n")
    return figures


def _bytes_text(n):
    for unit, size in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if n >= size:
            v = n / size
            return f"{v:.0f} {unit}" if v == int(v) else f"{v:.1f} {unit}"
    return f"{n} B"


def format_table(figures):
    """The figures as a few lines of text."""
    lines = [f"{'level':<6} {'working set':>11}  {'dependent':>9}  {'independent':>11}  "
             f"{'+ prefetch':>10}   (ns per line)"]
    for lv in figures["levels"]:
        lines.append(f"{lv['name']:<6} {_bytes_text(lv['working_set_bytes']):>11}  "
                     f"{lv['dependent_ns_per_line']:9.2f}  {lv['independent_ns_per_line']:11.2f}  "
                     f"{lv['independent_prefetch_ns_per_line']:10.2f}")
    c = figures["cache_sizes_bytes"]
    lines.append(f"streaming read, one core: {figures['stream_bytes_per_ns']:.1f} bytes/ns; "
                 f"best rate: {figures['ns_per_instruction']:.3f} ns per instruction")
    lines.append(f"caches: L1d {_bytes_text(c['L1d'])}, L2 {_bytes_text(c['L2'])}, "
                 f"LLC {_bytes_text(c['LLC'])}; DRAM buffer on huge pages: "
                 f"{100 * figures['dram_huge_page_share']:.0f} %")
    return lines


# ---- the model's check on the probe's own kernels ------------------------------------------

CHECK_KERNELS = ("dependent", "independent")
CHECK_LEVELS = ("LLC", "DRAM")
# Loads per timed repetition: about 20 ms at DRAM speed, as the probe times its figures.
TIMED_LOADS = {"dependent": 1 << 17, "independent": 1 << 20}
COUNTED_LOADS = 50_000  # under callgrind: the counts per load are what matter


def check_row(kernel, level, working_set_bytes, measured_ns, totals, loads, figures):
    """One line of the check: the kernel's measured ns per load against its own bound.

    The independent loads' own bound is the model's (every miss at full memory-level
    parallelism); the chase's is the same model with each miss at a dependent load's latency,
    since a chase has one miss in flight at a time. `model_ratio` is measured over the model's
    bound for both: at least about 1 if the bound is a floor."""
    costs = bound.per_query(totals, loads)
    access = "dependent" if kernel == "dependent" else "independent"
    own = bound.lower_bound(costs, figures, access=access)
    model = bound.lower_bound(costs, figures)
    ratio = measured_ns / own["bound_ns"]
    return {
        "kernel": kernel, "level": level, "working_set_bytes": working_set_bytes,
        "measured_ns": measured_ns, "costs_per_load": costs,
        "bound_ns": own["bound_ns"], "limit": own["limit"], "ratio": ratio,
        "model_bound_ns": model["bound_ns"], "model_ratio": measured_ns / model["bound_ns"],
        "holds": 1 / CHECK_LIMIT <= ratio <= CHECK_LIMIT,
    }


def best_figures(measured):
    """The best of several measurements of the figures, figure by figure: the least time per line
    and per instruction, the most bytes per ns (each a limit: a disturbance only makes it worse)."""
    best = json.loads(json.dumps(measured[0]))
    for f in measured[1:]:
        for lv, other in zip(best["levels"], f["levels"]):
            for key in LEVEL_FIGURES:
                lv[key] = min(lv[key], other[key])
        best["ns_per_instruction"] = min(best["ns_per_instruction"], f["ns_per_instruction"])
        best["stream_bytes_per_ns"] = max(best["stream_bytes_per_ns"], f["stream_bytes_per_ns"])
        best["dram_huge_page_share"] = min(best["dram_huge_page_share"],
                                           f["dram_huge_page_share"])
    return best


def model_check(binary, figures=None, valgrind="valgrind", rounds=3, repeat=7, log=None):
    """Runs the probe's dependent chase and independent loads at the LLC and DRAM working sets,
    timed and under callgrind (the cost runs' cache model), and compares each time with the bound
    computed from the counted misses and the machine figures. Returns (figures, rows): the
    figures the bounds used and a list of check_row dicts.

    The times are the best of `rounds` runs taking turns (each the best of `repeat` loops). With
    figures=None, each round also measures the figures anew and the best of them is used, so that
    times and figures come from the same stretch of time: on a machine shared with other work,
    the memory's times drift by more than the check's tolerance within a minute, and the check is
    of the model, not of that drift."""
    fresh = figures is None
    measured = []
    if not fresh:
        validate(figures)
    best = {}
    for r in range(rounds):
        if log:
            log(f"model check: timed round {r + 1} of {rounds}")
        if fresh:
            measured.append(validate(run_probe(binary)))
            figures = best_figures(measured)
        cases = []
        for level in CHECK_LEVELS:
            ws = next(lv["working_set_bytes"] for lv in figures["levels"] if lv["name"] == level)
            cases += [(kernel, level, ws) for kernel in CHECK_KERNELS]
        for kernel, level, ws in cases:
            timed = run_probe(binary, ["--kernel", kernel, "--bytes", ws,
                                       "--loads", TIMED_LOADS[kernel], "--repeat", repeat])
            best[kernel, level] = min(best.get((kernel, level), math.inf), timed["ns_per_line"])
    rows = []
    with tempfile.TemporaryDirectory(prefix="machine_check") as tmp:
        for kernel, level, ws in cases:
            if log:
                log(f"model check: {kernel} loads over {_bytes_text(ws)} ({level}) under callgrind")
            out = Path(tmp) / f"{kernel}_{level}.out"
            cmd = bound.callgrind_command(out, [binary, "--kernel", kernel, "--bytes", ws,
                                                "--loads", COUNTED_LOADS, "--repeat", 1], valgrind)
            try:
                r = subprocess.run(cmd, capture_output=True, text=True, check=False,
                                   timeout=PROBE_TIMEOUT_S)
            except FileNotFoundError:
                raise RuntimeError(f"{valgrind} not found (Debian: apt-get install "
                                   "valgrind)") from None
            if r.returncode != 0:
                why = r.stderr.strip().splitlines()[-1] if r.stderr.strip() else "no message"
                raise RuntimeError(f"callgrind failed on the probe ({r.returncode}): {why}")
            rows.append(check_row(kernel, level, ws, best[kernel, level],
                                  bound.parse_callgrind(out), COUNTED_LOADS, figures))
    return figures, rows


def format_check(rows):
    """The check as lines of text."""
    lines = [f"{'kernel':<12} {'level':<5} {'measured':>9} {'own bound':>9} {'ratio':>6}  "
             f"{'model bound':>11} {'ratio':>6}  {'D1 miss':>7} {'LL miss':>7} {'instr':>6}"
             "  (ns and counts per load)"]
    for r in rows:
        c = r["costs_per_load"]
        lines.append(f"{r['kernel']:<12} {r['level']:<5} {r['measured_ns']:9.2f} "
                     f"{r['bound_ns']:9.2f} {r['ratio']:6.2f}  {r['model_bound_ns']:11.2f} "
                     f"{r['model_ratio']:6.2f}  {c['d1_misses']:7.3f} {c['ll_misses']:7.3f} "
                     f"{c['instructions']:6.1f}" + ("" if r["holds"] else "  OUTSIDE 1.3x"))
    return lines


if __name__ == "__main__":  # a manual run: python3 tools/suite/machine.py [build dir] [--check]
    import sys
    build = Path(next((a for a in sys.argv[1:] if not a.startswith("--")),
                      Path(__file__).resolve().parents[2] / "build" / "release"))
    figs = load(probe_path(build), default_cache_path(build), remeasure="--remeasure" in sys.argv,
                log=print)
    print("\n".join(format_table(figs)))
    if "--check" in sys.argv:
        figs, rows = model_check(probe_path(build), log=print)
        print("figures measured alongside the check:")
        print("\n".join(format_table(figs)))
        print("\n".join(format_check(rows)))
