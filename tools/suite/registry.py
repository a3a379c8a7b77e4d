"""The programs of the suite, as they describe themselves. The runner keeps no table of its
own: <bin>/programs.list names the programs in table order (without it, every executable in
<bin> that answers is one), and each binary, run with SUITE_DESCRIBE=1, prints one JSON
object of its facts. The answers are cached per binary by path and modification time."""

import difflib
import fnmatch
import json
import os
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

from suite.common import REPO, UsageError, error_line
from suite.files import write_cache

KINDS = ("baseline", "layout", "peer")
FORMS = ("time", "count", "statistics")
KEY_TYPES = ("int", "float", "double", "int64")
# The layout of the peer that the "vs sorted" column divides by.
SORTED_ARRAY = "sorted array"
# What the runner reads into an exit status when a program does not say.
DEFAULT_EXIT_STATUSES = {"0": "the report was printed", "1": "out of memory",
                         "2": "bad input", "4": "a verified run found a wrong answer"}
CACHE_NAME = "suite-descriptions.json"


class DescriptionError(Exception):
    """A binary that does not describe itself as the runner needs."""


@dataclass(frozen=True)
class Program:
    name: str
    kind: str  # "baseline", "layout" (a program of the suite) or "peer" (a known search)
    layout: str
    source: str  # the source tree
    key: str  # the key type
    threads: int
    form: str  # "time", "count" or "statistics"
    capacity: int  # a larger value_cnt is refused
    batch: int = 1  # queries are answered in whole batches of this many
    value_type: str = ""
    capacity_reason: str = ""
    reads_build_order: bool = True
    exit_statuses: dict = field(default_factory=dict, compare=False, hash=False)
    # How the program's callgrind requests mark its search ("toggle-collect"; "start-stop" for
    # a build that predates it, which only switches the instrumentation on and off).
    callgrind: str = "start-stop"

    def description(self):
        """The facts as the program gave them, for the result files."""
        return {"name": self.name, "kind": self.kind, "layout": self.layout,
                "source_tree": self.source, "key_type": self.key,
                "value_type": self.value_type, "threads": self.threads, "batch": self.batch,
                "capacity": self.capacity, "capacity_reason": self.capacity_reason,
                "report": self.form, "reads_build_order": self.reads_build_order,
                "callgrind": self.callgrind, "exit_statuses": dict(self.exit_statuses)}

    def answered(self, query_cnt):
        """How many of query_cnt queries the search answers (the rest of the last batch is left)."""
        return (query_cnt // self.batch) * self.batch

    def status_means(self, code, words):
        """Whether the program says that exit status code means words (e.g. "wrong answer")."""
        meaning = (self.exit_statuses or DEFAULT_EXIT_STATUSES).get(str(code), "")
        return words in meaning.lower()


def _want(d, key, kind, check=None, what=""):
    value = d.get(key)
    if not isinstance(value, kind) or isinstance(value, bool) and kind is not bool or (
            check and not check(value)):
        raise DescriptionError(f"its description has no valid {key!r}{what}: {value!r}")
    return value


def from_description(d, name=None):
    """A Program from the JSON object a binary printed; DescriptionError names what is wrong."""
    if not isinstance(d, dict):
        raise DescriptionError("its description is not a JSON object")
    positive = (lambda v: v >= 1)
    program = Program(
        name=_want(d, "name", str, lambda v: name is None or v == name, f" (the file is {name})"),
        kind=_want(d, "kind", str, lambda v: v in KINDS, f" (one of {', '.join(KINDS)})"),
        layout=_want(d, "layout", str), source=_want(d, "source_tree", str),
        key=_want(d, "key_type", str, lambda v: v in KEY_TYPES),
        threads=_want(d, "threads", int, positive), batch=_want(d, "batch", int, positive),
        capacity=_want(d, "capacity", int, positive),
        form=_want(d, "report", str, lambda v: v in FORMS, f" (one of {', '.join(FORMS)})"),
        value_type=str(d.get("value_type", "")),
        capacity_reason=str(d.get("capacity_reason", "")),
        reads_build_order=bool(d.get("reads_build_order", True)),
        callgrind=str(d.get("callgrind", "start-stop")),
        exit_statuses={str(k): str(v) for k, v in d.get("exit_statuses", {}).items()}
        if isinstance(d.get("exit_statuses"), dict) else {})
    return program


def describe(path, timeout=10):
    """Runs path with SUITE_DESCRIBE=1 and reads its description; DescriptionError if it does
    not answer with one JSON object and exit status 0."""
    env = dict(os.environ, SUITE_DESCRIBE="1")
    env.pop("SUITE_VERIFY", None)
    try:
        proc = subprocess.run([str(path)], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=timeout)
    except (OSError, subprocess.SubprocessError, UnicodeDecodeError) as e:
        raise DescriptionError(f"SUITE_DESCRIBE=1 did not run: {e}") from None
    if proc.returncode != 0:
        line = error_line(proc.stderr, "")
        raise DescriptionError(f"SUITE_DESCRIBE=1 gave exit status {proc.returncode}"
                               + (f": {line}" if line else ""))
    try:
        return json.loads(proc.stdout)
    except ValueError:
        raise DescriptionError("SUITE_DESCRIBE=1 printed no JSON object") from None


def is_built(bin_dir, name):
    path = Path(bin_dir) / name
    return path.is_file() and os.access(path, os.X_OK)


def default_bin_dir():
    return os.environ.get("SUITE_BIN_DIR") or str(REPO / "build" / "release" / "bin")


def read_list(path):
    """The names of a programs.list: one a line, # starts a comment; None if it is missing."""
    try:
        text = Path(path).read_text()
    except (OSError, UnicodeDecodeError):
        return None
    names = []
    for line in text.splitlines():
        name = line.split("#", 1)[0].strip()
        if name and name not in names:
            names.append(name)
    return names


def known_names(bin_dir):
    """The program names before anything is built: the build's list, else the source tree's
    list, else its program folders. None when none of them is there."""
    for listed in (Path(bin_dir) / "programs.list", REPO / "programs" / "programs.list"):
        names = read_list(listed)
        if names is not None:
            return names
    folders = sorted(p.parent.name for p in (REPO / "programs").glob("*/program.hpp"))
    return folders or None


def match_programs(patterns, names):
    """Program names chosen by name or glob, in list order, and those named exactly. A pattern
    that matches no program is a usage error, with the nearest names when there are any."""
    chosen, named = [], set()
    for pattern in patterns or ["*"]:
        hits = [n for n in names if fnmatch.fnmatchcase(n, pattern)]
        if not hits:
            near = difflib.get_close_matches(pattern, names, n=3, cutoff=0.6)
            hint = f"; did you mean {' or '.join(near)}?" if near else ""
            raise UsageError(f"no program matches {pattern!r}{hint} (see: ./suite list)")
        if pattern in names:
            named.add(pattern)
        chosen.extend(h for h in hits if h not in chosen)
    chosen.sort(key=names.index)
    return chosen, named


class Registry:
    """The programs of one bin folder and their descriptions."""

    def __init__(self, bin_dir):
        self.bin_dir = Path(bin_dir)
        self.cache_path = self.bin_dir.parent / CACHE_NAME
        self._cache = None
        self._names = None
        self._programs = {}
        self.problems = {}  # name -> why it cannot run: not built, or no description

    def listed(self):
        """The names in <bin>/programs.list, or None without one."""
        return read_list(self.bin_dir / "programs.list")

    def names(self):
        """Every program in table order: the list, else the executables that describe
        themselves, by name."""
        listed = self.listed()
        if listed is not None:
            return listed
        try:
            files = sorted(os.listdir(self.bin_dir))
        except OSError:
            return []
        return [n for n in files if is_built(self.bin_dir, n) and self.program(n)]

    def program(self, name):
        """The Program of a built binary, or None (and the reason in problems)."""
        if name in self._programs:
            return self._programs[name]
        path = self.bin_dir / name
        program = None
        if not is_built(self.bin_dir, name):
            self.problems[name] = f"not built (no {path})"
        else:
            try:
                program = from_description(self._description(path), name)
            except DescriptionError as e:
                self.problems[name] = f"does not describe itself: {e}"
        self._programs[name] = program
        return program

    def programs(self):
        return [p for p in (self.program(n) for n in self.names()) if p]

    def baseline(self):
        return next((p for p in self.programs() if p.kind == "baseline"), None)

    def sorted_peer(self, key):
        """The sorted-array peer with these keys, which the "vs sorted" column divides by."""
        return next((p for p in self.programs() if p.kind == "peer"
                     and p.layout == SORTED_ARRAY and p.key == key), None)

    def order_of(self, name):
        if self._names is None:
            self._names = self.names()
        names = self._names
        return names.index(name) if name in names else len(names)

    # -- the cache of descriptions, by path and modification time

    def _description(self, path):
        try:
            st = path.stat()
        except OSError as e:
            raise DescriptionError(str(e)) from None
        stamp = [st.st_mtime_ns, st.st_size]
        key = str(path.resolve())
        cache = self._load_cache()
        entry = cache.get(key)
        if isinstance(entry, dict) and entry.get("stamp") == stamp:
            return entry.get("description")
        description = describe(path)
        cache[key] = {"stamp": stamp, "description": description}
        self._save_cache()
        return description

    def _load_cache(self):
        if self._cache is None:
            try:
                self._cache = json.loads(self.cache_path.read_text())
            except (OSError, ValueError):
                self._cache = {}
            if not isinstance(self._cache, dict):
                self._cache = {}
        return self._cache

    def _save_cache(self):
        # Only a cache: a folder that cannot be written to just means asking again next time.
        write_cache(self.cache_path, json.dumps(self._cache, indent=1) + "\n")
