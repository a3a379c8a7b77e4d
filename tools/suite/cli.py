"""The command line of a run: its options, the counts and sizes they take, and the settings
that everything about them checked before anything is built gives."""

import argparse
import math
import re
from dataclasses import dataclass

from suite.common import UsageError, show_bytes
from suite.files import check_file, check_folder
from suite.memory import meminfo
from suite.registry import match_programs

# Keys 0 .. n - 1 carry the values 10 x key in 32-bit arithmetic: no program holds more. Each
# program's own capacity, often smaller, comes from its description.
MAX_KEYS = 214748365

DEFAULT_KEYS = [10**3, 10**4, 10**5, 10**6]
DEFAULT_QUERIES = 10**6
QUICK_KEYS = [10**3, 10**4, 10**5]
QUICK_QUERIES = 10**5
QUICK_REPETITIONS = 3

# Repeat until sure: the default precision (half the 95 % interval of the median, over it),
# the fewest counted runs that can reach a 95 % interval at all, the most, and the time
# budget of a whole run, which a default ./suite must finish within 3 minutes.
DEFAULT_PRECISION = 3.0
MIN_RUNS = 6
DEFAULT_MAX_RUNS = 40
DEFAULT_MAX_TIME = 150.0


# Larger counts are refused before they are computed: 10^999999999 must not take the runner
# minutes of arithmetic to turn down.
COUNT_DIGITS = 18
_COUNT = re.compile(r"(\d+)(?:\.(\d+))?(?:[eE]([+-]?\d+))?|(\d+)\^([+-]?\d+)")


def _shown(text, limit=40):
    return repr(text if len(text) <= limit else text[:limit] + "...")


def _whole(digits, exponent, text):
    """digits x 10^exponent as an int, refused when too large or not whole."""
    digits = digits.lstrip("0") or "0"
    if digits != "0" and len(digits) + exponent > COUNT_DIGITS + 1:
        raise UsageError(f"{_shown(text)} is too large for a count (at most 10^{COUNT_DIGITS})")
    if exponent < 0:
        kept, cut = digits[:exponent] or "0", digits[exponent:].rjust(-exponent, "0")
        if cut.strip("0"):
            raise UsageError(f"{_shown(text)} is not a whole number: a count is")
        digits, exponent = kept, 0
    return int(digits) * 10**exponent


def parse_count(text):
    """A key or query count: 1000, 1e6, 10^6 or 1_000_000."""
    t = text.strip().replace("_", "")
    if t.startswith("-") and _COUNT.fullmatch(t[1:]):
        raise UsageError(f"a count must not be negative: {_shown(text)}")
    m = _COUNT.fullmatch(t)
    if not m:
        hint = " (write a thousand as 1000 or 1_000)" if "," in t else ""
        raise UsageError(f"not a count: {_shown(text)}{hint}")
    whole, fraction, exp, base, power = m.groups()
    if base is not None:
        if len(power.lstrip("+-")) > 4 or len(base) > COUNT_DIGITS + 1:
            raise UsageError(f"{_shown(text)} is too large for a count (at most 10^{COUNT_DIGITS})")
        b, e = int(base), int(power)
        if e < 0 and b > 1:
            raise UsageError(f"{_shown(text)} is not a whole number: a count is")
        if b > 1 and e * math.log10(b) > COUNT_DIGITS:
            raise UsageError(f"{_shown(text)} is too large for a count (at most 10^{COUNT_DIGITS})")
        return b ** max(e, 0) if b else (1 if e == 0 else 0)
    if exp is not None and len(exp.lstrip("+-")) > 4:
        if exp.startswith("-"):
            raise UsageError(f"{_shown(text)} is not a whole number: a count is")
        raise UsageError(f"{_shown(text)} is too large for a count (at most 10^{COUNT_DIGITS})")
    fraction = fraction or ""
    return _whole(whole + fraction, int(exp or 0) - len(fraction), text)


def parse_counts(text, option="--keys"):
    counts = []
    for part in text.split(","):
        if re.fullmatch(r"\s*0\d+\s*", part):
            # 1,000 is one thousand to a reader, and the counts 1 and 0 to a list.
            raise UsageError(f"{option} {_shown(text)}: commas separate counts, so {part.strip()!r} "
                             f"is a count of its own (write a thousand as 1000 or 1_000)")
        if part.strip():
            counts.append(parse_count(part))
    return counts


def parse_key_counts(text):
    """The key counts of --keys in ascending order, and a message for duplicates (merged)."""
    keys = parse_counts(text)
    if not keys:
        raise UsageError(f"--keys {_shown(text)} gives no key count")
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
        raise UsageError(f"not a memory size: {_shown(text)} (e.g. 512M or 8G)")
    factor = 1024 ** " KMGT".index(m.group(2).upper() or " ")
    value = int(float(m.group(1)) * factor)
    if value <= 0:
        raise UsageError(f"a memory size must be positive: {_shown(text)}")
    return value


class Parser(argparse.ArgumentParser):
    """An option parser whose refusals are one line, like the runner's own."""

    def error(self, message):
        self.exit(2, f"{self.prog}: {message} (see {self.prog} --help)\n")


def run_parser():
    ap = Parser(
        prog="suite",
        description="Run the benchmark programs over a grid of key counts and summarise them. "
                    "Other commands: 'compare OLD NEW', 'plot RESULTS', 'list', 'costs', 'machine'.")
    ap.add_argument("programs", nargs="*", metavar="PROGRAM",
                    help="program names or globs (default: every built program)")
    _grid_options(ap)
    _run_options(ap)
    _output_options(ap)
    return ap


def _grid_options(ap):
    """Which points to run and how many counted runs each gets."""
    ap.add_argument("--quick", action="store_true",
                    help=f"small grid: keys {','.join(map(str, QUICK_KEYS))}, "
                         f"{QUICK_QUERIES} queries, {QUICK_REPETITIONS} repetitions")
    ap.add_argument("--keys", help="key counts, comma separated (1000,1e6,10^7); default "
                                   + ",".join(map(str, DEFAULT_KEYS)))
    ap.add_argument("--queries", help=f"queries per run (default {DEFAULT_QUERIES})")
    ap.add_argument("--repetitions", type=int,
                    help="a fixed count of counted runs per point, instead of running each "
                         "until it is precise")
    ap.add_argument("--precision", metavar="PERCENT",
                    help=f"run a timed point again until half its median's 95 %% interval is "
                         f"within this share of the median (default {DEFAULT_PRECISION:g}), "
                         f"after at least {MIN_RUNS} counted runs")
    ap.add_argument("--max-runs", type=int,
                    help=f"the most counted runs of one point (default {DEFAULT_MAX_RUNS})")
    ap.add_argument("--max-time", type=float, metavar="SECONDS",
                    help=f"time budget of the whole run (default {DEFAULT_MAX_TIME:g}): the "
                         f"runs beyond the minimum go first to the points it can make "
                         f"precise, cheapest first, then to those furthest from the precision")


def _run_options(ap):
    """How each run goes."""
    ap.add_argument("--pin", action="store_true",
                    help="run the single-threaded programs on one core (sched_setaffinity)")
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


def _output_options(ap):
    """Where the programs come from, what is done around the runs and where the results go."""
    ap.add_argument("--bin", default=None, help="folder of the built programs (default "
                    "$SUITE_BIN_DIR or build/release/bin)")
    ap.add_argument("--out", help="output folder (default results/<date>-<time>)")
    ap.add_argument("--markdown", metavar="FILE", help="also write the tables as Markdown")
    ap.add_argument("--no-plot", action="store_true", help="write no PNG files")
    ap.add_argument("--wide", action="store_true",
                    help="every column on a terminal too (by default the tables there fit 120 "
                         "columns; the files and a redirected output always have them all)")
    ap.add_argument("--build", action="store_true",
                    help="configure and build the Release programs first, and install "
                         "matplotlib for the plots if needed (./suite does this unless "
                         "SUITE_NO_BUILD=1)")
    ap.add_argument("--no-bound", action="store_true",
                    help="count no costs under callgrind for the bounds: only costs cached by "
                         "earlier runs give bounds")


@dataclass
class Settings:
    keys: list
    query_cnt: int
    repetitions: int
    memory_limit: int  # None: what the machine has available at each key count
    # Repeat until sure: the precision as a fraction (None: a fixed count of runs), the most
    # counted runs of a point and the run's time budget in seconds.
    precision: float = None
    max_runs: int = None
    max_time: float = None


# One run may take at most a day: a longer time-out is a typo, and an infinite one none.
MAX_TIMEOUT = 86400.0


def _check_numbers(a):
    """The repetitions, warm-up runs and time-out."""
    if (a.repetitions is not None and a.repetitions < 1) or a.warmup < 0:
        raise UsageError("--repetitions must be at least 1 and --warmup at least 0")
    if not 0 < a.timeout <= MAX_TIMEOUT:  # also refuses nan
        raise UsageError(f"--timeout must be a number of seconds above 0 and at most "
                         f"{MAX_TIMEOUT:g}: {a.timeout}")


def _check_precision(a, quick):
    """The precision, the most runs and the time budget; None for all three when the runs are
    a fixed count (--repetitions, or --quick without any of them)."""
    asked = [name for name, value in (("--precision", a.precision), ("--max-runs", a.max_runs),
                                      ("--max-time", a.max_time)) if value is not None]
    if a.repetitions is not None and asked:
        raise UsageError(f"--repetitions keeps a fixed count of runs: it does not go with "
                         f"{' or '.join(asked)}")
    if a.repetitions is not None or (quick and not asked):
        return None, None, None
    text = a.precision if a.precision is not None else str(DEFAULT_PRECISION)
    try:
        precision = float(text.strip().rstrip("%"))
    except ValueError:
        precision = math.nan
    if not 0 < precision < 100:  # also refuses nan
        raise UsageError(f"--precision {_shown(text)}: a percentage above 0 and below 100")
    max_runs = a.max_runs if a.max_runs is not None else DEFAULT_MAX_RUNS
    if max_runs < MIN_RUNS:
        raise UsageError(f"--max-runs {max_runs}: at least {MIN_RUNS}, the fewest counted runs "
                         f"whose median has a 95 % interval")
    max_time = a.max_time if a.max_time is not None else DEFAULT_MAX_TIME
    if not 0 < max_time <= MAX_TIMEOUT * 7:
        raise UsageError(f"--max-time must be a number of seconds above 0 and at most "
                         f"{MAX_TIMEOUT * 7:g}: {a.max_time}")
    return precision / 100, max_runs, max_time


def _check_memory(text):
    limit = parse_size(text)
    total = meminfo().get("MemTotal")
    if total and limit > total:
        raise UsageError(f"--memory-limit {text}: more than this machine's memory "
                         f"({show_bytes(total)})")
    return limit


def check_args(a, err, names=None):
    """Everything about the options that can be checked before building, the programs too when
    their names are known (names), and where the results go. Raises UsageError."""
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
    if query_cnt < 1:
        raise UsageError(f"--queries {a.queries}: a run must answer at least one query")
    _check_numbers(a)
    precision, max_runs, max_time = _check_precision(a, a.quick)
    repetitions = a.repetitions if a.repetitions is not None else (
        MIN_RUNS if precision else QUICK_REPETITIONS)
    memory_limit = _check_memory(a.memory_limit) if a.memory_limit else None
    if names:
        match_programs(a.programs, names)
    if a.out is not None:
        check_folder(a.out, "--out")
    if a.markdown is not None:
        check_file(a.markdown, "--markdown")
    return Settings(keys, query_cnt, repetitions, memory_limit, precision, max_runs, max_time)
