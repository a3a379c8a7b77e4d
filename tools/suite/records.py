"""A run and a grid point as typed records. Their fields are the columns of runs.csv and
summary.csv; item access (point["status"]) reads a field by its column name, so a record
and a row read back from results.json are read alike."""

from dataclasses import dataclass, field, fields


class _Row:
    def __getitem__(self, name):
        try:
            return getattr(self, name)
        except AttributeError:
            raise KeyError(name) from None

    def __setitem__(self, name, value):
        if name not in self.columns():
            raise KeyError(name)
        setattr(self, name, value)

    def get(self, name, default=None):
        return getattr(self, name, default)

    @classmethod
    def columns(cls):
        """The fields that the files hold, in their order."""
        return [f.name for f in fields(cls) if f.metadata.get("file", True)]

    def as_dict(self):
        return {name: getattr(self, name) for name in self.columns()}


@dataclass
class Outcome:
    """How one run of a program ended."""
    status: str = "ok"  # ok, failed, timeout, bad_output, wrong_answer, out_of_memory
    error: str = ""
    values: dict = None  # the report's values, e.g. {"ms": 1.5}
    wall_s: float = 0.0
    peak_rss_bytes: int = None  # None when the run stayed below the runner's own size
    peak_rss_at_most: int = None  # then: a bound from above
    minor_faults: int = None  # page faults of the whole process (wait4)
    major_faults: int = None
    facts: dict = None  # what the program wrote to SUITE_FACTS_FILE (phases, bytes, huge pages)

    def __getitem__(self, name):  # outcome["status"], as a run reads
        return self.values[name] if self.values and name in self.values else getattr(self, name)


@dataclass
class Run(_Row):
    """One run of one program at one grid point."""
    program: str
    kind: str
    layout: str
    source_tree: str
    key_type: str
    threads: int
    form: str
    value_cnt: int
    query_cnt: int
    build_order: int
    repetition: int
    warmup: bool
    verify: bool
    status: str = "ok"
    ms: float = None
    count: int = None
    branching_factor: int = None
    tree_height: int = None
    average_key_count: float = None
    wall_s: float = None
    peak_rss_bytes: int = None
    peak_rss_at_most: int = None
    error: str = ""
    started: str = ""  # when the run started (local time, ISO 8601)
    load_avg: float = None  # the one-minute load average when it started
    minor_faults: int = None  # page faults of the whole process, from wait4
    major_faults: int = None
    # Wall seconds of each phase the program ran, from its facts file (SUITE_FACTS_FILE).
    source_tree_s: float = None
    queries_s: float = None
    layout_build_s: float = None
    result_array_s: float = None
    search_s: float = None
    verify_s: float = None
    structure_bytes: int = None  # the layout's own arrays (and the source tree the search reads)
    layout_array_bytes: int = None  # layout arrays of 2 MiB and more, advised for huge pages
    huge_page_bytes: int = None  # how many of those the kernel backed with huge pages
    huge_page_share: float = None


@dataclass
class Point(_Row):
    """One program at one key count: its runs summed up."""
    name: str
    program: str
    kind: str
    layout: str
    source_tree: str
    key_type: str
    threads: int
    form: str
    value_cnt: int
    query_cnt: int
    answered: int
    status: str = "ok"  # ok, skipped, or how its first bad run ended
    verified: bool = False
    runs: int = None
    median_ms: float = None
    min_ms: float = None
    max_ms: float = None
    spread: float = None
    cv: float = None
    ns_per_query: float = None
    min_ns_per_query: float = None
    max_ns_per_query: float = None
    queries_per_s: int = None
    fastest: bool = None
    vs_fastest: float = None
    speedup: float = None
    speedup_vs_sorted: float = None
    peak_rss_bytes: int = None
    peak_rss_at_most: int = None
    bytes_per_key: float = None
    count: int = None
    branching_factor: int = None
    tree_height: int = None
    average_key_count: float = None
    note: str = ""
    # The program whose speed the speed-up column divides by; the files name it in the context.
    is_baseline: bool = field(default=False, metadata={"file": False})
    # The machine time a query cost: ns/query x min(threads, cores), so that a team of more
    # threads than cores ranks fairly beside a single thread.
    core_ns_per_query: float = None
    # Median wall seconds of each phase over the counted runs that report it (the verified run
    # for verify_s), from the programs' facts files.
    source_tree_s: float = None
    queries_s: float = None
    layout_build_s: float = None
    result_array_s: float = None
    search_s: float = None
    verify_s: float = None
    build_ns_per_key: float = None  # (source tree + layout build) per key
    structure_bytes: int = None  # the stage's own memory (memory_bytes), not the whole process
    structure_bytes_per_key: float = None
    # The lower bound from the point's costs per query and the machine's limits (explain.py).
    bound_ns: float = None
    vs_bound: float = None  # ns_per_query / bound_ns
    bound_limit: str = None  # "memory" or "compute": the larger term
    bound_note: str = ""  # why there is no bound
    bound_costs_query_cnt: int = None  # the query count of the cost run the bound read
    instructions_per_query: float = None
    d1_misses_per_query: float = None
    ll_misses_per_query: float = None
    minor_faults_per_1k_queries: float = None  # the whole process's, from wait4
    major_faults_per_1k_queries: float = None
    huge_page_share: float = None  # of the layout arrays, the least over the runs
    layout_array_bytes: int = None
    # The 95 % confidence interval of the median (from the order statistics of the counted
    # runs), per run and per answered query; half_width is its larger side over the median,
    # the "± x %" of the tables, and ci_level the confidence the runs reached (below 0.95 when
    # they were too few).
    median_ms_lo: float = None
    median_ms_hi: float = None
    ns_per_query_lo: float = None
    ns_per_query_hi: float = None
    half_width: float = None
    ci_level: float = None
    # Why the point stopped running: precise (within --precision), max_runs, budget (the
    # --max-time ran out first), or fixed (--repetitions); and the wall seconds of its runs.
    stopped_by: str = None
    budget_s: float = None
    # The ratio columns' 95 % intervals, from both points' runs (empty when too few runs).
    vs_fastest_lo: float = None
    vs_fastest_hi: float = None
    speedup_lo: float = None
    speedup_hi: float = None
    speedup_vs_sorted_lo: float = None
    speedup_vs_sorted_hi: float = None
    # The build's per key, from the same runs: the median's interval as for the search.
    build_ns_per_key_lo: float = None
    build_ns_per_key_hi: float = None
