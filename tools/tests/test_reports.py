"""The report forms, parsed exactly."""

import unittest

from suite.common import ReportError
from suite.reports import parse_report


class ParseReportTest(unittest.TestCase):
    def test_good_reports(self):
        cases = [
            ("time", "12.345678,", {"ms": 12.345678}),
            ("time", "0.000000,", {"ms": 0.0}),
            ("count", "1234567\n", {"count": 1234567}),
            ("count", "0\n", {"count": 0}),
            ("statistics", "branching factor: 32\ntree height: 3\naverage key count:31.5\n",
             {"branching_factor": 32, "tree_height": 3, "average_key_count": 31.5}),
            ("statistics", "branching factor: 32\ntree height: 1\naverage key count:1e+06\n",
             {"branching_factor": 32, "tree_height": 1, "average_key_count": 1e6}),
        ]
        for form, out, want in cases:
            with self.subTest(form=form, out=out):
                self.assertEqual(parse_report(form, out), want)

    def test_bad_reports(self):
        cases = [
            ("time", ""),
            ("time", "12.345678"),  # no comma
            ("time", "12.345678,\n"),  # the time form has no newline
            ("time", "12.34,"),  # not printed with %f
            ("time", "1.000000,2.000000,"),  # two reports
            ("time", "Usage: ./test value_cnt 100 query_cnt 100 build_order 0\n1.000000,"),
            ("time", "nan,"),
            ("count", "12"),  # no newline
            ("count", "12\n13\n"),
            ("count", "1.5\n"),
            ("count", "1.000000,"),  # a time report from a count program
            ("statistics", "branching factor: 32\ntree height: 3\n"),
            ("statistics", "branching factor: 32\ntree height: 3\naverage key count: 31.5\n"),
            ("statistics", "branching factor: 32\ntree height: 3\naverage key count:x.\n"),
        ]
        for form, out in cases:
            with self.subTest(form=form, out=out):
                with self.assertRaises(ReportError):
                    parse_report(form, out)


class OutOfMemoryTest(unittest.TestCase):
    def test_every_out_of_memory_line_is_a_memory_skip(self):
        from suite.records import Outcome
        from suite.process import _judge
        lines = ["libgomp: Thread creation failed: Resource temporarily unavailable",
                 "libgomp: Out of memory allocating 8 bytes",
                 "p: error: out of memory while building the layout",
                 "terminate called after throwing an instance of 'std::bad_alloc'",
                 "p: error: the layout needs 123 bytes; this machine has 45 bytes of memory"]
        for line in lines:
            with self.subTest(line=line):
                outcome = Outcome()
                _judge(outcome, 1, "time", "", line + "\n")
                self.assertEqual(outcome.status, "out_of_memory")
        outcome = Outcome()
        _judge(outcome, 1, "time", "", "p: error: cannot start 8 threads\n")
        self.assertEqual(outcome.status, "failed")


class FactsFileTest(unittest.TestCase):
    """What a program writes to SUITE_FACTS_FILE becomes fields of its run; anything else is
    left out rather than trusted."""

    def test_read_facts(self):
        import tempfile
        from suite.process import read_facts
        cases = [
            ('{"phases_s":{"source_tree":0.5,"search":0.25,"verify":1},"structure_bytes":800,'
             '"huge_page_share":null}',
             {"source_tree_s": 0.5, "search_s": 0.25, "verify_s": 1, "structure_bytes": 800}),
            ('{"phases_s":"x","structure_bytes":-1,"huge_page_share":true}', {}),
            ("[1, 2]", {}),
            ('{"phases_s":{"sear', {}),
            ("", {}),
        ]
        for text, want in cases:
            with self.subTest(text=text), tempfile.NamedTemporaryFile("w") as f:
                f.write(text)
                f.flush()
                self.assertEqual(read_facts(f.name), want)
        self.assertEqual(read_facts("/nonexistent/facts.json"), {})
