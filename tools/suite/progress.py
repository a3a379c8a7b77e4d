"""The progress line on standard error, and the time left."""

import math
import statistics
import sys
import time

from suite.common import duration as _duration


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
        self.phases = {}  # (program, value_cnt) -> (build, search) seconds its facts gave
        self.width = 0
        # Runs until precise: the least counted runs of a point, and when the time budget
        # ends (time.monotonic(); None: no budget).
        self.min_runs = None
        self.budget_end = None

    def replan(self):
        """The total after the plan of runs changed: those done and those still planned."""
        self.total = self.done + sum(t.left() for t in self.tasks)

    @staticmethod
    def _x(n):
        # Building the trees and the layout grows like n log n; it is what grows with the keys.
        return n * math.log2(max(n, 2))

    def _cost(self, name, n):
        runs = self.plain.get((name, n)) or self.walls.get((name, n))
        return statistics.fmean(runs) if runs else None

    def per_run(self, task):
        """Expected wall seconds of one run of the task: what its runs took at this key count;
        else what its own runs cost at the nearest smaller count, grown with the keys: along
        the line through its two nearest smaller counts (in n log n), or, from one, its part
        above the cost of starting a process, scaled by n log n. A program not run yet costs
        what the others cost at this count."""
        name, n = task.prog.name, task.value_cnt
        here = self._cost(name, n)
        if here is not None:
            return here
        smaller = sorted({k for (p, k) in self.walls if p == name and k < n})
        grown = self._grown_phases(name, smaller[-1], n) if smaller else None
        if grown is not None:
            return grown
        if len(smaller) >= 2:
            (k1, k2), x = smaller[-2:], self._x
            w1, w2 = self._cost(name, k1), self._cost(name, k2)
            return w2 + max(w2 - w1, 0.0) / (x(k2) - x(k1)) * (x(n) - x(k2))
        if smaller:
            k = smaller[0]
            w = self._cost(name, k)
            start = min(min(runs) for runs in self.walls.values())
            return start + (w - start) * self._x(n) / self._x(k)
        others = [statistics.fmean(w) for (p, k), w in self.walls.items() if k == n]
        return statistics.fmean(others) if others else None

    def _grown_phases(self, name, k, n):
        """A run at n keys from the program's runs at k that wrote their phases: the build
        (source tree and layout) grows like n log n, the search by the cube root of the keys
        (its misses climb through the caches: over 28 programs from 10^3 to 10^6 keys, the
        cube root overstated the whole grid's wall time about 2x, the square root 3.5x), and
        the rest (starting, drawing the queries, checking) stays. None without phases."""
        parts = self.phases.get((name, k))
        w = self._cost(name, k)
        if not parts or w is None:
            return None
        build = statistics.fmean(b for b, _ in parts)
        search = statistics.fmean(s for _, s in parts)
        rest = max(w - build - search, 0.0)
        return rest + build * self._x(n) / self._x(k) + search * (n / k) ** (1 / 3)

    def budget_per_run(self, task):
        """per_run for sharing a time budget, whose split must not swing on one noisy count:
        a key count not run yet costs at most what the program's largest count run so far
        cost, times the square root of the growth in keys (the queries, fixed, take much of
        a run, so the build's n log n overstates the growth from a single smaller count)."""
        each = self.per_run(task)
        name, n = task.prog.name, task.value_cnt
        if each is None or self._cost(name, n) is not None:
            return each
        smaller = [k for (p, k) in self.walls if p == name and k < n]
        if not smaller:
            return each
        k = max(smaller)
        return min(each, self._cost(name, k) * math.sqrt(n / k))

    def seconds_left(self):
        """The planned runs' time; within the time budget, except for the minimum runs, which
        run whatever it says."""
        total = minimum = 0.0
        for t in self.tasks:
            if t.left():
                each = self.per_run(t) if self.budget_end is None else self.budget_per_run(t)
                if each is None:
                    return None
                total += each * t.left()
                least = t.left() if not t.adaptive or self.min_runs is None else \
                    min(t.left(), max(t.warmup + self.min_runs - len(t.done), 0))
                minimum += each * least
        if self.budget_end is not None:
            total = min(total, max(self.budget_end - time.monotonic(), minimum))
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

    def finished_run(self, task, wall_s, verified=False, facts=None):
        self.done += 1
        self.walls.setdefault((task.prog.name, task.value_cnt), []).append(wall_s)
        facts = facts or {}
        if not verified and facts.get("search_s") is not None:
            build = (facts.get("source_tree_s") or 0.0) + (facts.get("layout_build_s") or 0.0)
            self.phases.setdefault((task.prog.name, task.value_cnt), []).append(
                (build, facts["search_s"]))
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
