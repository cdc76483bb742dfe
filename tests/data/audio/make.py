#!/usr/bin/python3
"""Makes the recordings in this directory: two frames of payload.bin, as an
FM receiver's discriminator gives them, through GNU Radio's blocks
(bench/audio_channel.py has the chain).  Run with Debian's /usr/bin/python3
where python3-gnuradio is installed; the tests only read the results.
GNU Radio's scheduler hands the blocks pieces of varying size, and the
channel's interpolator is not bit-exact from one run to the next: a run
makes recordings of the same kind, not the same bytes.

    clean.wav      48 kHz, no noise
    noisy.wav      48 kHz, Eb/N0 16 dB, +300 Hz, sender's clock +0.5 %
    inverted.wav   48 kHz, polarity inverted, Eb/N0 20 dB, clock -0.5 %
    rate44k1.wav   44.1 kHz, Eb/N0 20 dB, -200 Hz, clock +1 %
"""

import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "bench"))

import audio_channel as ch  # noqa: E402

RECORDINGS = [
    ("clean.wav", dict(rate=48000)),
    ("noisy.wav", dict(rate=48000, ebn0_db=16, freq_hz=300, clock_ppm=5000, seed=11)),
    ("inverted.wav", dict(rate=48000, ebn0_db=20, invert=True, clock_ppm=-5000, seed=12)),
    ("rate44k1.wav", dict(rate=44100, ebn0_db=20, freq_hz=-200, clock_ppm=10000, seed=13)),
]


def main():
    rng = random.Random(2026)
    payload = bytes(rng.randrange(256) for _ in range(700))
    with open(os.path.join(HERE, "payload.bin"), "wb") as f:
        f.write(payload)
    data = ch.send_dat(payload)
    for name, kw in RECORDINGS:
        # Half the deviation at full scale: the noise's spikes have room.
        audio = ch.discriminator_audio(data, level=0.5, **kw)
        ch.write_wav(os.path.join(HERE, name), audio, kw["rate"])
        print(name, len(audio), "samples")


if __name__ == "__main__":
    main()
