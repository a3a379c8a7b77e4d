"""What the runner tests share: fake programs, and runs to aggregate."""

import json
import os
import shlex
import stat
import sys
from pathlib import Path

from suite.registry import from_description


def timed_runs(times, warmup=1):
    return [{"status": "ok", "error": "", "ms": t, "warmup": i < warmup}
            for i, t in enumerate(times)]


FAKES = {
    "btree_find_int": 'echo "${SUITE_VERIFY:-}" >> "$0.log"; printf "8.000000,"',
    "seg_btree_float": 'printf "2.000000,"',
    "vbp_btree_int_omp": 'echo "vbp_btree_int_omp: error: cannot start 8 threads" >&2; exit 1',
    "gather_bptree_double_omp": 'printf "oops\\n"',
    "vbp_balbin_int_omp": 'sleep 5; printf "1.000000,"',
    "seg_bptree_double": 'echo "$2"',  # the count is the value_cnt
    "vbp_btree_int_stats": 'printf "branching factor: 32\\ntree height: 2\\n'
                           'average key count:12.5\\n"',
    "fast_randbin_double": 'if [ -e "$0.ran" ]; then echo 2; else touch "$0.ran"; echo 1; fi',
    "vbp_randbin_int_seq": 'kill -SEGV $$',
    "peer_sorted_array_int": 'printf "4.000000,"',
    "peer_sorted_array_float": 'printf "4.000000,"',
    # Right in the timed runs, wrong when it checks itself.
    "peer_eytzinger_int": 'if [ "${SUITE_VERIFY:-}" = 1 ]; then echo "peer_eytzinger_int: error: '
                          'wrong answer for query 3 (17): got 100, expected 170" >&2; exit 4; fi; '
                          'printf "1.000000,"',
}


# What the fake programs say of themselves (SUITE_DESCRIBE=1), in table order: the facts of the
# real programs, and a float sorted-array peer for the float programs' "vs sorted" column.
def _described(name, layout, source, key, threads, form, capacity=214748365, batch=1,
               kind="layout"):
    return {"name": name, "kind": kind, "layout": layout, "source_tree": source,
            "key_type": key, "value_type": "int", "threads": threads, "batch": batch,
            "capacity": capacity, "capacity_reason": "its capacity", "report": form,
            "reads_build_order": True, "usage_line": False, "huge_pages": "on",
            "exit_statuses": {"0": "the report was printed", "1": "out of memory",
                              "2": "bad input", "3": "the processor lacks AVX2 or POPCNT",
                              "4": "a verified run found a wrong answer"}}


DESCRIPTIONS = [_described(*facts[:6], **facts[6]) for facts in [
    ("btree_find_int", "none (find)", "B+ tree map", "int", 1, "time", {"kind": "baseline"}),
    ("vbp_btree_int_omp", "VBP", "B+ tree map", "int", 8, "time", {"batch": 512}),
    ("vbp_btree_int_stats", "VBP", "B+ tree map", "int", 1, "statistics", {"batch": 8}),
    ("gather_bptree_double_omp", "gather", "classic B+ tree", "double", 4, "time",
     {"batch": 4}),
    ("gather_randbin_int_omp", "gather", "binary, random", "int", 2, "time",
     {"capacity": 10000, "batch": 2}),
    ("gather_balbin_int_omp", "gather", "binary, median", "int", 8, "time",
     {"capacity": 1000000, "batch": 8}),
    ("seg_bptree_double", "seg", "classic B+ tree", "double", 1, "count", {}),
    ("seg_btree_float", "seg", "B+ tree map", "float", 1, "time", {"capacity": 16777217}),
    ("vbp_balbin_double_omp", "VBP", "binary, median", "double", 6, "time", {"batch": 384}),
    ("vbp_randbin_float_omp", "VBP", "binary, random", "float", 2, "time",
     {"capacity": 16777217, "batch": 128}),
    ("vbp_balbin_int_omp", "VBP", "binary, median", "int", 2, "time", {"batch": 128}),
    ("vbp_balbin_double_seq", "VBP", "binary, median", "double", 1, "count", {"batch": 8}),
    ("vbp_randbin_int_seq", "VBP", "binary, random", "int", 1, "time", {"batch": 8}),
    ("fast_randbin_double", "FAST", "binary, random", "double", 1, "count",
     {"capacity": 16383}),
    ("peer_sorted_array_int", "sorted array", "sorted keys", "int", 1, "time", {"kind": "peer"}),
    ("peer_sorted_array_float", "sorted array", "sorted keys", "float", 1, "time",
     {"kind": "peer"}),
    ("peer_std_map_int", "std::map", "sorted keys", "int", 1, "time", {"kind": "peer"}),
    ("peer_eytzinger_int", "Eytzinger", "sorted keys", "int", 1, "time", {"kind": "peer"}),
    ("peer_static_btree_int", "static B+ tree", "sorted keys", "int", 1, "time",
     {"kind": "peer"}),
]]
DESCRIBED = {d["name"]: d for d in DESCRIPTIONS}
BY_NAME = {d["name"]: from_description(d) for d in DESCRIPTIONS}
PROGRAMS = list(BY_NAME.values())


def _describing(name, body, description):
    """A fake's script with an answer to SUITE_DESCRIBE=1 in front of its body."""
    answer = json.dumps(description)
    if not body.startswith("#!"):
        return (f"#!/bin/sh\ncase \"${{SUITE_DESCRIBE:-}}\" in 1) echo {shlex.quote(answer)}; "
                f"exit 0;; esac\n{body}\n")
    first, rest = body.split("\n", 1)
    if "python" not in first:
        return body
    return (f"{first}\nimport os as _os, sys as _sys\n"
            f"if _os.environ.get('SUITE_DESCRIBE') == '1':\n"
            f"    _sys.stdout.write({answer!r} + '\\n')\n    _sys.exit(0)\n{rest}")


def make_fakes(folder, fakes, listed=True):
    """Writes executable fakes; those named as programs describe themselves, and the folder's
    programs.list names every program of the table (listed) so that the rest are not built."""
    folder.mkdir()
    for name, body in fakes.items():
        path = folder / name
        if name in DESCRIBED:
            text = _describing(name, body, DESCRIBED[name])
        else:
            text = body if body.startswith("#!") else f"#!/bin/sh\n{body}\n"
        path.write_text(text)
        path.chmod(path.stat().st_mode | stat.S_IXUSR)
    if listed and any(name in DESCRIBED for name in fakes):
        (folder / "programs.list").write_text("".join(d["name"] + "\n" for d in DESCRIPTIONS))


TOOLS = Path(__file__).resolve().parent.parent


def suite_command(*args):
    """The runner as ./suite starts it: python3 -m suite, the package's folder on the path
    (suite_env)."""
    return [sys.executable, "-m", "suite", *args]


def suite_env(env=None):
    env = dict(os.environ if env is None else env)
    path = [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    env["PYTHONPATH"] = os.pathsep.join([str(TOOLS)] + path)
    return env
