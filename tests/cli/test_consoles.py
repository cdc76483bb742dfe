"""Windows and DOS: a text console with CR LF line ends, names without
regard to case."""

import os
import unittest

from harness import DOS, TITLE, WINDOWS, Case, random_data


@unittest.skipUnless(WINDOWS or DOS, "Windows and DOS behaviour")
class TextConsole(Case):
    def test_console_lines_end_in_cr_lf_only(self):
        data = random_data(3 * 512, 15)
        self.put("in.bin", data)
        result = self.run_tool("in.bin")
        self.assert_framed(result, data)
        self.assertEqual(result.out.count(b"\n"), result.out.count(b"\r\n"), "a bare line feed")
        self.assertEqual(result.out.count(b"\r"), result.out.count(b"\r\n"), "a bare carriage return")
        self.assertTrue(result.out.startswith(b"\r\n" + TITLE + b"\r\n\r\n**********"))
        self.assertEqual(result.out.count(b"\r\n"), 5 + 3)

    def test_input_is_send_dat_itself(self):
        data = random_data(3000, 16)
        os.mkdir(self.path("sub"))
        names = ["send.dat", ".\\send.dat", "SEND.DAT", "sub\\..\\send.dat"]
        if DOS:
            names.append("C:\\SEND.DAT")
        for name in names:
            with self.subTest(name=name):
                self.put("send.dat", data)
                self.assert_framed(self.run_tool(name), data)
                self.assert_entries("send.dat", "sub")
