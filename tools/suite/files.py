"""The result files of a run: runs.csv, summary.csv and results.json, each written whole or not
at all; where they may go; and reading one back, checked."""

import csv
import io
import json
import math
import os
import tempfile
from pathlib import Path

from suite.common import UsageError
from suite.records import Point, Run

RUN_COLUMNS = Run.columns()
POINT_COLUMNS = Point.columns()


class WriteError(Exception):
    """A result file that could not be written: one line names it and the reason."""


def _why(e):
    return e.strerror or str(e) if isinstance(e, OSError) else str(e)


def _probe(folder, what, cannot="cannot write there"):
    """Raises UsageError unless a file can be created in folder."""
    try:
        with tempfile.NamedTemporaryFile(dir=folder, prefix=".suite-probe-"):
            pass
    except OSError as e:
        raise UsageError(f"{what}: {cannot}: {_why(e)}") from None


def check_folder(path, option, make=False):
    """A folder for results that files can be written to: one that exists, or one that can be
    made (made here when make is true)."""
    p = Path(path)
    what = f"{option} {path}"
    if p.exists() and not p.is_dir():
        raise UsageError(f"{what}: not a folder")
    if not p.exists() and not make:
        # Made only when the run starts: a later refusal leaves no empty folder behind.
        parent = next(a for a in p.absolute().parents if a.exists())
        if not parent.is_dir():
            raise UsageError(f"{what}: cannot make the folder: {parent} is not a folder")
        _probe(parent, what, "cannot make the folder")
        return
    try:
        p.mkdir(parents=True, exist_ok=True)
    except OSError as e:
        raise UsageError(f"{what}: cannot make the folder: {_why(e)}") from None
    _probe(p, what)


def check_file(path, option):
    """A file that can be written whole: a new or regular file in a folder that exists."""
    p = Path(path)
    what = f"{option} {path}"
    if p.is_dir():
        raise UsageError(f"{what}: is a folder, not a file")
    if p.exists() and not p.is_file():
        raise UsageError(f"{what}: not a regular file")
    if not p.parent.is_dir():
        raise UsageError(f"{what}: no folder {p.parent}")
    _probe(p.parent, what)


def replace_atomic(path, write):
    """Calls write(tmp) with a temporary name beside path, then renames it into place, so that
    path holds either the whole of what was written or what it held before. Raises WriteError
    naming path and the reason."""
    path = Path(path)
    tmp = path.with_name(f".{path.name}.{os.getpid()}.tmp")
    try:
        write(tmp)
        os.replace(tmp, path)
    except OSError as e:
        try:
            tmp.unlink()
        except OSError:
            pass
        raise WriteError(f"cannot write {path}: {_why(e)}") from None


def write_atomic(path, text):
    """Writes text whole or not at all (replace_atomic). Raises WriteError."""
    def write(tmp):
        with open(tmp, "w", newline="") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())

    replace_atomic(path, write)


def write_cache(path, text):
    """write_atomic for a cache: a file that cannot be written only means working it out again
    next time, so a failure is ignored."""
    try:
        write_atomic(path, text)
    except WriteError:
        pass


def _row(r):
    return r.as_dict() if hasattr(r, "as_dict") else r


def csv_text(columns, rows):
    f = io.StringIO()
    w = csv.DictWriter(f, fieldnames=columns, extrasaction="ignore")
    w.writeheader()
    for r in rows:
        w.writerow({c: ("" if r.get(c) is None else r.get(c)) for c in columns})
    return f.getvalue()


def write_csv(path, columns, rows):
    write_atomic(path, csv_text(columns, rows))


def write_results(out_dir, context, points, runs):
    """The three result files; raises WriteError, leaving only whole files behind."""
    out_dir = Path(out_dir)
    try:
        out_dir.mkdir(parents=True, exist_ok=True)
    except OSError as e:
        raise WriteError(f"cannot make {out_dir}: {_why(e)}") from None
    write_csv(out_dir / "runs.csv", RUN_COLUMNS, runs)
    write_csv(out_dir / "summary.csv", POINT_COLUMNS, points)
    doc = {"context": context, "benchmarks": [_row(p) for p in points],
           "runs": [_row(r) for r in runs]}
    write_atomic(out_dir / "results.json", json.dumps(doc, indent=1) + "\n")
    return out_dir / "results.json"


# -- reading a result back

_NUMBER = (int, float)
_POINT_FIELDS = {"program": str, "value_cnt": int, "query_cnt": int, "status": str, "form": str}
_POINT_NUMBERS = ["answered", "ns_per_query", "median_ms", "min_ns_per_query",
                  "max_ns_per_query", "speedup", "speedup_vs_sorted", "peak_rss_bytes",
                  "core_ns_per_query", "build_ns_per_key", "structure_bytes_per_key",
                  "bytes_per_key"]
_RUN_FIELDS = {"program": str, "value_cnt": int, "status": str}


def _problem_in(rows, what, fields, numbers):
    if not isinstance(rows, list):
        return f"'{what}' is not a list"
    for i, row in enumerate(rows):
        if not isinstance(row, dict):
            return f"{what}[{i}] is not an object"
        for name, kind in fields.items():
            value = row.get(name)
            if not isinstance(value, kind) or isinstance(value, bool):
                return f"{what}[{i}] has no {kind.__name__} '{name}'"
        for name in numbers:
            value = row.get(name)
            if value is not None and (not isinstance(value, _NUMBER) or isinstance(value, bool)
                                      or not math.isfinite(value)):
                return f"{what}[{i}] '{name}' is not a number: {value!r}"
        if what == "benchmarks" and row["form"] not in ("time", "count", "statistics"):
            return f"{what}[{i}] has an unknown form {row['form']!r}"
    return None


def result_problem(doc):
    """The first thing that makes doc not a result of this runner, or None."""
    if not isinstance(doc, dict):
        return "it is not a JSON object"
    for key in ("context", "benchmarks", "runs"):
        if key not in doc:
            return f"it has no '{key}'"
    if not isinstance(doc["context"], dict):
        return "'context' is not an object"
    return (_problem_in(doc["benchmarks"], "benchmarks", _POINT_FIELDS, _POINT_NUMBERS)
            or _problem_in(doc["runs"], "runs", _RUN_FIELDS,
                           ["ms", "source_tree_s", "layout_build_s"]))


def load_results(path):
    """A result file (or its folder), checked; UsageError names the first problem."""
    path = Path(path)
    if path.is_dir():
        path = path / "results.json"
    hint = "" if path.suffix == ".json" else " (give results.json or its folder)"
    try:
        doc = json.loads(path.read_text())
    except UnicodeDecodeError:
        raise UsageError(f"{path} is not a result file of this runner: not text{hint}") from None
    except ValueError as e:
        raise UsageError(f"{path} is not a result file of this runner: not JSON ({e}){hint}") \
            from None
    except OSError as e:
        raise UsageError(f"cannot read {path}: {_why(e)}") from None
    problem = result_problem(doc)
    if problem:
        raise UsageError(f"{path} is not a result file of this runner: {problem}")
    return doc
