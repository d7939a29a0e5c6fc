#!/usr/bin/env python3
"""quenvale-render between pipes: "-" as INPUT and OUTPUT carries WAV streams whose lengths are
unknown (as ffmpeg writes them to a pipe), the audio equals a render between files sample for
sample, the summary goes to standard error, and a closed output pipe ends the render with a clear
message and a failing exit status.
"""

import argparse
import os
import shutil
import subprocess
import sys

import struct


def wav_audio(path):
    """(format tag, channels, rate, bits, sample bytes): a data length of 0xFFFFFFFF runs to the end."""
    with open(path, "rb") as f:
        data = f.read()
    fmt, payload, pos = None, None, 12
    while pos + 8 <= len(data) and payload is None:
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        if cid == b"fmt ":
            fmt = data[pos + 8:pos + 8 + size]
        elif cid == b"data":
            payload = data[pos + 8:] if size == 0xFFFFFFFF else data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", fmt)
    if tag == 0xFFFE:
        tag = struct.unpack_from("<H", fmt, 24)[0]
    return tag, channels, rate, bits, payload


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--renderer", required=True)
    p.add_argument("--work", required=True)
    args = p.parse_args()

    ffmpeg, sox = shutil.which("ffmpeg"), shutil.which("sox")
    if not ffmpeg or not sox:
        print("FAIL: ffmpeg and sox are needed (scripts/setup installs them)")
        return 1
    if os.path.exists(args.work):
        shutil.rmtree(args.work)
    os.makedirs(args.work)
    w = lambda name: os.path.join(args.work, name)  # noqa: E731

    # Noise bursts over a tone: something for the detector to act on, 2.5 s.
    failures = []
    for name, fmt in (("in16.wav", ["-b", "16"]), ("in24.wav", ["-b", "24"]), ("in32f.wav", ["-e", "floating-point", "-b", "32"])):
        subprocess.run([sox, "-D", "-n", "-r", "48000", "-c", "2", *fmt, w(name), "synth", "2.5", "sine", "300",
                        "synth", "2.5", "whitenoise", "amod", "3", "vol", "0.4"], check=True)

    def render(options, src, dst):
        return subprocess.run([args.renderer, "--quiet", *options, src, dst], capture_output=True)

    def same_audio(a, b):
        return wav_audio(a) == wav_audio(b)

    for src in ("in16.wav", "in24.wav", "in32f.wav"):
        for options in ([], ["--raw", "--gain", "-inf"], ["--float", "--delta"]):
            tag = f"{src} {' '.join(options) or 'defaults'}"
            ref = w("ref.wav")
            if render(options, w(src), ref).returncode != 0:
                failures.append(f"{tag}: the file render failed")
                continue

            # ffmpeg -> renderer -> file: the stream's lengths are unknown.
            out = w("piped.wav")
            feed = subprocess.Popen([ffmpeg, "-nostdin", "-loglevel", "error", "-i", w(src), "-c:a", "copy", "-f", "wav", "-"],
                                    stdout=subprocess.PIPE)
            with open(out, "wb") as sink:
                run = subprocess.run([args.renderer, *options, "-", "-"], stdin=feed.stdout, stdout=sink, stderr=subprocess.PIPE)
            feed.wait()
            if run.returncode != 0:
                failures.append(f"{tag}: piped render exited with {run.returncode}: {run.stderr.decode().strip()}")
            elif not same_audio(out, ref):
                failures.append(f"{tag}: the piped render differs from the file render")
            elif b"(standard output):" not in run.stderr:
                failures.append(f"{tag}: no summary on standard error")
            with open(out, "rb") as f:
                header = f.read(8)
            if header[:4] != b"RIFF" or header[4:8] != b"\xff\xff\xff\xff":
                failures.append(f"{tag}: the output stream's RIFF length is {header[4:8].hex()}, not unknown (ffffffff)")

            # A file given on standard input keeps its real length: chunks after the audio are not audio.
            with open(w(src), "rb") as f:
                data = f.read()
            with open(w("trailing.wav"), "wb") as f:
                f.write(data + b"LIST\x04\x00\x00\x00abcd")
            with open(w("trailing.wav"), "rb") as feed_file, open(w("out2.wav"), "wb") as sink:
                run = subprocess.run([args.renderer, *options, "-", "-"], stdin=feed_file, stdout=sink, stderr=subprocess.PIPE)
            if run.returncode != 0 or not same_audio(w("out2.wav"), ref):
                failures.append(f"{tag}: a WAV file on standard input did not render as the file does")

    # The output pipe closes early: a clear message and a failing exit, never a silent success.
    reader = subprocess.Popen([args.renderer, w("in16.wav"), "-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    reader.stdout.read(1000)
    reader.stdout.close()
    err = reader.stderr.read().decode()
    reader.wait()
    if reader.returncode == 0 or "broken pipe" not in err:
        failures.append(f"closed output pipe: exit {reader.returncode}, message {err.strip()!r}")

    # A full device on standard output: the write error is reported, not a success.
    if os.path.exists("/dev/full"):
        with open("/dev/full", "wb") as full:
            run = subprocess.run([args.renderer, "--quiet", w("in16.wav"), "-"], stdout=full, stderr=subprocess.PIPE)
        if run.returncode != 1 or b"write error on standard output" not in run.stderr:
            failures.append(f"full output device: exit {run.returncode}, {run.stderr.decode().strip()!r}")

    # Not a WAV on standard input.
    run = subprocess.run([args.renderer, "-", w("x.wav")], input=b"not audio at all", capture_output=True)
    if run.returncode != 1 or b"not a WAV" not in run.stderr or os.path.exists(w("x.wav")):
        failures.append(f"junk on standard input: exit {run.returncode}, {run.stderr.decode().strip()!r}")

    # Standard input cannot be one of a batch, and --report needs files.
    for options in (["--output-dir", w("batch"), "-"], ["--report", w("in16.wav"), "-"]):
        run = subprocess.run([args.renderer, *options], capture_output=True, stdin=subprocess.DEVNULL)
        if run.returncode == 0:
            failures.append(f"{' '.join(options)}: accepted")

    for f in failures:
        print("FAIL", f)
    print("ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
