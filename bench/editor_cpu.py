#!/usr/bin/env python3
"""What the open window costs, on a display that repaints at 60 Hz and under Xvfb: runs
build/bin/quenvale_editor_cpu several times on X servers it starts itself, and prints the range
of each figure over the runs. Timing tool, not a test: run it by hand on a quiet machine.

Usage: bench/editor_cpu.py [--build BUILD] [--runs N] [--seconds S] [--displays dummy60,xvfb]
                           [--cases scope,silence,standalone,window,repaints] [--vst3 PATH] [--app PATH]

Displays, each on a free display number from :150 and stopped at the end:
  dummy60  Xorg with its dummy video driver and one 1280x1024 mode at 60 Hz (Debian's
           xserver-xorg-core and xserver-xorg-video-dummy, which scripts/setup installs; Xorg
           needs root here). The framework reads the refresh rate through XRandR and repaints a
           window at 60 Hz, as on a common monitor. No window manager runs, so the root window is
           given a work area (_NET_WORKAREA) with xprop.
  xvfb     Xvfb, which reports no refresh rate: the framework repaints from a 100 Hz timer.

Cases, each its own process, taken in turn within each run:
  scope       the VST3 in a host of ours playing the demo vocal in real time: the whole process
              without a window, then with the editor open and its scope running; the difference is
              the open editor's share
  silence     the same playing silence (the scope stands still)
  standalone  the standalone app's whole process with its window open (no sound device here, so
              its scope stands still)
  window      an empty framework window in a process of its own: the floor any window costs
  repaints    the same window with a 16 ms timer that repaints a strip the size of a scope
              tick's each time, filled with one colour: what the framework itself charges for
              the ticks and their repaints
Each figure is CPU time (user + system, every thread) over S seconds of wall time, as a
percentage of one core; the X server's own work is not in it.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

# One 1280x1024 mode at 60 Hz (VESA timing: 108 MHz / (1688 x 1066) = 60.02 Hz).
XORG_CONF = """\
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "DontVTSwitch" "true"
EndSection
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 32768
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 31.5-80.0
    VertRefresh 50.0-70.0
    Modeline "1280x1024_60" 108.00 1280 1328 1440 1688 1024 1025 1028 1066 +hsync +vsync
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Modes "1280x1024_60"
    EndSubSection
EndSection
"""

# What each line of quenvale_editor_cpu reports, and the name it has here.
FIGURES = [
    ("no window", re.compile(r"no window:\s+([\d.-]+) %")),
    ("window open", re.compile(r"the same with the editor open, [a-z ]+:\s+([\d.-]+) %")),
    ("editor's share", re.compile(r"the open editor's share \(the difference\):\s+([\d.-]+) %")),
    ("standalone", re.compile(r"standalone app, whole process:\s+([\d.-]+) %")),
    ("empty window", re.compile(r"an empty framework window, whole process:\s+([\d.-]+) %")),
    ("repaints", re.compile(r"the same, repainting a strip each tick:\s+([\d.-]+) %")),
]
RATE = re.compile(r"display rate:? ([^;)\n]+)")


def free_display():
    for n in range(150, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    sys.exit("no free X display number between :150 and :199")


class XServer:
    """An X server of our own for the runs: Xorg's dummy driver at 60 Hz, or Xvfb."""

    def __init__(self, kind, work):
        self.number = free_display()
        self.display = f":{self.number}"
        if kind == "dummy60":
            if not shutil.which("Xorg") or not os.path.exists("/usr/lib/xorg/modules/drivers/dummy_drv.so"):
                sys.exit("Xorg or its dummy driver is missing (scripts/setup installs them)")
            conf = os.path.join(work, "xorg-dummy60.conf")
            with open(conf, "w") as f:
                f.write(XORG_CONF)
            cmd = ["Xorg", self.display, "-config", conf, "-noreset", "-nolisten", "tcp",
                   "-logfile", os.path.join(work, f"xorg{self.display}.log")]
        else:
            cmd = ["Xvfb", self.display, "-nolisten", "tcp", "-screen", "0", "1280x1024x24"]
        self.process = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env = dict(os.environ, DISPLAY=self.display)
        for _ in range(100):
            if self.process.poll() is not None:
                sys.exit(f"{cmd[0]} {self.display} ended at start (see its log in {work})")
            if subprocess.run(["xprop", "-root", "_NET_WORKAREA"], env=env, capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        else:
            self.stop()
            sys.exit(f"{cmd[0]} {self.display} did not start")
        # A window manager would say where windows may go; the framework reads it.
        subprocess.run(["xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0, 0, 1280, 1024"],
                       env=env, check=True)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def demo_vocal(work):
    """The demo vocal (scripts/demo-vocal.sh), or None when espeak-ng or sox is missing."""
    out = os.path.join(work, "demo-vocal.wav")
    script = os.path.join(ROOT, "scripts", "demo-vocal.sh")
    done = subprocess.run(["bash", "-c", f'source "{script}" && make_demo_vocal "{out}"'], capture_output=True)
    return out if done.returncode == 0 and os.path.exists(out) else None


def run_case(tool, case, display, args, vocal):
    cmd = [tool]
    if case in ("scope", "silence"):
        cmd += ["plugin", "--vst3", args.vst3] + (["--silent"] if case == "silence" else [])
        if vocal:
            cmd += ["--input", vocal]
    elif case == "standalone":
        cmd += ["standalone", "--app", args.app]
    elif case == "repaints":
        cmd += ["window-ticks"]
    else:
        cmd += ["window"]
    cmd += ["--seconds", str(args.seconds)]
    done = subprocess.run(cmd, env=dict(os.environ, DISPLAY=display), capture_output=True, text=True,
                          timeout=4 * args.seconds + 60)
    if done.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{done.stdout}{done.stderr}")
    figures = {name: float(m.group(1)) for name, rx in FIGURES if (m := rx.search(done.stdout))}
    rate = RATE.search(done.stdout)
    return figures, rate.group(1).strip() if rate else None


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--seconds", type=float, default=25.0)
    p.add_argument("--displays", default="dummy60,xvfb")
    p.add_argument("--cases", default="scope,silence,standalone,window,repaints")
    p.add_argument("--vst3", help="the VST3 bundle (default: the build's)")
    p.add_argument("--app", help="the standalone app (default: the build's)")
    args = p.parse_args()

    tool = os.path.join(args.build, "bin", "quenvale_editor_cpu")
    if not os.access(tool, os.X_OK):
        sys.exit(f"{tool} not found: build the target quenvale_editor_cpu")
    args.vst3 = args.vst3 or os.path.join(args.build, "Quenvale_artefacts", "Release", "VST3", "Quenvale.vst3")
    args.app = args.app or os.path.join(args.build, "Quenvale_artefacts", "Release", "Standalone", "Quenvale")
    displays = args.displays.split(",")
    cases = args.cases.split(",")
    for d in displays:
        if d not in ("dummy60", "xvfb"):
            sys.exit(f"unknown display '{d}' (dummy60, xvfb)")
    for c in cases:
        if c not in ("scope", "silence", "standalone", "window", "repaints"):
            sys.exit(f"unknown case '{c}' (scope, silence, standalone, window, repaints)")

    with tempfile.TemporaryDirectory() as work:
        vocal = demo_vocal(work) if "scope" in cases else None
        if "scope" in cases and not vocal:
            print("espeak-ng or sox missing: the scope case plays the benchmark's own speech-like signal")
        results = {}
        for d in displays:
            server = XServer(d, work)
            try:
                for run in range(args.runs):
                    for c in cases:
                        figures, rate = run_case(tool, c, server.display, args, vocal)
                        print(f"{d} run {run + 1} {c}: "
                              + ", ".join(f"{k} {v:.2f} %" for k, v in figures.items())
                              + (f" (display rate {rate})" if rate else ""), flush=True)
                        for k, v in figures.items():
                            results.setdefault((d, c, k), []).append(v)
                        if rate:
                            results.setdefault((d, "rate"), set()).add(rate)
            finally:
                server.stop()

    print(f"\n% of one core over {args.seconds:g} s, range over {args.runs} runs")
    for d in displays:
        print(f"{d} (display rate reported: {', '.join(sorted(results.get((d, 'rate'), {'-'})))})")
        for c in cases:
            for name, _ in FIGURES:
                v = results.get((d, c, name))
                if v:
                    print(f"  {c:<11} {name:<15} {min(v):5.2f}-{max(v):.2f} %")


if __name__ == "__main__":
    main()
