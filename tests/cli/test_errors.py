"""Runs that stop before any frame: no name, an input that cannot be
opened, a send.dat that cannot be made."""

import os

from harness import Case, NL, NOT_FOUND, USAGE


class Errors(Case):
    def test_no_argument_prints_usage(self):
        result = self.run_tool()
        self.assertEqual(result.status, 35)
        banner = self.assert_banner(result)
        self.assertEqual(result.out, banner + USAGE + NL + NL)
        self.assert_entries()

    def test_input_that_cannot_be_opened(self):
        os.mkdir(self.path("adir"))
        for name in ["missing.bin", os.path.join("nodir", "x"), "adir"]:
            with self.subTest(name=name):
                self.put("send.dat", b"earlier")
                result = self.run_tool(name)
                self.assertEqual(result.status, 20)
                self.assertEqual(result.out, self.assert_banner(result) + NOT_FOUND + NL + NL)
                self.assertEqual(self.get(), b"earlier")
                self.assert_entries("send.dat", "adir")

    def test_send_dat_is_a_directory(self):
        os.mkdir(self.path("send.dat"))
        self.put("in.bin", b"abc")
        self.assert_failed(self.run_tool("in.bin"), 40, b"IMPOSSIBLE DE CREER SEND.DAT")
        self.assertEqual(os.listdir(self.path("send.dat")), [])
        self.assert_entries("in.bin", "send.dat")
