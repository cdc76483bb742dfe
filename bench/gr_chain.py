#!/usr/bin/python3
"""Passes of one file through a real receive chain, merged by braxchk.

Each pass: send.dat's line bits -> digital.scrambler_bb(0x21, 0, 16) -> NRZ
-> Gaussian FM (BT 0.5, +-3 kHz, 48 kHz complex baseband) -> clock +100
ppm, +300 Hz, AWGN at Eb/N0 (bench/audio_channel.py's channel) ->
gr-satellites' fsk_demodulator(9600, 48000, iq=True, deviation=3000) ->
digital.binary_slicer_fb -> hard bits, still scrambled, packed most
significant bit first.  Then braxchk merges the passes, with and without
the manifest, and the blocks it wrote are compared with those sent.

Prints, per pass, the frames braxchk finds good and the line BER its fill
shows, and per merge the status, the blocks right, the blocks wrong (a
block written that is not the one sent) and those missing.  Not a test:
run it by hand with Debian's /usr/bin/python3 (python3-gnuradio and
gr-satellites installed).

    bench/gr_chain.py [--braxchk build/braxchk] [--blocks 400] [--passes 5]
                      [--ebn0 11] [--keep DIR]
"""

import argparse
import binascii
import json
import math
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import numpy as np  # noqa: E402
from gnuradio import analog, blocks, channels, digital, filter, gr  # noqa: E402
from gnuradio.filter import firdes  # noqa: E402
from satellites.components.demodulators import fsk_demodulator  # noqa: E402

import audio_channel as ch  # noqa: E402


def received_bits(data, ebn0_db, seed, lead_bits=2000, clock_ppm=100.0, freq_hz=300.0):
    """The slicer's hard bits of `data` sent once, packed MSB first."""
    fill = bytes([ch.FILL]) * (lead_bits // 8)
    bits = np.unpackbits(np.frombuffer(fill + data + fill, dtype=np.uint8)).astype(np.uint8)
    sps = ch.CHANNEL_RATE // ch.BIT_RATE
    gauss = firdes.gaussian(1.0, sps, 0.5, 4 * sps)
    pulse = np.convolve(np.ones(sps), gauss)
    pulse = pulse / pulse.max()
    tb = gr.top_block()
    src = blocks.vector_source_b(bits.tolist(), False)
    chain = [src, digital.scrambler_bb(0x21, 0, 16), digital.chunks_to_symbols_bf([-1.0, 1.0]),
             filter.interp_fir_filter_fff(sps, pulse.tolist()),
             analog.frequency_modulator_fc(2 * math.pi * ch.DEVIATION / ch.CHANNEL_RATE),
             channels.channel_model(noise_voltage=ch.noise_voltage(ebn0_db), frequency_offset=freq_hz / ch.CHANNEL_RATE,
                                    epsilon=1.0 + clock_ppm * 1e-6, taps=[1.0 + 0j], noise_seed=seed),
             fsk_demodulator(ch.BIT_RATE, ch.CHANNEL_RATE, iq=True, deviation=ch.DEVIATION),
             digital.binary_slicer_fb()]
    sink = blocks.vector_sink_b()
    tb.connect(*chain, sink)
    tb.run()
    out = np.array(sink.data(), dtype=np.uint8)
    return np.packbits(out[: len(out) // 8 * 8]).tobytes()


def run(braxchk, args):
    proc = subprocess.run([braxchk, "--json", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    records = [json.loads(line) for line in proc.stdout.splitlines() if line.startswith(b"{")]
    return proc.returncode, records


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--braxchk", default=os.path.join(HERE, "..", "build", "braxchk"))
    p.add_argument("--blocks", type=int, default=400)
    p.add_argument("--passes", type=int, default=5)
    p.add_argument("--ebn0", type=float, default=11.0)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--keep", help="a directory to keep the captures in")
    a = p.parse_args()
    rnd = random.Random(a.seed)
    payload = bytes(rnd.getrandbits(8) for _ in range(512 * a.blocks))
    sent = [payload[512 * k:512 * (k + 1)] for k in range(a.blocks)]
    where = a.keep or tempfile.mkdtemp(prefix="gr_chain.")
    os.makedirs(where, exist_ok=True)
    with open(os.path.join(where, "m.log"), "wb") as f:
        for b in sent:
            f.write(b"CRC=%X\n" % binascii.crc_hqx(b, 0xFFFF))
    names = []
    for k in range(a.passes):
        name = os.path.join(where, "pass%d.bin" % (k + 1))
        with open(name, "wb") as f:
            f.write(received_bits(ch.send_dat(payload), a.ebn0, a.seed * 100 + k))
        names.append(name)
        status, records = run(a.braxchk, [name])
        good = {r["block"] for r in records if r["type"] == "frame" and r["good"]}
        found = sum(1 for r in records if r["type"] == "frame")
        print("%s: %d frames found, %d good" % (os.path.basename(name), found, len(good)))
    print("Eb/N0 %.1f dB, %d blocks, %d passes:" % (a.ebn0, a.blocks, a.passes))
    for manifest in (False, True):
        out = os.path.join(where, "out%s.bin" % ("_m" if manifest else ""))
        if os.path.exists(out):
            os.remove(out)
        args = ["-o", out] + (["--manifest", os.path.join(where, "m.log")] if manifest else []) + names
        status, records = run(a.braxchk, args)
        got = open(out, "rb").read() if os.path.exists(out) else b""
        right = wrong = 0
        for k in range(len(got) // 512):
            piece = got[512 * k:512 * (k + 1)]
            if k < a.blocks and piece == sent[k]:
                right += 1
            elif piece != bytes(512):
                wrong += 1
        summary = records[-1] if records else {}
        print("  %-16s status %d, %d of %d right, %d wrong, %d rebuilt by combining, %d renumbered" % (
            "with manifest" if manifest else "without manifest", status, right, a.blocks, wrong,
            summary.get("rebuilt", 0), sum(1 for r in records if r["type"] == "renumbered")))


if __name__ == "__main__":
    main()
