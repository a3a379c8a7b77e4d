"""Tests of the machine figures (machine.py) and the lower-bound model (bound.py): the callgrind
parser, the bound's arithmetic, the figures' validation, the per-machine cache, the model check's
arithmetic, and the real probe's command line and output form (when it is built)."""

import json
import os
import stat
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

# The modules live in tools/suite/, imported as plain modules until that folder is a package.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "suite"))
import bound  # noqa: E402
import machine  # noqa: E402

EVENTS = "events: Ir Dr Dw I1mr D1mr D1mw ILmr DLmr DLmw Bc Bcm Bi Bim\n"


def figures(llc=10.0, dram=20.0, llc_dep=100.0, dram_dep=200.0, ns_per_instruction=0.1):
    """Probe figures with round numbers, in the probe's form."""
    def level(name, ws, dep, ind):
        return {"name": name, "working_set_bytes": ws, "dependent_ns_per_line": dep,
                "independent_ns_per_line": ind, "independent_prefetch_ns_per_line": ind / 2}
    return {
        "cache_sizes_bytes": {"L1d": 32768, "L2": 1 << 20, "LLC": 32 << 20},
        "cache_sizes_source": "sysfs",
        "levels": [level("L1", 16384, 1.0, 0.5), level("L2", 1 << 19, 5.0, 1.0),
                   level("LLC", 16 << 20, llc_dep, llc), level("DRAM", 1 << 30, dram_dep, dram)],
        "stream_bytes_per_ns": 20.0, "ns_per_instruction": ns_per_instruction,
        "dram_huge_page_share": 1.0, "rounds": 7, "seconds": 4.0,
    }


class ParseCallgrindTest(unittest.TestCase):
    def parse(self, text):
        with tempfile.TemporaryDirectory() as d:
            p = Path(d) / "callgrind.out"
            p.write_text(text)
            return bound.parse_callgrind(p)

    def test_totals_sum_the_events_of_each_figure(self):
        got = self.parse("version: 1\ncreator: callgrind\n" + EVENTS +
                         "fl=(1) x.cpp\nfn=(1) f\n16 5 1 2\n"
                         "summary: 1000 300 20 4 50 7 4 9 2 100 11 6 3\n"
                         "totals: 1000 300 20 4 50 7 4 9 2 100 11 6 3\n")
        self.assertEqual(got, {"instructions": 1000, "d1_misses": 57, "ll_misses": 11,
                               "mispredicts": 14})

    def test_totals_win_over_a_summary_spoilt_by_zeroing(self):
        # Callgrind writes the summary from before a CALLGRIND_ZERO_STATS: wrapped-around numbers.
        got = self.parse(EVENTS + "summary: 18446744073709551605 18446744073709551615\n"
                         "totals: 401692 100543 262 64 100096 28 64 100092 27 100231 58 9 8\n")
        self.assertEqual(got, {"instructions": 401692, "d1_misses": 100124, "ll_misses": 100119,
                               "mispredicts": 66})

    def test_summary_alone_and_trailing_zeros_left_off(self):
        got = self.parse(EVENTS + "summary: 500 10 0 0 3\n")
        self.assertEqual(got, {"instructions": 500, "d1_misses": 3, "ll_misses": 0,
                               "mispredicts": 0})

    def test_files_lacking_the_figures_are_refused(self):
        cases = [
            ("", "no events line"),
            (EVENTS, "no totals or summary"),
            ("events: Ir\ntotals: 5\n", "D1mr, D1mw"),
            ("events: Ir D1mr D1mw DLmr DLmw\ntotals: 5 1 1 0 0\n", "Bcm, Bim"),
            (EVENTS + "totals: 1 2 x\n", "whole numbers"),
            ("events: Ir\ntotals: 1 2\n", "2 totals for 1 events"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                with self.assertRaisesRegex(ValueError, message):
                    self.parse(text)

    def test_missing_file(self):
        with self.assertRaises(OSError):
            bound.parse_callgrind("/nonexistent/callgrind.out")


class BoundTest(unittest.TestCase):
    def test_terms_and_limit(self):
        f = figures(llc=10.0, dram=20.0, ns_per_instruction=0.1)
        cases = [
            # costs, threads, cores -> memory, compute, bound, limit
            ({"instructions": 100, "d1_misses": 3, "ll_misses": 1}, 1, 2, 40.0, 10.0, 40.0,
             "memory"),
            ({"instructions": 1000, "d1_misses": 3, "ll_misses": 1}, 1, 2, 40.0, 100.0, 100.0,
             "compute"),
            ({"instructions": 100, "d1_misses": 0.5, "ll_misses": 0}, 1, 2, 5.0, 10.0, 10.0,
             "compute"),
            # Threads divide both terms, up to the cores there are.
            ({"instructions": 100, "d1_misses": 3, "ll_misses": 1}, 8, 2, 20.0, 5.0, 20.0,
             "memory"),
            ({"instructions": 100, "d1_misses": 3, "ll_misses": 1}, 2, 8, 20.0, 5.0, 20.0,
             "memory"),
        ]
        for costs, threads, cores, memory, compute, want, limit in cases:
            with self.subTest(costs=costs, threads=threads, cores=cores):
                got = bound.lower_bound(dict(costs, mispredicts=7), f, threads, cores)
                self.assertAlmostEqual(got["memory_ns"], memory)
                self.assertAlmostEqual(got["compute_ns"], compute)
                self.assertAlmostEqual(got["bound_ns"], want)
                self.assertEqual(got["limit"], limit)
                self.assertAlmostEqual(bound.lower_bound_ns(costs, f, threads, cores), want)

    def test_dependent_access_charges_latency(self):
        f = figures(llc_dep=100.0, dram_dep=200.0)
        got = bound.lower_bound({"instructions": 4, "d1_misses": 1, "ll_misses": 1}, f,
                                access="dependent")
        self.assertAlmostEqual(got["bound_ns"], 200.0)

    def test_bad_costs_are_refused(self):
        f = figures()
        cases = [
            ({"instructions": 10, "d1_misses": 1, "ll_misses": 2}, 1, 1, "more last-level"),
            ({"instructions": -1, "d1_misses": 1, "ll_misses": 0}, 1, 1, "instructions"),
            ({"instructions": 10, "d1_misses": 1}, 1, 1, "ll_misses"),
            ({"instructions": 10, "d1_misses": True, "ll_misses": 0}, 1, 1, "d1_misses"),
            ({"instructions": 10, "d1_misses": 1, "ll_misses": 0}, 0, 1, "threads"),
        ]
        for costs, threads, cores, message in cases:
            with self.subTest(costs=costs, threads=threads):
                with self.assertRaisesRegex(ValueError, message):
                    bound.lower_bound(costs, f, threads, cores)

    def test_per_query_and_the_command(self):
        self.assertEqual(bound.per_query({"instructions": 10, "d1_misses": 4, "ll_misses": 2,
                                          "mispredicts": 0}, 4),
                         {"instructions": 2.5, "d1_misses": 1.0, "ll_misses": 0.5,
                          "mispredicts": 0.0})
        with self.assertRaises(ValueError):
            bound.per_query({}, 0)
        cmd = bound.callgrind_command("/tmp/o", ["prog", 5])
        self.assertEqual(cmd[:5], ["valgrind", "--tool=callgrind", "--instr-atstart=no",
                                   "--cache-sim=yes", "--branch-sim=yes"])
        for flag in ("--I1=32768,8,64", "--D1=32768,8,64", "--LL=33554432,16,64",
                     "--callgrind-out-file=/tmp/o"):
            self.assertIn(flag, cmd)
        self.assertEqual(cmd[-2:], ["prog", "5"])
        # a program that toggles the collection is simulated from its start
        cmd = bound.callgrind_command("/tmp/o", ["prog"], protocol="toggle-collect")
        self.assertEqual(cmd[2:4], ["--instr-atstart=yes", "--collect-atstart=no"])


class ValidateAndTableTest(unittest.TestCase):
    def test_good_figures_pass(self):
        f = figures()
        self.assertIs(machine.validate(f), f)

    def test_bad_figures_are_refused(self):
        def broken(change):
            f = figures()
            change(f)
            return f
        cases = [
            (lambda f: f["levels"].pop(), "levels"),
            (lambda f: f["levels"].reverse(), "levels"),
            (lambda f: f["levels"][3].update(independent_ns_per_line=0), "independent_ns_per_line"),
            (lambda f: f["levels"][2].update(dependent_ns_per_line=float("nan")), "dependent"),
            (lambda f: f["levels"][1].update(working_set_bytes=16384), "working_set_bytes"),
            (lambda f: f.update(ns_per_instruction="0.1"), "ns_per_instruction"),
            (lambda f: f.pop("stream_bytes_per_ns"), "stream_bytes_per_ns"),
            (lambda f: f.update(dram_huge_page_share=1.5), "dram_huge_page_share"),
            (lambda f: f["cache_sizes_bytes"].pop("LLC"), "cache_sizes_bytes"),
        ]
        for change, message in cases:
            with self.subTest(message=message):
                with self.assertRaisesRegex(ValueError, message):
                    machine.validate(broken(change))
        with self.assertRaises(ValueError):
            machine.validate([1, 2])

    def test_table_shows_every_level_and_figure(self):
        text = "\n".join(machine.format_table(figures()))
        for piece in ("L1", "16 KiB", "512 KiB", "LLC", "16 MiB", "DRAM", "1 GiB", "200.00",
                      "20.00", "10.00", "20.0 bytes/ns", "0.100 ns per instruction", "100 %"):
            self.assertIn(piece, text)


class CacheTest(unittest.TestCase):
    """load() measures once per machine: a fake probe counts how often it runs."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        d = Path(self.dir.name)
        self.count = d / "runs"
        self.cache = d / "build" / "machine.json"
        self.probe = d / "probe"
        self.write_probe(figures())

    def tearDown(self):
        self.dir.cleanup()

    def write_probe(self, output, status=0):
        self.probe.write_text(
            f"#!/bin/sh\necho x >> '{self.count}'\n"
            f"cat <<'EOF'\n{json.dumps(output) if not isinstance(output, str) else output}\nEOF\n"
            f"exit {status}\n")
        self.probe.chmod(self.probe.stat().st_mode | stat.S_IXUSR)

    def runs(self):
        return len(self.count.read_text().split()) if self.count.exists() else 0

    def test_measures_once_then_reads_the_cache(self):
        logged = []
        first = machine.load(self.probe, self.cache, log=logged.append)
        self.assertEqual(first, figures())
        self.assertEqual(len(logged), 1)
        self.assertEqual(machine.load(self.probe, self.cache), first)
        self.assertEqual(self.runs(), 1)
        entry = json.loads(self.cache.read_text())
        self.assertEqual(entry["key"], machine.machine_key())
        self.assertIn("measured_utc", entry)

    def test_measures_again_on_request_another_machine_or_a_spoilt_cache(self):
        machine.load(self.probe, self.cache)
        machine.load(self.probe, self.cache, remeasure=True)
        self.assertEqual(self.runs(), 2)
        entry = json.loads(self.cache.read_text())
        entry["key"]["cpu"] = "another CPU"
        self.cache.write_text(json.dumps(entry))
        machine.load(self.probe, self.cache)
        self.assertEqual(self.runs(), 3)
        self.cache.write_text("{not json")
        machine.load(self.probe, self.cache)
        self.assertEqual(self.runs(), 4)
        entry = json.loads(self.cache.read_text())
        entry["figures"]["levels"] = []
        self.cache.write_text(json.dumps(entry))
        machine.load(self.probe, self.cache)
        self.assertEqual(self.runs(), 5)
        machine.load(self.probe, self.cache)
        self.assertEqual(self.runs(), 5)

    def test_probe_failures_are_reported_and_nothing_is_cached(self):
        bad = dict(figures(), ns_per_instruction=-1)
        cases = [
            ((figures(), 1), RuntimeError, "status 1"),
            (("not json", 0), RuntimeError, "no JSON"),
            ((bad, 0), ValueError, "ns_per_instruction"),
        ]
        for (output, status), error, message in cases:
            with self.subTest(message=message):
                self.write_probe(output, status)
                with self.assertRaisesRegex(error, message):
                    machine.load(self.probe, self.cache)
                self.assertFalse(self.cache.exists())
        with self.assertRaisesRegex(RuntimeError, "no machine probe"):
            machine.load(Path(self.dir.name) / "missing", self.cache)

    def test_cores(self):
        self.assertGreaterEqual(machine.available_cores(), 1)

    def test_paths(self):
        self.assertEqual(machine.probe_path("/b/release"), Path("/b/release/machine/machine_probe"))
        self.assertEqual(machine.default_cache_path("/b/release"), Path("/b/machine.json"))


class CheckRowTest(unittest.TestCase):
    def test_each_kernel_against_its_own_bound(self):
        f = figures(llc=10.0, dram=20.0, llc_dep=100.0, dram_dep=200.0, ns_per_instruction=0.1)
        totals = {"instructions": 15000, "d1_misses": 1000, "ll_misses": 1000, "mispredicts": 1}
        row = machine.check_row("independent", "DRAM", 1 << 30, 22.0, totals, 1000, f)
        self.assertAlmostEqual(row["bound_ns"], 20.0)
        self.assertAlmostEqual(row["ratio"], 1.1)
        self.assertTrue(row["holds"])
        row = machine.check_row("dependent", "DRAM", 1 << 30, 150.0, totals, 1000, f)
        self.assertAlmostEqual(row["bound_ns"], 200.0)
        self.assertAlmostEqual(row["model_bound_ns"], 20.0)
        self.assertAlmostEqual(row["model_ratio"], 7.5)
        self.assertFalse(row["holds"])  # 0.75: faster than its own bound by more than 1.3x
        totals = {"instructions": 4000, "d1_misses": 1000, "ll_misses": 0, "mispredicts": 0}
        row = machine.check_row("dependent", "LLC", 16 << 20, 120.0, totals, 1000, f)
        self.assertAlmostEqual(row["bound_ns"], 100.0)
        self.assertTrue(row["holds"])
        self.assertEqual(len(machine.format_check([row])), 2)


class ModelCheckTest(unittest.TestCase):
    """model_check's plumbing, with a fake probe and a fake valgrind: the times of the best
    round, the counts divided by the loads counted, and the figures of the best round."""

    def test_rows_from_fake_runs(self):
        with tempfile.TemporaryDirectory() as d:
            d = Path(d)
            rounds = d / "rounds"
            probe = d / "probe"
            # Full mode: figures that improve from round to round; kernel mode: 10 % above them.
            by_round = [figures(llc=10.0 + 5 / n, dram=20.0 + 5 / n) for n in (1, 2)]
            probe.write_text(f"""#!{sys.executable} -SE
import json, sys
args = sys.argv[1:]
if not args:
    with open({str(rounds)!r}, "a") as f: f.write("x")
    n = len(open({str(rounds)!r}).read())
    print(json.dumps({by_round!r}[n - 1]))
else:
    kernel, ws = args[1], int(args[3])
    base = {{("dependent", 1 << 30): 200.0, ("independent", 1 << 30): 20.0,
             ("dependent", 16 << 20): 100.0, ("independent", 16 << 20): 10.0}}[kernel, ws]
    print(json.dumps({{"kernel": kernel, "working_set_bytes": ws, "loads": int(args[5]),
                      "repeat": int(args[7]), "ns_per_line": base * 1.1}}))
""")
            valgrind = d / "valgrind"
            # One D1 miss a load, one LL miss at DRAM; 15 instructions a load.
            valgrind.write_text(f"""#!{sys.executable} -SE
import sys
out = next(a.split("=", 1)[1] for a in sys.argv if a.startswith("--callgrind-out-file="))
loads = int(sys.argv[sys.argv.index("--loads") + 1])
ll = loads if int(sys.argv[sys.argv.index("--bytes") + 1]) == 1 << 30 else 0
with open(out, "w") as f:
    f.write("events: Ir Dr Dw I1mr D1mr D1mw ILmr DLmr DLmw Bc Bcm Bi Bim\\n")
    f.write(f"totals: {{15 * loads}} {{loads}} 0 0 {{loads}} 0 0 {{ll}}\\n")
""")
            for p in (probe, valgrind):
                p.chmod(p.stat().st_mode | stat.S_IXUSR)
            figs, rows = machine.model_check(probe, valgrind=str(valgrind), rounds=2)
            self.assertAlmostEqual(figs["levels"][3]["independent_ns_per_line"], 22.5)
            got = {(r["kernel"], r["level"]): r for r in rows}
            self.assertEqual(set(got), {(k, lv) for k in ("dependent", "independent")
                                        for lv in ("LLC", "DRAM")})
            self.assertAlmostEqual(got["independent", "DRAM"]["ratio"], 22.0 / 22.5)
            self.assertAlmostEqual(got["independent", "LLC"]["ratio"], 11.0 / 12.5)
            self.assertAlmostEqual(got["dependent", "DRAM"]["ratio"], 1.1)
            self.assertAlmostEqual(got["dependent", "LLC"]["ratio"], 1.1)
            self.assertAlmostEqual(got["dependent", "DRAM"]["costs_per_load"]["ll_misses"], 1.0)
            self.assertTrue(all(r["holds"] for r in rows))


def _probe():
    bin_dir = os.environ.get("SUITE_BIN_DIR")
    build = (Path(bin_dir).parent if bin_dir
             else Path(__file__).resolve().parents[2] / "build" / "release")
    return machine.probe_path(build)


@unittest.skipUnless(_probe().is_file(), "the machine probe is not built")
class ProbeProgramTest(unittest.TestCase):
    def test_one_kernel_output(self):
        for kernel in ("dependent", "independent", "independent_prefetch"):
            with self.subTest(kernel=kernel):
                out = machine.run_probe(_probe(), ["--kernel", kernel, "--bytes", 65536,
                                                   "--loads", 1000, "--repeat", 2])
                self.assertEqual(out["kernel"], kernel)
                self.assertEqual((out["working_set_bytes"], out["loads"], out["repeat"]),
                                 (65536, 1000, 2))
                self.assertGreater(out["ns_per_line"], 0)

    def test_bad_command_lines(self):
        cases = [
            ["--kernel", "sideways", "--bytes", "65536"],
            ["--kernel", "dependent"],
            ["--kernel", "dependent", "--bytes", "65537"],
            ["--kernel", "dependent", "--bytes", "2048"],
            ["--kernel", "dependent", "--bytes", "65536", "--loads", "0"],
            ["--kernel", "dependent", "--bytes", "65536", "--loads", "-5"],
            ["--loads", "5"],
            ["--dram-bytes", "1000"],
            ["--dram-bytes", "4096"],  # not beyond the last level
            ["--bytes"],
            ["--colour", "red"],
        ]
        for args in cases:
            with self.subTest(args=args):
                r = subprocess.run([str(_probe()), *args], capture_output=True, text=True,
                                   timeout=60, check=False)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, "")
                self.assertRegex(r.stderr, r"^machine_probe: error: [^\n]+\n$")


if __name__ == "__main__":
    unittest.main()
