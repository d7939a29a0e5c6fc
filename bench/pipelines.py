#!/usr/bin/env python3
"""Quenvale in ffmpeg (the LV2) against quenvale-render on the same long file: CPU time of each whole
run and real-time factors side by side. Timing tool, not a test.

Usage: bench/pipelines.py [--build BUILD] [--minutes M]

Each command runs three times; the figures are the fastest run's CPU time (user + system of the
process, from the kernel's accounting when it ends), so another program on the machine costs them
little. Rows:
  quenvale-render      reads the WAV, de-esses, writes the WAV (--raw --float)
  ffmpeg, LV2          the same through ffmpeg's lv2 filter
  ffmpeg, no filter    ffmpeg copying the same file (its own reading, converting and writing)
The LV2's processing cost is the second row minus the third; the renderer's is its whole run,
I/O included, so the comparison leans against the LV2.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

URI = "https://tovrik.audio/plugins/quenvale"


def cpu_seconds(cmd, env):
    best = None
    for _ in range(3):
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"failed: {' '.join(cmd)}\n{proc.stderr.read().decode()}")
        seconds = usage.ru_utime + usage.ru_stime
        best = seconds if best is None else min(best, seconds)
    return best


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build"))
    p.add_argument("--minutes", type=float, default=10.0)
    args = p.parse_args()

    renderer = os.path.join(args.build, "bin", "quenvale-render")
    bundle = os.path.join(args.build, "Quenvale_artefacts", "Release", "LV2", "Quenvale.lv2")
    for tool in ("ffmpeg", "sox"):
        if not shutil.which(tool):
            sys.exit(f"{tool} not found (scripts/setup installs it)")

    with tempfile.TemporaryDirectory() as work:
        shutil.copytree(bundle, os.path.join(work, "lv2", "Quenvale.lv2"))
        env = dict(os.environ, LV2_PATH=os.path.join(work, "lv2"))
        src = os.path.join(work, "long.wav")
        seconds = args.minutes * 60.0
        # Speech-like: a tone with bursts of noise, stereo 48 kHz float.
        subprocess.run(["sox", "-D", "-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", src, "synth",
                        str(seconds), "sine", "220", "synth", str(seconds), "whitenoise", "amod", "4", "vol", "0.4"],
                       check=True)
        out = os.path.join(work, "out.wav")
        rows = [
            ("quenvale-render", [renderer, "--quiet", "--raw", "--float", src, out]),
            ("ffmpeg, LV2", ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", src, "-af",
                             "lv2=p='" + URI.replace(":", "\\:") + "'", "-c:a", "pcm_f32le", out]),
            ("ffmpeg, no filter", ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", src, "-c:a", "pcm_f32le", out]),
        ]
        cpu = {name: cpu_seconds(cmd, env) for name, cmd in rows}

    print(f"{args.minutes:g} min of 48 kHz stereo float, fastest of 3 runs, CPU time of the whole process")
    print(f"{'':22}{'CPU s':>9}{'x real time':>14}")
    for name, _ in rows:
        print(f"{name:22}{cpu[name]:9.2f}{seconds / cpu[name]:14.0f}")
    lv2 = cpu["ffmpeg, LV2"] - cpu["ffmpeg, no filter"]
    print(f"{'LV2 processing':22}{lv2:9.2f}{seconds / lv2:14.0f}   (ffmpeg, LV2 minus ffmpeg, no filter)")
    print(f"LV2 processing cost / renderer's whole run: {lv2 / cpu['quenvale-render']:.3f}")


if __name__ == "__main__":
    main()
