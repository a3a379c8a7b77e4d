"""What memory a run may take, and whether a point will fit before it is run."""

import re

from suite.common import MiB, read_text, show_bytes

# Threads reserve address space that they never touch (a stack and a malloc arena each): the
# limit on a run's address space leaves room for that above the memory the run may use.
RESERVED_BASE = 256 * MiB
RESERVED_PER_THREAD = 128 * MiB


def meminfo():
    """/proc/meminfo in bytes, e.g. {"MemTotal": ..., "MemAvailable": ...}."""
    info = {}
    for line in read_text("/proc/meminfo").splitlines():
        m = re.match(r"(\w+):\s+(\d+) kB$", line)
        if m:
            info[m.group(1)] = int(m.group(2)) * 1024
    return info


def address_space_limit(memory, threads):
    return memory + RESERVED_BASE + RESERVED_PER_THREAD * threads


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


class MemoryGuard:
    """Keeps what each program's points took, and says which points not to run: every larger
    key count of a program that ran out, and a count its smaller ones predict will not fit."""

    def __init__(self, query_cnt):
        self.fixed = fixed_bytes(query_cnt)
        self.peaks = {}  # program -> {value_cnt: peak resident bytes, or a bound from above}
        self.too_big = {}  # program -> the smallest key count that did not fit

    def measured(self, point):
        peak = point.get("peak_rss_bytes") or point.get("peak_rss_at_most")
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
