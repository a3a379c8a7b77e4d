"""The command line of a run: its options, the counts and sizes they take, and the settings
that everything about them checked before anything is built gives."""

import argparse
import re
from dataclasses import dataclass

from suite.common import UsageError
from suite.registry import match_programs

# Keys 0 .. n - 1 carry the values 10 x key in 32-bit arithmetic: no program holds more. Each
# program's own capacity, often smaller, comes from its description.
MAX_KEYS = 214748365

DEFAULT_KEYS = [10**3, 10**4, 10**5, 10**6]
DEFAULT_QUERIES = 10**6
QUICK_KEYS = [10**3, 10**4, 10**5]
QUICK_QUERIES = 10**5
QUICK_REPETITIONS = 3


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
    ap.add_argument("--no-baselines", action="store_true",
                    help="run only the programs asked for: the speed-up columns then stay empty "
                         "and say why")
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


def check_args(a, err, names=None):
    """Everything about the options that can be checked before building, the programs too when
    their names are known (names). Raises UsageError."""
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
    if names:
        match_programs(a.programs, names)
    return Settings(keys, query_cnt, repetitions, memory_limit)
