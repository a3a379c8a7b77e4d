"""What memory a run may take, and whether a point will fit before it is run."""

import os
import re
import resource

from suite.common import MiB, read_text, show_bytes

# The cap on a run's address space is the memory it may use plus what it maps without using:
# the shared libraries' code and data, and each thread's stack. Measured by bisecting
# `ulimit -v` on runs of 1000 keys and 1000 queries: the smallest cap a program starts and
# finishes under is 6.7 MiB with 1 thread (3.4 MiB resident), 16 MiB with 2 threads, 31 MiB
# with 4, 49 MiB with 6 and 64 to 77 MiB with 8: the libraries, then one 8 MiB stack (the
# default stack size, RLIMIT_STACK) per thread. (A thread's malloc arena needs no room: when
# glibc cannot reserve one it falls back to the main arena.)
LIBRARIES = 16 * MiB
DEFAULT_STACK = 8 * MiB


def meminfo():
    """/proc/meminfo in bytes, e.g. {"MemTotal": ..., "MemAvailable": ...}."""
    info = {}
    for line in read_text("/proc/meminfo").splitlines():
        m = re.match(r"(\w+):\s+(\d+) kB$", line)
        if m:
            info[m.group(1)] = int(m.group(2)) * 1024
    return info


def thread_stack_bytes(env=None):
    """The address space one thread's stack reserves: OMP_STACKSIZE for the OpenMP team when
    set, else the stack limit, which is what a new thread gets by default."""
    env = os.environ if env is None else env
    m = re.fullmatch(r"\s*(\d+)\s*([bBkKmMgG]?)\s*", env.get("OMP_STACKSIZE", ""))
    if m:
        unit = {"": 1024, "B": 1, "K": 1024, "M": MiB, "G": 1 << 30}[m.group(2).upper()]
        return max(int(m.group(1)) * unit, DEFAULT_STACK)
    soft, _ = resource.getrlimit(resource.RLIMIT_STACK)
    return DEFAULT_STACK if soft == resource.RLIM_INFINITY else max(soft, DEFAULT_STACK)


def address_space_limit(memory, threads, stack=None):
    """The cap on a run's address space: the memory it may use, and the room its libraries and
    its threads' stacks reserve without touching."""
    return memory + LIBRARIES + threads * (stack or thread_stack_bytes())


def fixed_bytes(query_cnt):
    """Memory a run takes whatever its key count: the C++ runtime and the threads, and the
    queries with their results."""
    return 16 * MiB + 16 * query_cnt


def predict_peak(measured, n, fixed=0):
    """The peak resident bytes a program should reach at n keys, from its peaks at smaller key
    counts ({value_cnt: bytes}): a line through the two largest, or, from a single one, its
    part above the fixed bytes scaled by the key counts. None when there is too little to go
    on: nothing smaller, or a jump so far that small runs say little about it. Only figures
    measured above the runner's own size count: a bound from above, scaled up by the keys,
    would predict far more than a run takes."""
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


class MemoryGuard:
    """Keeps what each program's points took, and says which points not to run: every larger
    key count of a program that ran out, and a count its smaller ones predict will not fit."""

    def __init__(self, query_cnt):
        self.fixed = fixed_bytes(query_cnt)
        self.peaks = {}  # program -> {value_cnt: peak resident bytes, or a bound from above}
        self.too_big = {}  # program -> the smallest key count that did not fit

    def measured(self, point):
        # A point that stayed below the runner's own size says nothing about its growth.
        peak = point.get("peak_rss_bytes")
        if peak and point["status"] == "ok":
            self.peaks.setdefault(point["program"], {})[point["value_cnt"]] = peak
        if point["status"] == "skipped":
            self.too_big.setdefault(point["program"], point["value_cnt"])

    def why_not(self, name, n, memory):
        """Why the program should not run at n keys with memory bytes to spare, or ""."""
        if name in self.too_big:
            return f"needs more memory than available: it did not fit at {self.too_big[name]} keys"
        peaks = self.peaks.get(name, {})
        guess = predict_peak(peaks, n, self.fixed)
        if guess and memory and guess > memory:
            k = max(k for k in peaks if k < n)
            return (f"needs more memory than available: about {show_bytes(guess)} (from "
                    f"{show_bytes(peaks[k])} at {k} keys), {show_bytes(memory)} available")
        return ""
