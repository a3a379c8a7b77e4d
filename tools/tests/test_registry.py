"""The programs as they describe themselves: the list, the scan, the cache, and the facts."""

import io
import json
import os
import tempfile
import unittest
from pathlib import Path

from suite.commands import cmd_list, cmd_run
from suite.registry import Registry, from_description, DescriptionError
from tests.support import DESCRIBED, DESCRIPTIONS, TOOLS, make_fakes

# Logs every description it gives, so that a test sees when the cache answered instead.
LOGGED = 'printf "1.000000,"'


def logging_fake(name):
    answer = json.dumps(DESCRIBED[name])
    return (f'#!/bin/sh\nif [ "${{SUITE_DESCRIBE:-}}" = 1 ]; then echo x >> "$0.described"; '
            f"echo '{answer}'; exit 0; fi\nprintf \"1.000000,\"\n")


class RegistryTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.bin = Path(self.tmp.name) / "bin"

    def tearDown(self):
        self.tmp.cleanup()

    def test_without_a_list_every_executable_that_answers_is_a_program(self):
        make_fakes(self.bin, {"seg_btree_float": LOGGED, "btree_find_int": LOGGED,
                              "helper": "exit 1"}, listed=False)
        (self.bin / "notes.txt").write_text("not a program")
        registry = Registry(self.bin)
        self.assertEqual(registry.names(), ["btree_find_int", "seg_btree_float"])
        self.assertEqual(registry.baseline().name, "btree_find_int")
        self.assertIsNone(registry.sorted_peer("int"))

    def test_descriptions_are_cached_by_path_and_modification_time(self):
        make_fakes(self.bin, {}, listed=False)
        path = self.bin / "seg_btree_float"
        path.write_text(logging_fake("seg_btree_float"))
        path.chmod(0o755)
        for _ in range(2):
            self.assertEqual(Registry(self.bin).program("seg_btree_float").capacity, 16777217)
        self.assertEqual(len((self.bin / "seg_btree_float.described").read_text().split()), 1)
        os.utime(path, ns=(1, 1))  # a new build of it
        Registry(self.bin).program("seg_btree_float")
        self.assertEqual(len((self.bin / "seg_btree_float.described").read_text().split()), 2)

    def test_the_sorted_peer_has_the_programs_key_type(self):
        make_fakes(self.bin, {"peer_sorted_array_int": LOGGED, "peer_sorted_array_float": LOGGED,
                              "peer_std_map_int": LOGGED})
        registry = Registry(self.bin)
        self.assertEqual(registry.sorted_peer("int").name, "peer_sorted_array_int")
        self.assertEqual(registry.sorted_peer("float").name, "peer_sorted_array_float")
        self.assertIsNone(registry.sorted_peer("double"))
        self.assertIsNone(registry.baseline())

    def test_a_bad_description_is_named(self):
        cases = [({"kind": "tree"}, "'kind'"), ({"threads": 0}, "'threads'"),
                 ({"batch": "8"}, "'batch'"), ({"report": "table"}, "'report'"),
                 ({"name": "other"}, "the file is seg_btree_float"),
                 ({"capacity": True}, "'capacity'")]
        for change, message in cases:
            with self.subTest(change=change):
                d = dict(DESCRIBED["seg_btree_float"], **change)
                with self.assertRaisesRegex(DescriptionError, message):
                    from_description(d, "seg_btree_float")
        make_fakes(self.bin, {"btree_find_int": 'echo "{not json"'}, listed=False)
        (self.bin / "btree_find_int").write_text('#!/bin/sh\necho "{not json"\n')
        (self.bin / "programs.list").write_text("btree_find_int\n")
        out, err = io.StringIO(), io.StringIO()
        status = cmd_run(["btree_find_int", "--bin", str(self.bin), "--no-plot", "--out",
                          str(Path(self.tmp.name) / "out")], out, err)
        self.assertEqual(status, 1)
        self.assertIn("btree_find_int: does not describe itself: SUITE_DESCRIBE=1 printed no "
                      "JSON object", err.getvalue())

    def test_list_prints_the_descriptions(self):
        make_fakes(self.bin, {"fast_randbin_double": LOGGED})
        out = io.StringIO()
        self.assertEqual(cmd_list(["--bin", str(self.bin)], out, io.StringIO()), 0)
        rows = {ln.split()[0]: ln for ln in out.getvalue().splitlines()[1:]}
        self.assertEqual(list(rows), [d["name"] for d in DESCRIPTIONS])
        self.assertEqual(rows["fast_randbin_double"].split()[-3:], ["16383", "1", "yes"])
        self.assertIn("not built", rows["btree_find_int"])
        out = io.StringIO()
        cmd_list(["--bin", str(self.bin), "--json"], out, io.StringIO())
        first = json.loads(out.getvalue().splitlines()[0])
        self.assertEqual(first["name"], "btree_find_int")
        self.assertIn("not built", first["problem"])


class NoTableTest(unittest.TestCase):
    def test_the_runner_names_no_program(self):
        for path in sorted((TOOLS / "suite").glob("*.py")):
            text = path.read_text()
            for d in DESCRIPTIONS:
                with self.subTest(file=path.name, program=d["name"]):
                    self.assertNotIn(d["name"], text)


class NewProgramTest(unittest.TestCase):
    def test_a_program_added_to_the_build_appears_with_no_change_to_the_runner(self):
        with tempfile.TemporaryDirectory() as d:
            bin_dir = Path(d) / "bin"
            make_fakes(bin_dir, {"btree_find_int": 'printf "8.000000,"'})
            new = dict(DESCRIBED["seg_btree_float"], name="throwaway_layout_int",
                       layout="throwaway", key_type="int", batch=4, threads=3)
            path = bin_dir / "throwaway_layout_int"
            path.write_text(f"#!/bin/sh\ncase \"${{SUITE_DESCRIBE:-}}\" in 1) echo "
                            f"'{json.dumps(new)}'; exit 0;; esac\nprintf \"1.000000,\"\n")
            path.chmod(0o755)
            with open(bin_dir / "programs.list", "a") as f:
                f.write("throwaway_layout_int\n")
            out, err = io.StringIO(), io.StringIO()
            status = cmd_run(["throwaway_*", "--bin", str(bin_dir), "--keys", "10",
                              "--queries", "10", "--repetitions", "1", "--no-plot", "--out",
                              str(Path(d) / "out")], out, err)
            self.assertEqual(status, 0, err.getvalue())
            row = next(ln for ln in out.getvalue().splitlines() if "throwaway_layout_int" in ln)
            self.assertEqual(row.split()[:4], ["throwaway_layout_int", "layout", "throwaway",
                                               "B+"])
            # 10 queries in batches of 4: 8 answered, 1 ms over 8 is 125000 ns a query.
            self.assertIn("125000.0", row)
            self.assertIn("6.40x", row)  # the baseline answers all 10: 800000 ns a query
