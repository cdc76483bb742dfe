"""The line through a radio, made with GNU Radio's own blocks: what
tests/data/audio/make.py records and bench/audio_compare.py measures.

    line bits -> digital.scrambler_bb(0x21, 0, 16) -> NRZ -> Gaussian pulse
    (BT 0.5) -> FM (+-3 kHz) at 48 kHz complex -> channels.channel_model
    (AWGN, frequency offset, clock offset) -> the receiver's IF filter (a
    low-pass at Carson's bandwidth, 3 kHz + 4.8 kHz either side) ->
    analog.quadrature_demod_cf (the receiver's discriminator) -> rational resampler to the recording's
    rate -> audio, scaled so that the deviation stands at `level`.

Runs with Debian's /usr/bin/python3 (python3-gnuradio, gr-satellites).
"""

import binascii
import math
import struct

import numpy as np
from gnuradio import analog, blocks, channels, digital, filter, gr
from gnuradio.filter import firdes

BIT_RATE = 9600
CHANNEL_RATE = 48000          # complex baseband, 5 samples a bit
DEVIATION = 3000.0
FILL = 0x50
SYNC = bytes([0x39, 0x15, 0xED, 0x30])


def send_dat(payload):
    """The frames braxel writes for `payload`, from the frame format alone."""
    out = bytearray()
    blocks_n = max(1, (len(payload) + 511) // 512)
    for i in range(blocks_n):
        block = payload[512 * i:512 * (i + 1)].ljust(512, b"\0")
        crc = binascii.crc_hqx(block, 0xFFFF)
        out += bytes([FILL]) * 100 + SYNC + block + struct.pack(">H", crc) + bytes([FILL]) * 150
    return bytes(out)


def noise_voltage(ebn0_db):
    """Complex noise amplitude for Eb/N0 on the unit-power FM signal."""
    sps = CHANNEL_RATE / BIT_RATE
    return math.sqrt(sps / 10 ** (ebn0_db / 10.0))


def discriminator_audio(data, rate=48000, ebn0_db=None, clock_ppm=0.0, freq_hz=0.0,
                        invert=False, lead_bits=800, tail_bits=200, level=1.0, seed=1):
    """FM-discriminator audio (float32 numpy array at `rate`) of `data`
    sent as scrambled NRZ, with fill before and after."""
    fill = bytes([FILL]) * ((lead_bits + 7) // 8)
    tail = bytes([FILL]) * ((tail_bits + 7) // 8)
    bits = np.unpackbits(np.frombuffer(fill + data + tail, dtype=np.uint8)).astype(np.uint8)
    sps = CHANNEL_RATE // BIT_RATE
    gauss = firdes.gaussian(1.0, sps, 0.5, 4 * sps)
    pulse = np.convolve(np.ones(sps), gauss)
    pulse = pulse / pulse.max()

    tb = gr.top_block()
    src = blocks.vector_source_b(bits.tolist(), False)
    scrambler = digital.scrambler_bb(0x21, 0, 16)
    nrz = digital.chunks_to_symbols_bf([-1.0, 1.0])
    shape = filter.interp_fir_filter_fff(sps, pulse.tolist())
    fm = analog.frequency_modulator_fc(2 * math.pi * DEVIATION / CHANNEL_RATE)
    chan = channels.channel_model(
        noise_voltage=0.0 if ebn0_db is None else noise_voltage(ebn0_db),
        frequency_offset=freq_hz / CHANNEL_RATE,
        epsilon=1.0 + clock_ppm * 1e-6,
        taps=[1.0 + 0j],
        noise_seed=seed)
    carson = DEVIATION + BIT_RATE / 2
    if_filter = filter.fir_filter_ccf(1, firdes.low_pass(1.0, CHANNEL_RATE, carson, 0.1 * carson))
    demod = analog.quadrature_demod_cf(CHANNEL_RATE / (2 * math.pi * DEVIATION))
    gain = blocks.multiply_const_ff(-level if invert else level)
    sink = blocks.vector_sink_f()
    chain = [src, scrambler, nrz, shape, fm, chan, if_filter, demod, gain]
    if rate != CHANNEL_RATE:
        g = math.gcd(rate, CHANNEL_RATE)
        chain.append(filter.rational_resampler_fff(rate // g, CHANNEL_RATE // g))
    tb.connect(*chain, sink)
    tb.run()
    return np.array(sink.data(), dtype=np.float32)


def write_wav(path, audio, rate, encoding="pcm16"):
    """A mono WAV file of `audio` (floats, clipped to full scale)."""
    a = np.clip(audio, -1.0, 1.0)
    if encoding == "pcm16":
        body = np.minimum(np.round(a * 32768.0), 32767).astype("<i2").tobytes()
        tag, width = 1, 2
    else:
        body = a.astype("<f4").tobytes()
        tag, width = 3, 4
    header = b"RIFF" + struct.pack("<I", 36 + len(body)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, tag, 1, rate, rate * width, width, 8 * width)
    header += b"data" + struct.pack("<I", len(body))
    with open(path, "wb") as f:
        f.write(header + body)
