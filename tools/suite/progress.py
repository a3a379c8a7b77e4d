"""The progress line on standard error, and the time left."""

import math
import statistics
import sys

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
