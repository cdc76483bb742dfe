"""send.dat and the console for inputs of every length that matters."""

import os

from harness import Case, ROUND_BLOCKS, console, random_data


class Framing(Case):
    def test_lengths_around_block_and_chunk_edges(self):
        chunk = ROUND_BLOCKS * 512
        lengths = [0, 1, 3, 511, 512, 513, 1024, 1025, chunk - 1, chunk, chunk + 1, 2 * chunk + 700]
        runs = []
        for n in lengths:
            os.mkdir(self.path("l%d" % n))
            self.put(os.path.join("l%d" % n, "in.bin"), random_data(n, n))
            runs.append((self.path("l%d" % n), ["in.bin"]))
        for n, result in zip(lengths, self.run_each(runs)):
            with self.subTest(length=n):
                data = random_data(n, n)
                self.assert_framed(result, data, name=os.path.join("l%d" % n, "send.dat"))
                self.assertEqual(self.get(os.path.join("l%d" % n, "in.bin")), data, "the input is only read")
                self.assert_entries("in.bin", "send.dat", where=self.path("l%d" % n))

    def test_known_frames(self):
        cases = [
            (b"", [b"CRC=1634"]),
            (b"abc", [b"CRC=867A"]),
        ]
        for data, lines in cases:
            with self.subTest(data=data):
                self.put("in.bin", data)
                result = self.run_tool("in.bin")
                self.assertEqual(result.status, 0)
                self.assertTrue(result.out.endswith(console(lines)))
                got = self.get()
                self.assertEqual(len(got), 768)
                self.assertEqual(got[104:104 + len(data)], data)

    def test_line_end_and_eof_bytes_pass_unchanged(self):
        data = b"\n\r\x1a\r\n\x1a\x00\xff" * 100
        self.put("text.txt", data)
        self.assert_framed(self.run_tool("text.txt"), data)

    def test_written_in_current_directory_not_beside_input(self):
        os.mkdir(self.path("src"))
        os.mkdir(self.path("work"))
        data = random_data(2000, 1)
        self.put(os.path.join("src", "in.bin"), data)
        result = self.run_tool(os.path.join("..", "src", "in.bin"), cwd=self.path("work"))
        self.assert_framed(result, data, name=os.path.join("work", "send.dat"))
        self.assert_entries("in.bin", where=self.path("src"))

    def test_further_arguments_ignored_and_dash_is_a_name(self):
        data = random_data(600, 2)
        self.put("-x", data)
        self.assert_framed(self.run_tool("-x", "missing", "--help"), data)

    def test_replaces_a_longer_earlier_send_dat_completely(self):
        self.put("send.dat", b"old" * 10000)
        data = b"new"
        self.put("in.bin", data)
        self.assert_framed(self.run_tool("in.bin"), data)
        self.assert_entries("in.bin", "send.dat")
