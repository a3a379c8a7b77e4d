"""The plan of a run: the grid's tasks, and the shuffled rounds in which their runs go."""

import random
from dataclasses import dataclass, field

from suite.aggregate import skipped_point


@dataclass
class Task:
    prog: object  # registry.Program
    value_cnt: int
    runs: int  # including warm-up
    warmup: int
    done: list = field(default_factory=list)  # the records of the runs so far
    stopped: bool = False  # a run failed, or the point was skipped: no more runs
    # Runs until precise: runs is then the count planned so far, and the point ends when the
    # plan says why (stopped_by: precise, max_runs or budget; fixed for a fixed count).
    adaptive: bool = False
    stopped_by: str = None

    def left(self):
        return 0 if self.stopped else self.runs - len(self.done)


def plan(programs, key_counts, query_cnt, repetitions, warmup):
    """The grid's tasks, and the points skipped for capacity."""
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


def fresh_seed():
    return random.SystemRandom().randrange(2**32)


def interleaved(tasks, rng):
    """The runs of one key count's tasks, one task per step: round r takes the r-th run of every
    task that still has one, in a fresh shuffled order, so that a burst of background load
    falls on several programs' runs instead of on all runs of one. A task that stops drops out
    of the rounds that follow."""
    while True:
        here = [t for t in tasks if t.left()]
        if not here:
            return
        rng.shuffle(here)
        for t in here:
            if t.left():
                yield t
