"""The Mann-Whitney U rank test, exact for small samples, that compare uses."""

import collections
import functools
import math


@functools.lru_cache(maxsize=None)
def _u_distribution(m, n):
    """How many orderings of m values of one sample and n of the other give each U (the pairs
    in which the first sample's value is the larger), for U = 0 .. m n."""
    if m == 0 or n == 0:
        return (1,)
    out = [0] * (m * n + 1)
    # The largest value belongs to the first sample (it beats all n others) or to the second.
    for u, c in enumerate(_u_distribution(m - 1, n)):
        out[u + n] += c
    for u, c in enumerate(_u_distribution(m, n - 1)):
        out[u] += c
    return tuple(out)


def mann_whitney(x, y):
    """The two-sided Mann-Whitney U test of two samples: (U of x, p). Exact for small samples
    without ties; otherwise the normal approximation with tie and continuity correction."""
    m, n = len(x), len(y)
    if not m or not n:
        return None, 1.0
    pooled = sorted(x + y)
    rank, i = {}, 0
    while i < len(pooled):
        j = i
        while j + 1 < len(pooled) and pooled[j + 1] == pooled[i]:
            j += 1
        rank[pooled[i]] = (i + j) / 2 + 1  # ties share their mean rank
        i = j + 1
    u = sum(rank[v] for v in x) - m * (m + 1) / 2
    ties = [t for t in collections.Counter(pooled).values() if t > 1]
    if not ties and m * n <= 400:
        counts = _u_distribution(m, n)
        k = round(u)
        below, above = sum(counts[:k + 1]), sum(counts[k:])
        return u, min(1.0, 2 * min(below, above) / sum(counts))
    total = m + n
    variance = m * n / 12 * ((total + 1) - sum(t**3 - t for t in ties) / (total * (total - 1)))
    if variance <= 0:
        return u, 1.0  # every value the same
    z = max(abs(u - m * n / 2) - 0.5, 0.0) / math.sqrt(variance)
    return u, math.erfc(z / math.sqrt(2))


def smallest_p(m, n):
    """The smallest two-sided p the exact test can give for samples of m and n."""
    return min(1.0, 2 / math.comb(m + n, m))
