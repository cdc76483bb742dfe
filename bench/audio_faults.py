#!/usr/bin/python3
"""braxchk --audio on recordings with the faults real radios and sound cards have.

numpy and scipy only (Debian's /usr/bin/python3), so that it runs without GNU
Radio.  braxmod's 48 kHz WAV of one send.dat drives FM at +-3 kHz deviation (a
long run of equal bits, 0.600 of full scale, is the full deviation) as complex
baseband at the audio rate, with a carrier offset; complex AWGN of variance
(samples a bit) / (Eb/N0) a sample; the receiver's IF filter (a low-pass at
Carson's bandwidth, 7.8 kHz, 63 taps) and discriminator (the angle of
y[n] conj(y[n-1])), 3 kHz standing at 0.4 of full scale.  Then the sound card:
clock error or another rate, high- and low-pass, DC, hum (50 or 60 Hz with
its third harmonic at 0.3 of it), level, clipping, polarity, 16-bit PCM.

Each --case is one recording, `name:key=value,...` with keys
  ebn0 (dB, none: clean), freq (Hz), ppm (the sound card's clock against
  the sender's), rate (Hz), hp (Hz/poles, e.g. 100/2),
  lp (Hz/poles), dc (full scale), hum (dB against the signal), hum_hz (50),
  level (dBFS of the full deviation), gap (s/s: no carrier at that time, for
  that long), invert (1), seed;
and prints the distinct blocks braxchk --audio finds good (with
--gr-satellites, also those in the hard bits of gr-satellites' FSK
demodulator, as bench/audio_compare.py decodes them).  --merge also
checks all the cases' recordings together (braxchk with every WAV), as a
station that heard the same file several times would.

    bench/audio_faults.py --kib 200 --case dc:dc=0.3 --case hp:ebn0=16,hp=100/2
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
DEVIATION = 3000.0
BIT_RATE = 9600


def read_wav16(path):
    with open(path, "rb") as f:
        raw = f.read()
    at = raw.index(b"data") + 8
    return np.frombuffer(raw[at:], dtype="<i2").astype(np.float64) / 32768.0


def write_wav16(path, audio, rate):
    a = np.clip(audio, -1.0, 1.0)
    body = np.minimum(np.round(a * 32768.0), 32767).astype("<i2").tobytes()
    import struct
    header = b"RIFF" + struct.pack("<I", 36 + len(body)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16)
    header += b"data" + struct.pack("<I", len(body))
    with open(path, "wb") as f:
        f.write(header + body)


def through_radio(tx, fs, c):
    """Discriminator audio of braxmod's `tx` (floats at fs) for case `c`."""
    rng = np.random.default_rng(int(c.get("seed", 1)))
    freq = tx / 0.6 * DEVIATION + float(c.get("freq", 300.0))
    phase = np.cumsum(2 * np.pi * freq / fs)
    y = np.exp(1j * phase)
    if "gap" in c:
        # No carrier for a while, the receiver's noise alone: before the
        # lead-in (at 0) or within the frames.
        at, seconds = (float(v) for v in c["gap"].split("/"))
        n = int(seconds * fs)
        i = int(at * fs)
        y = np.concatenate([y[:i], np.zeros(n), y[i:]])
        c.setdefault("ebn0", "20")
    if c.get("ebn0", "none") != "none":
        sps = fs / BIT_RATE
        var = sps / 10 ** (float(c["ebn0"]) / 10)
        y = y + np.sqrt(var / 2) * (rng.standard_normal(len(y)) + 1j * rng.standard_normal(len(y)))
    carson = DEVIATION + BIT_RATE / 2
    y = signal.lfilter(signal.firwin(63, carson, fs=fs), 1.0, y)
    d = np.angle(y[1:] * np.conj(y[:-1])) * fs / (2 * np.pi) / DEVIATION * 0.4
    return np.concatenate([[0.0], d])


def sound_card(a, fs, c):
    """The sound card's faults on discriminator audio `a`; returns (audio, rate)."""
    rate = int(c.get("rate", fs))
    ppm = float(c.get("ppm", 0.0))
    if rate != fs or ppm:
        # The sound card's clock `ppm` fast against the sender's: more
        # samples a bit than the rate it says, a sender that seems that
        # much slow.
        num = int(round(rate * (1 + ppm * 1e-6)))
        g = np.gcd(num, fs)
        a = signal.resample_poly(a, num // g, fs // g)
    for key, btype in (("hp", "highpass"), ("lp", "lowpass")):
        if key in c:
            hz, poles = c[key].split("/")
            sos = signal.butter(int(poles), float(hz), btype=btype, fs=rate, output="sos")
            a = signal.sosfilt(sos, a)
    if "hum" in c:
        amp = 0.4 * 10 ** (float(c["hum"]) / 20)
        f = float(c.get("hum_hz", 50))
        t = np.arange(len(a)) / rate
        a = a + amp * (np.sin(2 * np.pi * f * t) + 0.3 * np.sin(2 * np.pi * 3 * f * t + 1.0))
    if "level" in c:
        a = a * 10 ** (float(c["level"]) / 20) / 0.4
    a = a + float(c.get("dc", 0.0))
    if c.get("invert"):
        a = -a
    return a, rate


def good_blocks(braxchk, *args):
    proc = subprocess.run([braxchk, "--json", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if proc.returncode not in (0, 1, 2):
        sys.exit("braxchk failed (%d): %s" % (proc.returncode, proc.stdout[-300:] + proc.stderr))
    rows = [json.loads(line) for line in proc.stdout.splitlines()]
    good = {r["block"] for r in rows if r["type"] == "frame" and r["good"]}
    summary = [r for r in rows if r["type"] == "summary"]
    recordings = [r for r in rows if r["type"] == "recording"]
    return len(good), summary[-1] if summary else {}, recordings


def gr_satellites_blocks(braxchk, audio, rate, tmp):
    """Blocks good in gr-satellites' FSK demodulator's hard bits of `audio`."""
    from gnuradio import blocks, digital, gr
    from satellites.components.demodulators import fsk_demodulator
    tb = gr.top_block()
    src = blocks.vector_source_f(audio.astype(np.float32).tolist(), False)
    sink = blocks.vector_sink_b()
    tb.connect(src, fsk_demodulator(9600, rate, iq=False), digital.binary_slicer_fb(), sink)
    tb.run()
    bits = os.path.join(tmp, "bits.bin")
    with open(bits, "wb") as f:
        f.write(bytes(sink.data()))
    got, _, _ = good_blocks(braxchk, "--unpacked", "--descramble", bits)
    return got


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    p.add_argument("--braxchk", help="the braxchk to measure (default: the build's)")
    p.add_argument("--kib", type=int, default=200)
    p.add_argument("--case", action="append", default=[], help="name:key=value,...")
    p.add_argument("--merge", action="store_true")
    p.add_argument("--gr-satellites", action="store_true",
                   help="decode each recording with gr-satellites' FSK demodulator too")
    p.add_argument("--keep", help="directory to keep the recordings in")
    a = p.parse_args()
    braxchk = a.braxchk or os.path.join(a.build, "braxchk")

    tmp = tempfile.mkdtemp(prefix="audio-faults-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        rnd = random.Random(2027)
        payload = os.path.join(tmp, "payload.bin")
        with open(payload, "wb") as f:
            f.write(bytes(rnd.getrandbits(8) for _ in range(a.kib * 1024)))
        subprocess.run([os.path.join(a.build, "braxel"), payload], cwd=tmp, check=True, stdout=subprocess.DEVNULL)
        send = os.path.join(tmp, "SEND.DAT") if os.path.exists(os.path.join(tmp, "SEND.DAT")) else os.path.join(tmp, "send.dat")
        fs = 48000
        tx_wav = os.path.join(tmp, "tx.wav")
        subprocess.run([os.path.join(a.build, "braxmod"), "--rate", str(fs), "-o", tx_wav, send], check=True)
        tx = read_wav16(tx_wav)
        blocks_n = os.path.getsize(send) // 768
        recs = []
        for spec in a.case:
            name, _, rest = spec.partition(":")
            c = dict(kv.split("=", 1) for kv in rest.split(",") if kv)
            audio, rate = sound_card(through_radio(tx, fs, c), fs, c)
            rec = os.path.join(a.keep or tmp, name + ".wav")
            write_wav16(rec, audio, rate)
            recs.append(rec)
            got, _, stats = good_blocks(braxchk, "--audio", rec)
            theirs = ""
            if a.gr_satellites:
                # As the WAV holds it: 16-bit, clipped.
                pcm = np.clip(np.round(np.clip(audio, -1, 1) * 32768), -32768, 32767) / 32768.0
                theirs = "gr-satellites %4d/%d  " % (gr_satellites_blocks(braxchk, pcm, rate, tmp), blocks_n)
            print("%-24s %4d/%d  %s%s" % (name, got, blocks_n, theirs, json.dumps(stats[0]) if stats else ""))
            sys.stdout.flush()
        if a.merge and len(recs) > 1:
            out = os.path.join(tmp, "rebuilt.bin")
            got, summary, _ = good_blocks(braxchk, "--audio", "--length", str(a.kib * 1024), "-o", out, *recs)
            same = os.path.exists(out) and open(out, "rb").read() == open(payload, "rb").read()
            print("%-24s %4d/%d  good %s, rebuilt %s, whole file %s" %
                  ("merged", got, blocks_n, summary.get("good"), summary.get("rebuilt"), "yes" if same else "no"))
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
