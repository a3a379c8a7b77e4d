"""The three report forms a program prints on standard output, parsed exactly."""

import re

from suite.common import ReportError

_TIME = re.compile(r"(\d+\.\d{6}),")
_COUNT = re.compile(r"(-?\d+)\n")
_STATS = re.compile(
    r"branching factor: (-?\d+)\ntree height: (-?\d+)\naverage key count:([0-9.eE+-]+)\n")

# The values each form reports, as they are named in the result files.
FIELDS = {"time": ["ms"], "count": ["count"],
          "statistics": ["branching_factor", "tree_height", "average_key_count"]}


def _shown(text, limit=60):
    return repr(text if len(text) <= limit else text[:limit] + "...")


def parse_report(form, out):
    """The values of one report, or ReportError when out is not exactly that form."""
    if form == "time":
        m = _TIME.fullmatch(out)
        if not m:
            raise ReportError(f"not a time report ('<ms>,' with six decimals): {_shown(out)}")
        return {"ms": float(m.group(1))}
    if form == "count":
        m = _COUNT.fullmatch(out)
        if not m:
            raise ReportError(f"not a count report (one integer line): {_shown(out)}")
        return {"count": int(m.group(1))}
    if form == "statistics":
        m = _STATS.fullmatch(out)
        try:
            if not m:
                raise ValueError
            average = float(m.group(3))
        except ValueError:
            raise ReportError(f"not a statistics report (three lines): {_shown(out)}") from None
        return {"branching_factor": int(m.group(1)), "tree_height": int(m.group(2)),
                "average_key_count": average}
    raise ValueError(f"unknown report form {form!r}")
