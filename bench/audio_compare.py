#!/usr/bin/python3
"""braxchk --audio against gr-satellites' FSK demodulator, on the same audio.

For each Eb/N0 of a sweep, GNU Radio makes FM-discriminator audio of one
send.dat (bench/audio_channel.py: Gaussian FM, AWGN, a clock and a
frequency offset), and the audio is decoded two ways:

  braxchk --audio REC.wav
  gr-satellites fsk_demodulator (real input) -> binary_slicer_fb -> hard bits
      -> braxchk --unpacked --descramble

Prints the blocks each recovered (good frames, distinct blocks) and the
time each took, and braxchk --audio's real-time factor on one core over a
long recording.  Not a test: run it by hand with Debian's /usr/bin/python3
where python3-gnuradio and gr-satellites are installed.

    bench/audio_compare.py [--braxchk build/braxchk] [--kib 100] [--rate 48000]
                           [--ebn0 10,11,...] [--clock-ppm 100] [--freq-hz 300]
"""

import argparse
import json
import os
import random
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import numpy as np  # noqa: E402
from gnuradio import blocks, digital, gr  # noqa: E402
from satellites.components.demodulators import fsk_demodulator  # noqa: E402

import audio_channel as ch  # noqa: E402


def good_blocks(braxchk, *args):
    """Distinct blocks braxchk reports good, and the seconds it took (CPU)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    proc = subprocess.run([braxchk, "--json", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if proc.returncode not in (0, 1, 2):
        sys.exit("braxchk failed (%d): %s" % (proc.returncode, proc.stdout[-300:] + proc.stderr))
    good = {r["block"] for r in map(json.loads, proc.stdout.splitlines())
            if r["type"] == "frame" and r["good"]}
    return len(good), cpu


def gr_satellites_bits(audio, rate):
    """gr-satellites' hard bits of `audio`, one a byte, and the wall time."""
    tb = gr.top_block()
    src = blocks.vector_source_f(audio.tolist(), False)
    sink = blocks.vector_sink_b()
    tb.connect(src, fsk_demodulator(9600, rate, iq=False), digital.binary_slicer_fb(), sink)
    start = time.perf_counter()
    tb.run()
    return bytes(sink.data()), time.perf_counter() - start


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--braxchk", default=os.path.join(HERE, "..", "build", "braxchk"))
    p.add_argument("--kib", type=int, default=100, help="payload size (512-byte blocks: 2 a KiB)")
    p.add_argument("--rate", type=int, default=48000)
    p.add_argument("--ebn0", default="10,11,12,13,14,15,16,18,20")
    p.add_argument("--clock-ppm", type=float, default=100.0)
    p.add_argument("--freq-hz", type=float, default=300.0)
    p.add_argument("--speed-minutes", type=float, default=10.0,
                   help="length of the recording the real-time factor is measured on")
    a = p.parse_args()

    rnd = random.Random(2026)
    payload = bytes(rnd.getrandbits(8) for _ in range(a.kib * 1024))
    data = ch.send_dat(payload)
    blocks_n = len(data) // 768
    tmp = tempfile.mkdtemp(prefix="audio-compare-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    rec = os.path.join(tmp, "rec.wav")
    bits = os.path.join(tmp, "bits.bin")

    print("%d blocks, %d Hz, clock %+g ppm, %+g Hz; FM +-3 kHz, Gaussian BT 0.5" %
          (blocks_n, a.rate, a.clock_ppm, a.freq_hz))
    print("%6s  %15s  %15s  %12s  %12s" % ("Eb/N0", "braxchk --audio", "gr-satellites", "braxchk s", "gr-sat s"))
    for ebn0 in [float(x) for x in a.ebn0.split(",")]:
        audio = ch.discriminator_audio(data, rate=a.rate, ebn0_db=ebn0, clock_ppm=a.clock_ppm,
                                       freq_hz=a.freq_hz, seed=int(ebn0 * 10) + 1)
        # Float samples: the discriminator's noise spikes are not clipped.
        ch.write_wav(rec, audio, a.rate, encoding="float32")
        ours, ours_s = good_blocks(a.braxchk, "--audio", rec)
        hard, theirs_demod_s = gr_satellites_bits(audio, a.rate)
        with open(bits, "wb") as f:
            f.write(hard)
        theirs, theirs_check_s = good_blocks(a.braxchk, "--unpacked", "--descramble", bits)
        print("%4.1f dB  %9d/%-5d  %9d/%-5d  %12.2f  %12.2f" %
              (ebn0, ours, blocks_n, theirs, blocks_n, ours_s, theirs_demod_s + theirs_check_s))
        sys.stdout.flush()

    # Real-time factor on one core: braxchk is single-threaded, and its CPU
    # time (user + system) is what one core spends on the recording.
    seconds = a.speed_minutes * 60
    long_payload = bytes(rnd.getrandbits(8) for _ in range(int(seconds * 1200 * 512 / 768)))
    long_data = ch.send_dat(long_payload)
    audio = ch.discriminator_audio(long_data, rate=a.rate, ebn0_db=20, clock_ppm=a.clock_ppm,
                                   freq_hz=a.freq_hz, seed=99)
    duration = len(audio) / a.rate
    for encoding in ("pcm16", "float32"):
        ch.write_wav(rec, audio * (0.5 if encoding == "pcm16" else 1.0), a.rate, encoding=encoding)
        got, cpu = good_blocks(a.braxchk, "--audio", rec)
        print("real time: %.0f s of %s audio at %d Hz, %d/%d blocks, braxchk --audio %.2f s CPU: %.0fx" %
              (duration, encoding, a.rate, got, len(long_data) // 768, cpu, duration / cpu))
    for name in (rec, bits):
        if os.path.exists(name):
            os.remove(name)
    os.rmdir(tmp)


if __name__ == "__main__":
    main()
