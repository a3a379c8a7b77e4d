"""The programs of the suite: what each one is, and which are built."""

import fnmatch
import os
from dataclasses import dataclass
from pathlib import Path

from suite.common import REPO, UsageError

BASELINE = "btree_find_int"
# The second speed-up column: a plain binary search over the same keys.
PEER_BASELINE = "peer_sorted_array_int"

# Keys 0 .. n - 1 carry the values 10 x key in 32-bit arithmetic: the driver refuses more.
MAX_KEYS = 214748365
# Above 2^24 + 1 keys, consecutive keys stop being distinct floats: the float programs refuse.
FLOAT_KEYS = 16777217


@dataclass(frozen=True)
class Program:
    name: str
    layout: str
    source: str
    key: str
    threads: int
    form: str  # "time", "count" or "statistics"
    capacity: int = MAX_KEYS  # a larger value_cnt is refused with exit status 2
    batch: int = 1  # queries are answered in whole batches of this many
    kind: str = "layout"  # "layout": a program of the suite; "peer": a known search to rank against

    def answered(self, query_cnt):
        """How many of query_cnt queries the search answers (the rest of the last batch is left)."""
        return (query_cnt // self.batch) * self.batch


PROGRAMS = [
    Program("btree_find_int", "none (find)", "B+ tree map", "int", 1, "time"),
    Program("vbp_btree_int_omp", "VBP", "B+ tree map", "int", 8, "time", batch=512),
    Program("vbp_btree_int_stats", "VBP", "B+ tree map", "int", 1, "statistics", batch=8),
    Program("gather_bptree_double_omp", "gather", "classic B+ tree", "double", 4, "time", batch=4),
    Program("gather_randbin_int_omp", "gather", "binary, random", "int", 2, "time",
            capacity=10000, batch=2),
    Program("gather_balbin_int_omp", "gather", "binary, median", "int", 8, "time",
            capacity=1000000, batch=8),
    Program("seg_bptree_double", "seg", "classic B+ tree", "double", 1, "count"),
    Program("seg_btree_float", "seg", "B+ tree map", "float", 1, "time", capacity=FLOAT_KEYS),
    Program("vbp_balbin_double_omp", "VBP", "binary, median", "double", 6, "time", batch=384),
    Program("vbp_randbin_float_omp", "VBP", "binary, random", "float", 2, "time",
            capacity=FLOAT_KEYS, batch=128),
    Program("vbp_balbin_int_omp", "VBP", "binary, median", "int", 2, "time", batch=128),
    Program("vbp_balbin_double_seq", "VBP", "binary, median", "double", 1, "count", batch=8),
    Program("vbp_randbin_int_seq", "VBP", "binary, random", "int", 1, "time", batch=8),
    Program("fast_randbin_double", "FAST", "binary, random", "double", 1, "count",
            capacity=16383),
    Program("peer_sorted_array_int", "sorted array", "sorted keys", "int", 1, "time",
            kind="peer"),
    Program("peer_std_map_int", "std::map", "sorted keys", "int", 1, "time", kind="peer"),
    Program("peer_eytzinger_int", "Eytzinger", "sorted keys", "int", 1, "time", kind="peer"),
    Program("peer_static_btree_int", "static B+ tree", "sorted keys", "int", 1, "time",
            kind="peer"),
]
BY_NAME = {p.name: p for p in PROGRAMS}


def default_bin_dir():
    return os.environ.get("SUITE_BIN_DIR") or str(REPO / "build" / "release" / "bin")


def is_built(bin_dir, name):
    path = Path(bin_dir) / name
    return path.is_file() and os.access(path, os.X_OK)


def match_programs(patterns):
    """Program names chosen by name or glob, in table order, and those named exactly. A
    pattern that matches no program is a usage error."""
    chosen, named = [], set()
    for pattern in patterns or ["*"]:
        hits = [p.name for p in PROGRAMS if fnmatch.fnmatchcase(p.name, pattern)]
        if not hits:
            raise UsageError(f"no program matches {pattern!r} (see: ./suite list)")
        if pattern in BY_NAME:
            named.add(pattern)
        chosen.extend(h for h in hits if h not in chosen)
    order = [p.name for p in PROGRAMS]
    chosen.sort(key=order.index)
    return chosen, named


def select_programs(patterns, bin_dir):
    """Programs chosen by name or glob, in table order. Returns (chosen and built, missing
    entries as (name, is_error)). A program that is not built is an error only when it was
    named exactly; a pattern that matches no program is a usage error."""
    chosen, named = match_programs(patterns)
    built, missing = [], []
    for name in chosen:
        if is_built(bin_dir, name):
            built.append(BY_NAME[name])
        else:
            missing.append((name, name in named))
    return built, missing


def order_of(name):
    """A program's place in the table (unknown names last), for sorting."""
    return next((i for i, p in enumerate(PROGRAMS) if p.name == name), len(PROGRAMS))
