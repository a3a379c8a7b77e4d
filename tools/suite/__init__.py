"""The benchmark suite's runner: runs the programs over a grid of key counts, aggregates,
compares and plots. Standard library only, so it runs under any Python 3.8+; the plots run as
a subprocess under /usr/bin/python3, the interpreter that sees Debian's matplotlib.

  python3 -m suite [run] [PROGRAM|GLOB ...] [options]   run the suite (see --help)
  python3 -m suite compare OLD NEW                      compare two results
  python3 -m suite plot RESULTS                         redraw the plots of a result
  python3 -m suite list                                 the programs and their descriptions

Modules, in the order a run uses them: cli (options), build, registry (what the programs say
of themselves), plan (grid, rounds, order), memory (what fits), process (one run), reports
(a report's form), records (a run and a point), aggregate, progress, context, tables, files,
plots; stats and compare for comparing two results; commands ties them together.
"""
