"""The result files of a run: runs.csv, summary.csv and results.json, and reading one back."""

import csv
import json
from pathlib import Path

from suite.common import UsageError
from suite.records import Point, Run

RUN_COLUMNS = Run.columns()
POINT_COLUMNS = Point.columns()


def _row(r):
    return r.as_dict() if hasattr(r, "as_dict") else r


def write_csv(path, columns, rows):
    with open(path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=columns, extrasaction="ignore")
        w.writeheader()
        for r in rows:
            w.writerow({c: ("" if r.get(c) is None else r.get(c)) for c in columns})


def write_results(out_dir, context, points, runs):
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    write_csv(out_dir / "runs.csv", RUN_COLUMNS, runs)
    write_csv(out_dir / "summary.csv", POINT_COLUMNS, points)
    doc = {"context": context, "benchmarks": [_row(p) for p in points],
           "runs": [_row(r) for r in runs]}
    (out_dir / "results.json").write_text(json.dumps(doc, indent=1) + "\n")
    return out_dir / "results.json"


def load_results(path):
    path = Path(path)
    if path.is_dir():
        path = path / "results.json"
    try:
        doc = json.loads(path.read_text())
    except (OSError, ValueError) as e:
        raise UsageError(f"cannot read {path}: {e}") from None
    if not isinstance(doc, dict) or "benchmarks" not in doc:
        raise UsageError(f"{path} is not a result file of this runner")
    return doc
