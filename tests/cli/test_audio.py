"""Black-box tests of the sound-card modem: braxmod's audio back through
braxchk --audio, the recordings in tests/data/audio/ that GNU Radio made
(make.py there) through braxchk --audio, and braxmod's audio through an
independent demodulator where GNU Radio is installed.

The WAV files are read and written here from the format alone; the
impairments of a radio link (the sender's clock off, the signal inverted,
noise) are applied to braxmod's samples here too.

BRAXMOD and BRAXCHK name the built programs (the other settings are the
harness's).
"""

import json
import math
import os
import pty
import random
import struct
import subprocess
import unittest

from harness import (DOS, Case, built_program, command, fault_env, fault_library_missing, frames_of, posix_only,
                     random_data)

BRAXMOD = built_program("BRAXMOD")
BRAXCHK = built_program("BRAXCHK")
HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data", "audio")
RECORDINGS = ("clean.wav", "noisy.wav", "inverted.wav", "rate44k1.wav")
BIT_RATE = 9600
LEAD_IN_BITS = 2400
TAIL_BITS = 256

needs_braxmod = unittest.skipIf(BRAXMOD is None or DOS, "braxmod is not built here (not on MS-DOS)")
needs_audio_braxchk = unittest.skipIf(BRAXCHK is None or DOS, "braxchk --audio is not built here (not on MS-DOS)")


def read_wav(blob):
    """(rate, channels, bits, samples as floats) of a canonical WAV file."""
    assert blob[:4] == b"RIFF" and blob[8:12] == b"WAVE", blob[:12]
    tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", blob[20:36])
    assert blob[36:40] == b"data"
    size = struct.unpack("<I", blob[40:44])[0]
    body = blob[44:44 + size]
    if tag == 1 and bits == 16:
        samples = [v / 32768.0 for (v,) in struct.iter_unpack("<h", body)]
    else:
        samples = [v for (v,) in struct.iter_unpack("<f", body)]
    return rate, channels, bits, size, samples


def write_wav(samples, rate):
    """A mono 32-bit float WAV file."""
    body = struct.pack("<%df" % len(samples), *samples)
    return (b"RIFF" + struct.pack("<I", 36 + len(body)) + b"WAVE"
            + b"fmt " + struct.pack("<IHHIIHH", 16, 3, 1, rate, rate * 4, 4, 32)
            + b"data" + struct.pack("<I", len(body)) + body)


def run(tool, *args, cwd, stdin=None):
    proc = subprocess.run(command(*args, tool=tool), cwd=cwd, input=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    return proc


def frame_records(out):
    return [r for r in map(json.loads, out.splitlines()) if r["type"] == "frame"]


@needs_braxmod
@needs_audio_braxchk
class AudioRoundTrip(Case):
    """braxmod's audio, through what a radio link does to it, rebuilt by
    braxchk --audio: every block good, the file as it was sent."""

    def modulate(self, data, rate):
        self.put("in.bin", data)
        self.assertEqual(run(BRAXEL_OR_NONE, "in.bin", cwd=self.dir).returncode, 0)
        proc = run(BRAXMOD, "--rate", str(rate), "send.dat", "-o", "send.wav", cwd=self.dir)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        return self.get("send.wav")

    def test_rates_clock_errors_polarity_noise(self):
        # rate, the sender's clock against the recording's (the WAV says
        # a rate that much off), inverted, noise (standard deviation against
        # a bit's level of 0.6 of full scale)
        rows = [
            ("48 kHz", 48000, 0.0, False, 0.0),
            ("44.1 kHz", 44100, 0.0, False, 0.0),
            ("96 kHz", 96000, 0.0, False, 0.0),
            ("odd rate 50001 Hz", 50001, 0.0, False, 0.0),
            ("48 kHz, clock +1 %", 48000, 0.01, False, 0.0),
            ("44.1 kHz, clock -1 %", 44100, -0.01, False, 0.0),
            ("48 kHz inverted", 48000, 0.0, True, 0.0),
            ("48 kHz, noise", 48000, 0.0, False, 0.15),
            ("44.1 kHz inverted, noise, clock +1 %", 44100, 0.01, True, 0.15),
        ]
        data = random_data(3000, seed=25)
        clean = {}
        for name, rate, clock, inverted, noise in rows:
            with self.subTest(name):
                if rate not in clean:
                    clean[rate] = read_wav(self.modulate(data, rate))[4]
                rnd = random.Random(rate)
                sign = -1.0 if inverted else 1.0
                samples = [sign * s + (rnd.gauss(0.0, noise) if noise else 0.0) for s in clean[rate]]
                self.put("rx.wav", write_wav(samples, int(round(rate * (1.0 + clock)))))
                proc = run(BRAXCHK, "--audio", "--json", "-o", "out.bin", "--length", "3000", "rx.wav", cwd=self.dir)
                self.assertEqual(proc.returncode, 0, proc.stdout[-300:])
                self.assertEqual(self.get("out.bin"), data)
                frames = frame_records(proc.stdout)
                self.assertEqual([f["block"] for f in frames if f["good"]], [0, 1, 2, 3, 4, 5])
                want = "inverted" if inverted else "normal"
                self.assertEqual({f["polarity"] for f in frames}, {want})
                # Each frame where its sync word went out, in the recording's
                # own seconds, within a millisecond or two (10 to 20 bits).
                for f in frames:
                    sent = (LEAD_IN_BITS + f["block"] * 6144 + 800) / 9600.0 / (1.0 + clock)
                    self.assertAlmostEqual(f["seconds"], sent, delta=0.002)

    def test_what_the_radio_did(self):
        # The recording's line: level, DC, the sender's clock and the eye's
        # Eb/N0, in text and JSON; noise alone is no signal.
        data = random_data(3000, seed=26)
        clean = read_wav(self.modulate(data, 48000))[4]
        rows = [
            # name, gain, DC, the sender's clock, noise; level dBFS
            ("quiet, DC, fast clock", 0.1, 0.05, 0.005, 0.0, -24.4),
            ("loud, DC below, slow clock, noise", 1.0, -0.1, -0.01, 0.1, -4.4),
        ]
        for name, gain, dc, clock, noise, level in rows:
            with self.subTest(name):
                rnd = random.Random(7)
                samples = [gain * v + dc + (rnd.gauss(0.0, noise) if noise else 0.0) for v in clean]
                self.put("rx.wav", write_wav(samples, int(round(48000 * (1.0 + clock)))))
                proc = run(BRAXCHK, "--audio", "--json", "rx.wav", cwd=self.dir)
                self.assertEqual(proc.returncode, 0, proc.stdout[-300:])
                rec = [r for r in map(json.loads, proc.stdout.splitlines()) if r["type"] == "recording"]
                self.assertEqual(len(rec), 1)
                rec = rec[0]
                self.assertEqual((rec["capture"], rec["signal"]), ("rx.wav", True))
                self.assertAlmostEqual(rec["level_dbfs"], level, delta=0.5)
                self.assertAlmostEqual(rec["dc"], dc, delta=0.005)
                self.assertAlmostEqual(rec["clock_ppm"], clock * 1e6, delta=300)
                self.assertGreater(rec["ebn0_db"], 10)
                text = run(BRAXCHK, "--audio", "rx.wav", cwd=self.dir).stdout.decode().replace("\r\n", "\n")
                self.assertRegex(text, r"\nrx\.wav: level -?[0-9.]+ dBFS, DC [+-][0-9.]+, clock [+-][0-9]+ ppm, "
                                       r"Eb/N0 [0-9.]+ dB on the eye\n")
        rnd = random.Random(8)
        self.put("noise.wav", write_wav([rnd.gauss(0.0, 0.3) for _ in range(5 * 48000)], 48000))
        proc = run(BRAXCHK, "--audio", "noise.wav", cwd=self.dir)
        self.assertEqual(proc.returncode, 2)
        self.assertIn(b"noise.wav: no signal found\n", proc.stdout.replace(b"\r\n", b"\n"))

    def test_noisy_recordings_combined(self):
        # Two recordings of one transmission, each with noise of its own, at
        # a level where some frames come through whole in neither: their
        # damaged copies, soft decisions and all, give the rest.
        data = random_data(12000, seed=31)
        clean = read_wav(self.modulate(data, 48000))[4]
        self.put("m.log", subprocess.run(command("in.bin"), cwd=self.dir, stdout=subprocess.PIPE).stdout)
        names = []
        for p in range(2):
            rnd = random.Random(100 * p + 35)
            names.append("p%d.wav" % p)
            self.put(names[-1], write_wav([v + rnd.gauss(0.0, 0.35) for v in clean], 48000))
        proc = run(BRAXCHK, "--audio", "--json", "--manifest", "m.log", "-o", "out.bin", "--length", "12000",
                   *names, cwd=self.dir)
        self.assertEqual(proc.returncode, 0, proc.stdout[-300:])
        self.assertEqual(self.get("out.bin"), data)
        records = [json.loads(line) for line in proc.stdout.splitlines() if line.strip()]
        self.assertTrue([r for r in records if r["type"] == "block" and r["rebuilt"] == "combined"])


BRAXEL_OR_NONE = built_program("BRAXEL")


@needs_audio_braxchk
class AudioRecordings(Case):
    """The committed recordings from GNU Radio's FM chain (tests/data/audio/
    make.py): two frames each, clean, noisy, inverted, at 44.1 kHz."""

    def test_each_recording_rebuilds_the_payload(self):
        with open(os.path.join(DATA, "payload.bin"), "rb") as f:
            payload = f.read()
        for name in RECORDINGS:
            with self.subTest(name):
                path = os.path.abspath(os.path.join(DATA, name))
                proc = run(BRAXCHK, "--audio", "--json", "-o", "out.bin", "--length", str(len(payload)),
                           path, cwd=self.dir)
                self.assertEqual(proc.returncode, 0, proc.stdout[-300:])
                self.assertEqual(self.get("out.bin"), payload)
                frames = frame_records(proc.stdout)
                self.assertEqual([(f["block"], f["good"]) for f in frames], [(0, True), (1, True)])
                want = "inverted" if name == "inverted.wav" else "normal"
                self.assertEqual({f["polarity"] for f in frames}, {want})

    def test_passes_merge(self):
        """Recordings of several passes merge as captures do: the blocks
        chosen are read again from the recordings, demodulated anew."""
        with open(os.path.join(DATA, "payload.bin"), "rb") as f:
            payload = f.read()
        paths = [os.path.abspath(os.path.join(DATA, n)) for n in ("noisy.wav", "inverted.wav", "rate44k1.wav")]
        proc = run(BRAXCHK, "--audio", "-o", "out.bin", "--length", str(len(payload)), *paths, cwd=self.dir)
        self.assertEqual(proc.returncode, 0, proc.stdout[-300:])
        self.assertEqual(self.get("out.bin"), payload)

    def test_what_audio_cannot_read(self):
        """What --audio cannot read says why, before any filter is built
        (a header claiming 4 GHz would make one of millions of taps): the
        capture cannot be read (42).  --audio with --lsb-first, and
        --channel without --audio or of no number, are usage errors (35)."""
        self.put("send.dat", frames_of(b"x" * 600)[0])

        def header(tag, rate, bits):
            return (b"RIFF" + struct.pack("<I", 40) + b"WAVE" + b"fmt "
                    + struct.pack("<IHHIIHH", 16, tag, 1, rate, (rate * bits // 8) & 0xFFFFFFFF, bits // 8, bits)
                    + b"data" + struct.pack("<I", 4) + b"\x80" * 4)
        self.put("alaw.wav", header(6, 48000, 8))
        self.put("huge.wav", header(1, 0xFFFFFFFF, 16))
        self.put("slow.wav", write_wav([0.0] * 1000, 32000))
        rows = [
            (["--audio", "send.dat"], 42, "cannot read capture send.dat: not a WAV file"),
            (["--audio", "alaw.wav"], 42, "cannot read capture alaw.wav: A-law: not supported"),
            (["--audio", "slow.wav"], 42, "cannot read capture slow.wav: rate 32000 Hz: below 38400"),
            (["--audio", "huge.wav"], 42, "cannot read capture huge.wav: rate 4294967295 Hz: above 768000"),
            (["--audio", "--channel", "2", "slow.wav"], 42, "cannot read capture slow.wav: channel 2: the recording has 1"),
            (["--audio", "--lsb-first", "slow.wav"], 35, "exclude each other"),
            (["--channel", "1", "slow.wav"], 35, "--channel needs --audio"),
            (["--audio", "--channel", "0", "slow.wav"], 35, "bad number for --channel (1 to 65535): 0"),
            (["--audio", "nothere.wav"], 20, "cannot open capture nothere.wav"),
        ]
        for args, status, message in rows:
            with self.subTest(args=args):
                proc = run(BRAXCHK, *args, cwd=self.dir)
                self.assertEqual(proc.returncode, status, proc.stdout)
                self.assertIn(message.encode(), proc.stdout)

    def test_every_sample_format_and_channel(self):
        """braxmod's audio as sound cards record it: 8-bit unsigned, 24-
        and 32-bit PCM, float, in the extensible header, the signal on the
        second channel of three, a size unknown (a recording to a pipe):
        every frame good."""
        self.put("data.bin", random_data(3000, seed=30))
        self.assertEqual(subprocess.run(command("data.bin", tool=built_program("BRAXEL")), cwd=self.dir,
                                        stdout=subprocess.DEVNULL).returncode, 0)
        self.assertEqual(run(BRAXMOD, "-o", "tx.wav", "send.dat", cwd=self.dir).returncode, 0)
        _, _, _, _, samples = read_wav(self.get("tx.wav"))

        def sample(bits, x):
            """One sample of `bits` (0: float); 8 bits are unsigned."""
            if bits == 0:
                return struct.pack("<f", x)
            code = max(-(1 << (bits - 1)), min((1 << (bits - 1)) - 1, round(x * (1 << (bits - 1)))))
            return bytes([code + 128]) if bits == 8 else code.to_bytes(bits // 8, "little", signed=True)

        def wav(bits, channels, extensible, size_known=True):
            """The signal on the second channel of several (a steady 0.3 on
            the others), or the only one."""
            signal = 1 if channels > 1 else 0
            other = sample(bits, 0.3)
            body = bytearray()
            for x in samples:
                body += b"".join(sample(bits, x) if ch == signal else other for ch in range(channels))
            tag, container = (3, 32) if bits == 0 else (1, bits)
            block = channels * (container // 8)
            fmt = struct.pack("<HHIIHH", 0xFFFE if extensible else tag, channels, 48000, 48000 * block, block, container)
            if extensible:
                fmt += struct.pack("<HHI", 22, container, 0) + struct.pack("<H", tag) + bytes(14)
            size = len(body) if size_known else 0xFFFFFFFF
            return (b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(body)) + b"WAVE"
                    + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", size) + bytes(body))
        rows = [("8-bit", 8, 1, False), ("24-bit stereo", 24, 2, False), ("32-bit extensible, 3 channels", 32, 3, True),
                ("float extensible", 0, 1, True), ("24-bit extensible, 3 channels", 24, 3, True)]
        for name, bits, channels, extensible in rows:
            with self.subTest(name):
                self.put("rx.wav", wav(bits, channels, extensible, size_known=bits != 8))
                args = ["--channel", "2"] if channels > 1 else []
                proc = run(BRAXCHK, "--audio", *args, "--json", "-o", "out.bin", "--length", "3000", "rx.wav",
                           cwd=self.dir)
                self.assertEqual(proc.returncode, 0, proc.stdout[-300:])
                self.assertEqual(self.get("out.bin"), self.get("data.bin"))
                if channels > 1:
                    # The first channel holds no signal.
                    self.assertEqual(run(BRAXCHK, "--audio", "rx.wav", cwd=self.dir).returncode, 2)


@needs_braxmod
class BraxmodCommandLine(Case):
    """braxmod's output file, its standard output, its messages and statuses."""

    def test_output_and_header(self):
        """Default send.wav in the current directory, mono 16-bit at the
        rate asked for, as many samples as the bits take; -o - gives the
        same bytes on standard output; nothing said on success."""
        for n, rate in ((5, 48000), (1, 44100), (1537, 96000), (768, 38400)):
            with self.subTest(n=n, rate=rate):
                self.put("in.dat", random_data(n, seed=n))
                args = ["in.dat"] if rate == 48000 else ["--rate", str(rate), "in.dat"]
                proc = run(BRAXMOD, *args, cwd=self.dir)
                self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, b"", b""))
                blob = self.get("send.wav")
                got_rate, channels, bits, size, _ = read_wav(blob)
                self.assertEqual((got_rate, channels, bits), (rate, 1, 16))
                line_bits = LEAD_IN_BITS + 8 * n + TAIL_BITS
                self.assertEqual(size, 2 * math.ceil(line_bits * rate / BIT_RATE))
                self.assertEqual(len(blob), 44 + size)
                piped = run(BRAXMOD, *args, "-o", "-", cwd=self.dir)
                self.assertEqual(piped.returncode, 0)
                self.assertTrue(piped.stdout == blob, "-o - gives the file's bytes")

    @posix_only
    def test_input_from_a_pipe(self):
        """A pipe's length is not known: the header's sizes say so
        (0xFFFFFFFF), and the samples are those of the file."""
        data = random_data(900, seed=9)
        self.put("in.dat", data)
        blob = run(BRAXMOD, "in.dat", "-o", "-", cwd=self.dir).stdout
        piped = run(BRAXMOD, "/dev/stdin", "-o", "-", cwd=self.dir, stdin=data)
        self.assertEqual(piped.returncode, 0, piped.stderr)
        self.assertEqual(piped.stdout[4:8], b"\xff\xff\xff\xff")
        self.assertEqual(piped.stdout[40:44], b"\xff\xff\xff\xff")
        self.assertTrue(piped.stdout[44:] == blob[44:], "the same samples")

    def test_usage_and_failures(self):
        self.put("send.dat", b"\x50" * 100)
        before = self.get("send.dat")
        rows = [
            ([], 35, b"no input given"),
            (["a", "b"], 35, b"more than one input: b"),
            (["--rate", "100", "send.dat"], 35, b"bad rate for --rate"),
            (["--rate", "48k", "send.dat"], 35, b"bad rate for --rate"),
            (["--rate=800000", "send.dat"], 35, b"bad rate for --rate"),
            # 2^32 + 48000: wrapped into 32 bits it would be a good rate.
            (["--rate", "4295015296", "send.dat"], 35, b"bad rate for --rate"),
            (["--rate", "99999999999999999999", "send.dat"], 35, b"bad rate for --rate"),
            (["-o", "", "send.dat"], 35, b"option needs a file name: -o"),
            (["-o=x.wav", "send.dat"], 35, b"unknown option -o=x.wav"),
            (["--bogus", "send.dat"], 35, b"unknown option --bogus"),
            (["send.dat", "-o"], 35, b"option needs a value: -o"),
            (["--help=1"], 35, b"option takes no value"),
            (["nothere.dat"], 20, b"cannot open nothere.dat"),
            (["-o", "send.dat", "send.dat"], 40, b"-o names the input"),
            (["-o", "nodir/x.wav", "send.dat"], 40, b"cannot create nodir/x.wav"),
        ]
        for args, status, message in rows:
            with self.subTest(args=args):
                proc = run(BRAXMOD, *args, cwd=self.dir)
                self.assertEqual(proc.returncode, status, proc.stderr)
                self.assertEqual(proc.stdout, b"")
                self.assertIn(b"braxmod: " + message, proc.stderr)
                if status == 35:
                    self.assertIn(b"usage: braxmod", proc.stderr)
        self.assertEqual(self.get("send.dat"), before)
        self.assertEqual(sorted(os.listdir(self.dir)), ["send.dat"])
        help_run = run(BRAXMOD, "--help", cwd=self.dir)
        self.assertEqual(help_run.returncode, 0)
        self.assertIn(b"--rate HZ", help_run.stdout)
        version = run(BRAXMOD, "--version", cwd=self.dir)
        self.assertEqual((version.returncode, version.stdout.strip()), (0, b"braxmod 1.0"))

    def test_standard_output_on_a_terminal_is_refused(self):
        """-o - with standard output on a terminal writes nothing there
        (status 40, saying why); help still goes to the terminal.  Under
        Wine a terminal as standard output is the program's console."""
        self.put("send.dat", b"\x50" * 100)
        for args, status, shown in ((["send.dat", "-o", "-"], 40, b""), (["--help"], 0, b"usage: braxmod")):
            with self.subTest(args=args):
                master, slave = pty.openpty()
                self.addCleanup(os.close, master)
                proc = subprocess.Popen(command(*args, tool=BRAXMOD), cwd=self.dir, stdin=subprocess.DEVNULL,
                                        stdout=slave, stderr=subprocess.PIPE)
                os.close(slave)
                # Read as it comes: a run that wrote the audio would fill
                # the terminal's buffer and wait.
                seen = b""
                try:
                    while True:
                        chunk = os.read(master, 65536)
                        if not chunk:
                            break
                        seen += chunk
                except OSError:  # EIO: the run has ended, the terminal's other side closed
                    pass
                proc.wait(timeout=600)
                err = proc.stderr.read()
                proc.stderr.close()
                self.assertEqual(proc.returncode, status, err)
                if status:
                    self.assertEqual(seen, b"")
                    self.assertIn(b"braxmod: -o - names standard output, which is a terminal", err)
                else:
                    self.assertIn(shown, seen)
        self.assertEqual(sorted(os.listdir(self.dir)), ["send.dat"])

    @unittest.skipIf(fault_library_missing(), fault_library_missing() or "")
    def test_input_shortened_while_read(self):
        """A read that finds the end before the input's length ends the run
        on 43, the earlier output kept."""
        self.put("send.dat", random_data(20000, seed=4))
        self.put("send.wav", b"earlier")
        log = os.path.join(self.temporary_directory("braxmod-log-"), "faults.log")
        env = dict(os.environ, **fault_env({"READ_MAX": 512, "READ_EOF": 3}, log))
        proc = subprocess.run(command("send.dat", tool=BRAXMOD), cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        with open(log) as f:
            self.assertIn("read-eof", f.read().split(), "the fault did not fire")
        self.assertEqual(proc.returncode, 43, proc.stderr)
        self.assertIn(b"braxmod: input shortened while read: send.dat", proc.stderr)
        self.assertEqual(self.get("send.wav"), b"earlier")
        self.assertEqual(sorted(os.listdir(self.dir)), ["send.dat", "send.wav"])


def gnuradio_missing():
    """Why Debian's python3 cannot run the independent demodulator, or None."""
    try:
        proc = subprocess.run(["/usr/bin/python3", "-c", "import gnuradio.digital, satellites.components.demodulators"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    except OSError:
        return "no /usr/bin/python3"
    return None if proc.returncode == 0 else "/usr/bin/python3 has no GNU Radio with gr-satellites"


INDEPENDENT_DEMOD = r"""
import sys, numpy as np
from gnuradio import blocks, digital, gr
from satellites.components.demodulators import fsk_demodulator
rate = int(sys.argv[3])
blob = open(sys.argv[1], "rb").read()
audio = np.frombuffer(blob[44:], dtype="<i2").astype(np.float32) / 32768.0
tb = gr.top_block()
src = blocks.vector_source_f(audio.tolist(), False)
sink = blocks.vector_sink_b()
tb.connect(src, fsk_demodulator(9600, rate, iq=False), digital.binary_slicer_fb(), sink)
tb.run()
open(sys.argv[2], "wb").write(bytes(sink.data()))
"""


@needs_braxmod
@needs_audio_braxchk
@unittest.skipIf(gnuradio_missing(), gnuradio_missing() or "")
class AudioIndependentDemodulator(Case):
    """braxmod's audio demodulated by gr-satellites' FSK demodulator, its hard
    bits checked by braxchk: every frame good."""

    def test_braxmod_audio_through_gr_satellites(self):
        data = random_data(2500, seed=26)
        self.put("in.bin", data)
        self.assertEqual(run(BRAXEL_OR_NONE, "in.bin", cwd=self.dir).returncode, 0)
        for rate in (48000, 44100, 96000):
            with self.subTest(rate=rate):
                self.assertEqual(run(BRAXMOD, "--rate", str(rate), "send.dat", cwd=self.dir).returncode, 0)
                demod = subprocess.run(["/usr/bin/python3", "-c", INDEPENDENT_DEMOD, "send.wav", "bits.bin",
                                        str(rate)], cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       timeout=600)
                self.assertEqual(demod.returncode, 0, demod.stderr[-500:])
                proc = run(BRAXCHK, "--unpacked", "--descramble", "--json", "-o", "out.bin", "--length", "2500",
                           "bits.bin", cwd=self.dir)
                self.assertEqual(proc.returncode, 0, proc.stdout[-300:])
                self.assertEqual(self.get("out.bin"), data)
                self.assertEqual([f["block"] for f in frame_records(proc.stdout) if f["good"]], [0, 1, 2, 3, 4])
