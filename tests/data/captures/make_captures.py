#!/usr/bin/python3
"""Makes the real captures of this folder with GNU Radio's own blocks, as a
station with a software receiver would record braxel's frames:

  send.dat -> bits, most significant first -> digital.scrambler_bb(0x21, 0, 16)
  (the 1 + x^12 + x^17 scrambler) -> NRZ -> Gaussian FM (BT 0.5, +-3 kHz,
  48 kHz complex baseband, 5 samples a bit) -> clock +100 ppm, +300 Hz
  -> AWGN at an Eb/N0 -> the 9600-baud FSK demodulator of gr-satellites
  -> digital.binary_slicer_fb -> hard bits, still scrambled, packed most
  significant bit first.

For each capture it also writes which of the sent frames came through whole,
found independently of braxchk: the line bits each frame was sent as (the
scrambler's output, taken from the flow graph itself), from 17 bits before
its block to the end of its CRC, looked up exactly in the demodulated
bits (or their complement, for the inverted capture).  Run it only where
gnuradio and gr-satellites are installed (Debian: apt-get install gnuradio
gr-satellites); the files it makes are committed, so the tests need neither.

  /usr/bin/python3 tests/data/captures/make_captures.py BRAXEL [OUT_DIR]
"""

import json
import math
import os
import random
import subprocess
import sys
import tempfile

import numpy as np
from gnuradio import analog, blocks, digital, filter as grfilter, gr

# Debian 12's gr-satellites 4.4 looks for a name GNU Radio 3.10 moved.
blocks.byte_t = gr.types.byte_t
from satellites.components.demodulators import fsk_demodulator  # noqa: E402

BAUD = 9600
RATE = 48000
SPS = RATE // BAUD
DEVIATION = 3000.0
FRAME_LEN = 768
SYNC_BYTE = 100
# A block and its CRC come out of the descrambler right exactly when their
# line bits and the 17 before them (the end of the sync word) came through.
MEMORY_BITS = 17
CHECKED_BITS = 512 * 8 + 16
# scrambler_bb's output lags its input by 17 bits.
SCRAMBLER_LAG = 17


def line_bits(send_dat):
    """The scrambler's output for the whole of send.dat, one bit a byte."""
    tb = gr.top_block()
    src = blocks.vector_source_b(list(send_dat), False)
    unpack = blocks.unpack_k_bits_bb(8)
    scrambler = digital.scrambler_bb(0x21, 0, 16)
    sink = blocks.vector_sink_b()
    tb.connect(src, unpack, scrambler, sink)
    tb.run()
    return bytes(sink.data())


def channel(bits, ebn0_db, seed, invert):
    """Demodulated hard bits of `bits` sent over the FM channel."""
    tb = gr.top_block()
    lead = [random.Random(seed).getrandbits(1) for _ in range(2000)]
    src = blocks.vector_source_b(lead + list(bits) + lead[:400], False)
    nrz = digital.chunks_to_symbols_bf([-1.0, 1.0] if not invert else [1.0, -1.0], 1)
    # Unit gain per symbol: an interpolating filter spreads each symbol over
    # SPS outputs, so its taps sum to SPS.
    taps = grfilter.firdes.gaussian(SPS, SPS, 0.5, 4 * SPS)
    shape = grfilter.interp_fir_filter_fff(SPS, taps)
    fm = analog.frequency_modulator_fc(2 * math.pi * DEVIATION / RATE)
    clock = grfilter.mmse_resampler_cc(0, 1.0 / (1 + 100e-6))
    offset = analog.sig_source_c(RATE, analog.GR_COS_WAVE, 300.0, 1.0)
    mix = blocks.multiply_cc()
    # Eb = SPS samples of unit power; N0 = the complex noise's variance.
    amplitude = math.sqrt(SPS / 10 ** (ebn0_db / 10.0))
    noise = analog.noise_source_c(analog.GR_GAUSSIAN, amplitude, seed)
    add = blocks.add_cc()
    demod = fsk_demodulator(BAUD, RATE, iq=True, deviation=DEVIATION)
    slicer = digital.binary_slicer_fb()
    sink = blocks.vector_sink_b()
    tb.connect(src, nrz, shape, fm, clock, (mix, 0))
    tb.connect(offset, (mix, 1))
    tb.connect(mix, (add, 0))
    tb.connect(noise, (add, 1))
    tb.connect(add, demod, slicer, sink)
    tb.run()
    return bytes(sink.data())


def whole_frames(sent, received, frames):
    """The frames whose block and CRC came through: their line bits stand
    unchanged in `received` (in either polarity)."""
    flipped = bytes(b ^ 1 for b in received)
    whole = []
    for k in range(frames):
        start = (k * FRAME_LEN + SYNC_BYTE + 4) * 8 + SCRAMBLER_LAG - MEMORY_BITS
        if start < 0:
            continue
        piece = sent[start:start + MEMORY_BITS + CHECKED_BITS]
        if piece in received or piece in flipped:
            whole.append(k)
    return whole


def pack(bits):
    bits = bits + bytes(-len(bits) % 8)
    return np.packbits(np.frombuffer(bits, dtype=np.uint8)).tobytes()


CAPTURES = [
    # name (8.3, for DOS), Eb/N0 (dB), seed, inverted
    ("clean", 30.0, 1, False),
    ("invert", 30.0, 2, True),
    ("fall1", 11.5, 3, False),
    ("fall2", 11.5, 4, False),
    ("fall3", 11.5, 5, False),
]


def main():
    braxel = os.path.abspath(sys.argv[1])
    out = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(__file__))
    data = random.Random(2026).randbytes(24 * 512 - 100)
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "sent.bin"), "wb") as f:
            f.write(data)
        listing = subprocess.run([braxel, "sent.bin"], cwd=work, check=True,
                                 stdout=subprocess.PIPE).stdout
        with open(os.path.join(work, "send.dat"), "rb") as f:
            send_dat = f.read()
    frames = len(send_dat) // FRAME_LEN
    sent = line_bits(send_dat)
    with open(os.path.join(out, "sent.bin"), "wb") as f:
        f.write(data)
    with open(os.path.join(out, "sent.log"), "wb") as f:
        f.write(listing)
    truth = {"frames": frames, "captures": {}}
    for name, ebn0, seed, invert in CAPTURES:
        received = channel(sent, ebn0, seed, invert)
        whole = whole_frames(sent, received, frames)
        with open(os.path.join(out, name + ".bit"), "wb") as f:
            f.write(pack(received))
        truth["captures"][name] = {"ebn0_db": ebn0, "inverted": invert, "whole": whole}
        print(name, "Eb/N0", ebn0, "dB:", len(whole), "of", frames, "frames whole")
    with open(os.path.join(out, "captures.json"), "w") as f:
        json.dump(truth, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
