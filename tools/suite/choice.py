"""The choice at one key count: how fast each program searches against how much memory its
structure takes, and the programs that no other beats on both."""

# The speed the choice ranks by: the machine time a query cost, so that a team of threads
# does not win by holding more cores than a single-thread search.
CORE_NS = "core·ns/query"
NS = "ns/query"


def pareto_front(items):
    """The names of the items (name, cost, size) that no other item beats on both, lower being
    better in both: no other costs no more and is no larger while better in one. In order of
    cost; items equal in both stay together."""
    front = []
    for name, cost, size in sorted(items, key=lambda i: (i[1], i[2])):
        last = front[-1] if front else None
        if last is None or size < last[2] or (cost, size) == (last[1], last[2]):
            front.append((name, cost, size))
    return [name for name, _, _ in front]


def speed_metric(points):
    """The speed the choice uses: core-ns where every timed point has it (results of an older
    runner have only ns per query)."""
    timed = [p for p in points if _timed(p)]
    return CORE_NS if timed and all(p.get("core_ns_per_query") for p in timed) else NS


def _timed(p):
    return p.get("form") == "time" and p.get("status") == "ok" and p.get("ns_per_query")


def decision_points(points):
    """Of the points of one key count, the timed ones that have a size: per program its name,
    kind, threads, key type, speed, bytes per key, and whether those came from the peak RSS
    (the program wrote no structure bytes) rather than the structure itself."""
    metric = speed_metric(points)
    out = []
    for p in points:
        if not _timed(p):
            continue
        own = p.get("structure_bytes_per_key")
        size = own if own is not None else p.get("bytes_per_key")
        if size is None:
            continue
        out.append({"name": p["program"], "kind": p.get("kind"), "threads": p.get("threads"),
                    "key_type": p.get("key_type"),
                    "speed": p["core_ns_per_query"] if metric == CORE_NS else p["ns_per_query"],
                    "bytes_per_key": size, "from_peak": own is None})
    return out


def _number(v):
    return f"{v:.1f}" if v < 1000 else f"{v:,.0f}"


def choice_line(points):
    """One line on the points of one key count: the fastest, the smallest, and the Pareto
    front of speed against bytes per key; None when no timed point has both."""
    chosen = decision_points(points)
    if not chosen:
        return None
    metric = speed_metric(points)
    fastest = min(chosen, key=lambda c: (c["speed"], c["bytes_per_key"]))
    smallest = min(chosen, key=lambda c: (c["bytes_per_key"], c["speed"]))
    front = pareto_front([(c["name"], c["speed"], c["bytes_per_key"]) for c in chosen])
    line = (f"choice: fastest {fastest['name']} ({_number(fastest['speed'])} {metric}); "
            f"smallest {smallest['name']} ({_number(smallest['bytes_per_key'])} B/key); "
            f"Pareto front (none both faster and smaller): {', '.join(front)}")
    peak = [c["name"] for c in chosen if c["from_peak"]]
    if peak:
        line += f"; B/key from peak RSS, no structure bytes: {', '.join(peak)}"
    return line
