"""The benchmark suite's runner: runs the programs over a grid of key counts, aggregates,
compares and plots. Standard library only, so it runs under any Python 3.8+; the plots run as
a subprocess under /usr/bin/python3, the interpreter that sees Debian's matplotlib.

  python3 -m suite [run] [PROGRAM|GLOB ...] [options]   run the suite (see --help)
  python3 -m suite compare OLD NEW                      compare two results
  python3 -m suite plot RESULTS                         redraw the plots of a result
  python3 -m suite list                                 the programs and their descriptions

Modules, in the order a run uses them: cli (options, counts, sizes), build (the programs,
matplotlib), registry (what the programs say of themselves), plan (grid, rounds, seed), memory
(what fits, the address-space cap), process (one run: spawn, limits, time-out, Ctrl-C), reports
(a report's form), records (a run and a point), aggregate, progress (the time left), context,
tables, files (whole result files, read back checked), plots; campaign strings them together
into one run of the suite, stats and compare compare two results, and commands holds the
four commands.
"""
