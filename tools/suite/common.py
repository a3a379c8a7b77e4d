"""What every part of the runner shares: its errors, units, and reading small system files."""

from pathlib import Path

REPO = Path(__file__).resolve().parent.parent.parent

MiB = 1 << 20
GiB = 1 << 30


class UsageError(Exception):
    """Bad input from the user: one line, exit status 2."""


class ReportError(Exception):
    """A program's standard output is not the report of its form."""


def read_text(path):
    """A small file's text, or "" when it cannot be read (a missing /proc or /sys entry)."""
    try:
        return Path(path).read_text()
    except (OSError, UnicodeDecodeError):
        return ""


def show_bytes(n):
    if n is None:
        return "?"
    for unit, factor in (("GiB", GiB), ("MiB", MiB), ("KiB", 1024)):
        if n >= factor:
            return f"{n / factor:.1f} {unit}"
    return f"{n:.0f} B"


def duration(seconds):
    seconds = int(round(seconds))
    return f"{seconds // 60}m{seconds % 60:02d}s" if seconds >= 60 else f"{seconds}s"


def error_line(stderr, stdout):
    """The last non-empty line a process printed, from stderr first."""
    for text in (stderr, stdout):
        lines = [line.strip() for line in text.splitlines() if line.strip()]
        if lines:
            return lines[-1]
    return ""
