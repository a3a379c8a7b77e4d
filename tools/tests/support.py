"""What the runner tests share: fake programs, and runs to aggregate."""

import os
import stat
import sys
from pathlib import Path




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
    # Right in the timed runs, wrong when it checks itself.
    "peer_eytzinger_int": 'if [ "${SUITE_VERIFY:-}" = 1 ]; then echo "peer_eytzinger_int: error: '
                          'wrong answer for query 3 (17): got 100, expected 170" >&2; exit 4; fi; '
                          'printf "1.000000,"',
}


def make_fakes(folder, fakes):
    folder.mkdir()
    for name, body in fakes.items():
        path = folder / name
        path.write_text(body if body.startswith("#!") else f"#!/bin/sh\n{body}\n")
        path.chmod(path.stat().st_mode | stat.S_IXUSR)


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
