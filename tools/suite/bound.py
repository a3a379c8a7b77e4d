"""A lower bound on the time per query, from a program's deterministic costs and the machine's
limits.

The costs come from one run under callgrind with a fixed cache model (CACHE_MODEL), so they do not
move with the machine's load: per query, the instructions executed, the first-level data misses,
the last-level misses and the mispredicted branches. The machine's limits come from the machine
probe (machine.py): per working set, the time per cache line of independent random loads at full
memory-level parallelism, and the time per instruction at the core's best rate.

The model, per query:

    memory  = (d1_misses - ll_misses) * LLC time per line + ll_misses * DRAM time per line
    compute = instructions * ns per instruction
    bound   = max(memory, compute) / min(threads, cores)

The memory term charges every miss at the rate of independent loads, the fastest a core fetches
random lines, so a search that chases pointers one at a time sits above it by its lack of
parallelism. The compute term takes the best rate of simple independent adds (several per cycle),
so it too is a floor that real code, with its dependences and wider instructions, rarely reaches.
The larger of the two is taken, not the sum: at best, the core overlaps its work with its misses.

What the model leaves out, each making the bound lower than a perfect one would be, or (marked)
possibly higher:
- the second level: callgrind simulates two levels, so a first-level miss that this machine's L2
  would catch is charged at the last level's rate (possibly higher, for structures between the
  first level and the L2 in size, where the compute term usually dominates anyway);
- the real last level's size and sharing: the simulated one is a fixed 32 MiB, 16-way, LRU;
- hardware prefetching: a miss on a line next to the previous one is charged as a random line
  (possibly higher for code that streams, whose limit is the streaming bandwidth instead);
- TLB misses, page walks and instruction-cache misses;
- mispredicted branches (counted, not charged: their cost overlaps with misses and is too
  machine-specific for a floor);
- dependences between loads, which limit memory-level parallelism;
- for several threads: that they share the memory's bandwidth (the bound assumes each core
  fetches at one core's rate), and the cost of starting and joining them.
"""

from pathlib import Path

# The fixed cache model of every cost run: sizes in bytes, associativity, line bytes.
CACHE_MODEL = {
    "I1": (32768, 8, 64),
    "D1": (32768, 8, 64),
    "LL": (33554432, 16, 64),
}

# The four figures per query and the callgrind events each one sums.
COST_EVENTS = {
    "instructions": ("Ir",),
    "d1_misses": ("D1mr", "D1mw"),
    "ll_misses": ("DLmr", "DLmw"),
    "mispredicts": ("Bcm", "Bim"),
}

MEMORY_LEVELS = ("LLC", "DRAM")  # the probe's levels the memory term charges
ACCESS_KINDS = {"independent": "independent_ns_per_line", "dependent": "dependent_ns_per_line"}


def callgrind_command(out_file, argv, valgrind="valgrind", protocol="start-stop"):
    """The command that runs argv under callgrind with the fixed cache model, counting only
    between the program's own client requests. protocol: how they mark the search (the
    program's description says): "toggle-collect" switches collection on and off around it
    while the cache simulation runs from the start, so the search finds the simulated caches
    as the program's builds left them; "start-stop" switches the instrumentation itself, so the
    search starts with the caches empty."""
    flags = [f"--{name}={size},{ways},{line}" for name, (size, ways, line) in CACHE_MODEL.items()]
    window = (["--instr-atstart=yes", "--collect-atstart=no"] if protocol == "toggle-collect"
              else ["--instr-atstart=no"])
    return [valgrind, "--tool=callgrind", *window, "--cache-sim=yes", "--branch-sim=yes",
            *flags, f"--callgrind-out-file={out_file}", *[str(a) for a in argv]]


def parse_callgrind(path):
    """The totals of a callgrind output file as {instructions, d1_misses, ll_misses, mispredicts}.

    Reads the `events:` line and the `totals:` line (the `summary:` line when there is no totals
    line: callgrind computes the summary before a zeroing of the counts, so it can be wrong when
    a program zeroes them). Costs left off the end of a line are zero, as callgrind writes them.
    Raises ValueError naming the problem when the file lacks what the figures need."""
    events = totals = summary = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("events:") and events is None:
                events = line.split()[1:]
            elif line.startswith("totals:"):
                totals = line.split()[1:]
            elif line.startswith("summary:"):
                summary = line.split()[1:]
    if events is None:
        raise ValueError(f"{path}: no events line (not a callgrind output file?)")
    counts = totals if totals is not None else summary
    if counts is None:
        raise ValueError(f"{path}: no totals or summary line (did the run finish?)")
    if len(counts) > len(events):
        raise ValueError(f"{path}: {len(counts)} totals for {len(events)} events")
    try:
        values = [int(c) for c in counts] + [0] * (len(events) - len(counts))
    except ValueError:
        raise ValueError(f"{path}: the totals are not whole numbers: {' '.join(counts)}") from None
    by_event = dict(zip(events, values))
    result = {}
    for figure, names in COST_EVENTS.items():
        missing = [n for n in names if n not in by_event]
        if missing:
            raise ValueError(f"{path}: no {', '.join(missing)} event (callgrind needs "
                             "--cache-sim=yes and --branch-sim=yes)")
        result[figure] = sum(by_event[n] for n in names)
    return result


def per_query(totals, queries):
    """Totals of a run divided by the queries it answered."""
    if queries <= 0:
        raise ValueError(f"cannot divide costs by {queries} queries")
    return {k: totals[k] / queries for k in COST_EVENTS}


def level_figure(figures, level, access="independent"):
    """The probe's time per line at one level ("LLC" or "DRAM") for one kind of access."""
    for lv in figures["levels"]:
        if lv["name"] == level:
            if access == "fastest":  # independent loads, with or without software prefetch
                return min(lv[ACCESS_KINDS["independent"]], lv["independent_prefetch_ns_per_line"])
            return lv[ACCESS_KINDS[access]]
    raise ValueError(f"the machine figures have no {level} level")


def lower_bound(costs, figures, threads=1, cores=1, access="independent", mid_level="LLC"):
    """The bound in ns per query, with its parts: {memory_ns, compute_ns, bound_ns, limit}.

    costs: per query, {instructions, d1_misses, ll_misses, ...} (extra keys are ignored).
    figures: the machine probe's figures. threads: the program's threads; cores: the machine's.
    access: "independent" (the model), "fastest" (the lesser of independent loads with and
    without software prefetch: the floor of the timed points' bounds) or "dependent", which charges every miss at the latency of
    a dependent load instead: the bound of code with no memory-level parallelism at all, used to
    check the model on the probe's own chase.
    mid_level: the probe's level whose time per line a first-level miss that hits callgrind's
    last level is charged ("LLC", or "L2": callgrind's two levels cannot say whether such a miss
    would hit this machine's second level, and a floor must assume it might)."""
    for k in ("instructions", "d1_misses", "ll_misses"):
        v = costs.get(k)
        if not isinstance(v, (int, float)) or isinstance(v, bool) or v < 0:
            raise ValueError(f"cost {k} must be a number >= 0, not {v!r}")
    if costs["ll_misses"] > costs["d1_misses"]:
        raise ValueError(f"more last-level misses ({costs['ll_misses']}) than first-level misses "
                         f"({costs['d1_misses']})")
    if threads < 1 or cores < 1:
        raise ValueError(f"threads ({threads}) and cores ({cores}) must be at least 1")
    llc = level_figure(figures, mid_level, access)
    dram = level_figure(figures, "DRAM", access)
    memory = (costs["d1_misses"] - costs["ll_misses"]) * llc + costs["ll_misses"] * dram
    compute = costs["instructions"] * figures["ns_per_instruction"]
    parallel = min(threads, cores)
    return {
        "memory_ns": memory / parallel,
        "compute_ns": compute / parallel,
        "bound_ns": max(memory, compute) / parallel,
        "limit": "memory" if memory >= compute else "compute",
    }


def lower_bound_ns(costs, figures, threads=1, cores=1):
    """The model's bound in ns per query (see lower_bound)."""
    return lower_bound(costs, figures, threads, cores)["bound_ns"]


def read_costs(path, queries):
    """Per-query costs of a callgrind output file for a run that answered `queries` queries."""
    return per_query(parse_callgrind(Path(path)), queries)
