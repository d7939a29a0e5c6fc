#!/usr/bin/env python3
"""What hostile input files cost quenvale-render: CPU time and peak memory of whole runs, beside a plain
file holding the same audio. Timing tool, not a test (the input fuzzer's limits are the test).

Usage: bench/hostile_inputs.py [--renderer PATH] [--runs N]

Every file is made here, small: half a second of 48 kHz stereo 16-bit audio with a header or a chunk
that claims far more than the file holds, or a header that declares a shape the renderer would size
its buffers by. Each row is the renderer's exit status, its CPU time (user + system, from the
kernel's accounting when it ends; the fastest of N runs) and its peak resident memory, both as GNU
time (/usr/bin/time) reports them, and the first line it printed to standard error. The renderer's bound: no file costs more than a second of CPU or
64 MB beyond what the plain file of the same audio costs.
"""

import argparse
import math
import os
import struct
import subprocess
import sys
import tempfile

RATE = 48000
FRAMES = RATE // 2


def tone(frames, channels, big_endian=False):
    fmt = ">h" if big_endian else "<h"
    out = bytearray()
    for i in range(frames):
        for c in range(channels):
            value = 8000 * math.sin(2 * math.pi * (440 + 1000 * c) * i / RATE) + 3000 * math.sin(2 * math.pi * 6500 * i / RATE)
            out += struct.pack(fmt, int(value))
    return bytes(out)


def chunk(cid, body, big_endian=False, claimed=None):
    length = len(body) if claimed is None else claimed
    return cid + struct.pack(">I" if big_endian else "<I", length) + body + (b"\0" if len(body) % 2 else b"")


def extended80(rate):
    exponent = int(math.floor(math.log2(rate)))
    return struct.pack(">HQ", 16383 + exponent, int(rate * (1 << (63 - exponent))))


def aiff(before_audio=b"", channels=2):
    comm = chunk(b"COMM", struct.pack(">hIh", channels, FRAMES, 16) + extended80(RATE), True)
    ssnd = chunk(b"SSND", struct.pack(">II", 0, 0) + tone(FRAMES, channels, True), True)
    body = b"AIFF" + comm + before_audio + ssnd
    return b"FORM" + struct.pack(">I", len(body)) + body


def wav_format(channels, rate, bits, tag=1, mask=None):
    block = channels * ((bits + 7) // 8)
    if mask is None:
        return chunk(b"fmt ", struct.pack("<HHIIHH", tag, channels, rate, (rate * block) & 0xFFFFFFFF, block, bits))
    pcm = struct.pack("<IHH", 1, 0, 0x10) + bytes([0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])
    return chunk(b"fmt ", struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * block, block, bits, 22, bits, mask) + pcm)


def wav(after_audio=b"", channels=2, frames=FRAMES, fmt=None, data_length=None, riff_length=None):
    audio = tone(frames, channels)
    data = b"data" + struct.pack("<I", len(audio) if data_length is None else data_length) + audio
    body = b"WAVE" + (fmt or wav_format(channels, RATE, 16)) + data + after_audio
    return b"RIFF" + struct.pack("<I", len(body) if riff_length is None else riff_length) + body


def files():
    labels = b"".join(chunk(b"labl", struct.pack("<I", i) + b"ab") for i in range(100000))
    comm4bit = chunk(b"COMM", struct.pack(">hIh", 1, FRAMES, 4) + extended80(RATE), True)
    four_bit = b"AIFF" + chunk(b"SSND", bytes(16), True) + comm4bit
    ds64 = chunk(b"ds64", struct.pack("<QQQI", 0x100, 0x7FFFFFFFFFFFFFF0, 0, 0))
    rf64 = b"RF64" + b"\xff" * 4 + b"WAVE" + ds64 + wav_format(2, RATE, 16) + b"data" + b"\xff" * 4 + tone(100, 2)
    return [
        ("plain.wav", wav()),
        ("plain.aiff", aiff()),
        ("AIFF, marker chunk claims 65,535 markers", aiff(chunk(b"MARK", struct.pack(">H", 65535), True))),
        ("AIFF, comment chunk claims 65,535 comments", aiff(chunk(b"COMT", struct.pack(">H", 65535), True))),
        ("WAV, bext chunk claims 4 GB", wav(chunk(b"bext", bytes(64), claimed=0xFFFFFFF0))),
        ("WAV, 100,000 cue labels (1.4 MB)", wav(chunk(b"LIST", b"adtl" + labels))),
        ("WAV, 6 channels", wav(channels=6)),
        ("WAV, 200 channels (extensible)", wav(channels=200, frames=2400, fmt=wav_format(200, RATE, 16, mask=0))),
        ("WAV, 2 GHz, 1 frame", wav(frames=1, fmt=wav_format(2, 2000000000, 16))),
        ("WAV, 12-bit, lengths unknown", wav(frames=75, fmt=wav_format(2, RATE, 12), data_length=0xFFFFFFFF, riff_length=0xFFFFFFFF)),
        ("AIFF, 4-bit, audio before COMM", b"FORM" + struct.pack(">I", len(four_bit)) + four_bit),
        ("RF64, audio length near 2^63", rf64),
    ]


def measure(renderer, path, out, work, runs):
    # GNU time runs the renderer: a child's peak memory counts from the process it was forked or spawned
    # from, which here would be this interpreter; time's own is a few hundred kilobytes.
    best = None
    figures = os.path.join(work, "time.txt")
    for _ in range(runs):
        proc = subprocess.run(["/usr/bin/time", "-o", figures, "-f", "%U %S %M", renderer, "--quiet", path, out],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        with open(figures) as f:
            user, system, peak_kb = f.read().split()[-3:]
        seconds = float(user) + float(system)
        message = proc.stderr.decode(errors="replace").strip().splitlines()
        if best is None or seconds < best[1]:
            best = (proc.returncode, seconds, int(peak_kb) / 1024.0, message[0] if message else "")
        if os.path.exists(out):
            os.remove(out)
    return best


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    p.add_argument("--renderer", default=os.path.join(here, "..", "build", "bin", "quenvale-render"))
    p.add_argument("--runs", type=int, default=1)
    args = p.parse_args()
    if not os.access(args.renderer, os.X_OK):
        sys.exit(f"no renderer at {args.renderer} (build the quenvale-render target)")

    with tempfile.TemporaryDirectory() as work:
        print(f"{'file':44} {'bytes':>9} {'exit':>5} {'CPU s':>7} {'peak MB':>8}  message")
        for name, data in files():
            path = os.path.join(work, "input" + (".aiff" if data.startswith(b"FORM") else ".wav"))
            with open(path, "wb") as f:
                f.write(data)
            status, seconds, peak, message = measure(args.renderer, path, os.path.join(work, "out.wav"), work, args.runs)
            print(f"{name:44} {len(data):9d} {status:5d} {seconds:7.2f} {peak:8.1f}  {message.replace(path, 'INPUT')[:90]}")


if __name__ == "__main__":
    main()
