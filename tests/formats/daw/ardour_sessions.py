#!/usr/bin/env python3
"""Renders speech through the built Quenvale VST3 and LV2 in headless Ardour 7 sessions and
holds every export to quenvale-render's latency-compensated output, sample for sample.

Each session is a separate ardour7-lua process (session-render.lua): insert the plug-in, set
parameters, save, reload, export the master bus as 32-bit float. Sessions cycle through a table
of settings, so a parameter that Ardour loses on the way (save, reload, format mapping) shows up
as a mismatch against the renderer run with the same settings.

Ardour 7.3's latency compensation is not always the same from one session to the next (its output
latency for the same session differs by 16 frames between runs), so every session also plays the
speech through a latent plug-in that is not ours on a second track, exported in the same pass. Our
export passes only if it is exact, or if it and the control's are both the exact signal moved by
the same number of frames: that move is Ardour's, and it is reported. Nothing is run twice.

Missing tools are a failure, never a skip: this is the only check that runs the plug-ins in a
third-party host end to end.
"""

import argparse
import array
import concurrent.futures
import os
import shutil
import signal
import struct
import subprocess
import sys
import time

PLUGIN_NAME = "Quenvale"
SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"
SCANNER_LIBS = "/usr/lib/ardour7"
SESSION_TIMEOUT_S = 120

# Left and right get different sentences from different voices, so a channel swap, a mono sum
# or a panner that is not at unity cannot pass unnoticed. Plenty of s / sh / t / ch for the
# detectors to act on.
SPEECH = [
    ("en", "175", "She sells sea shells by the sea shore; surely the shells she sells are seashells."),
    ("en+f3", "150", "Six thick thistle sticks. Sister Suzy's sewing shirts for soldiers, such skill."),
]

# name, quenvale-render options, VST3 controls (Ardour shows them normalised 0..1), LV2 controls
# (control ports, plain values). The normalised values are chosen where the gain curve is exact
# (0 -> -inf, 0.5 -> 0 dB, 0.75 -> +6 dB), so both formats mean the same setting as the
# renderer's options.
CASES = [
    ("defaults", [], {}, {}),
    ("-inf dB, bright", ["--gain", "-inf", "--focus", "bright"],
     {"Sibilance Gain": 0.0, "Focus": 1.0},
     {"Sibilance Gain": -96, "Focus": 3}),
    ("+6 dB, tight", ["--gain", "6", "--smooth", "tight"],
     {"Sibilance Gain": 0.75, "Smooth": 0.0},
     {"Sibilance Gain": 6, "Smooth": 0}),
    ("delta, soft, low", ["--delta", "--smooth", "soft", "--focus", "low"],
     {"Delta": 1.0, "Smooth": 1.0, "Focus": 1.0 / 3.0},
     {"Delta": 1, "Smooth": 2, "Focus": 1}),
    # 0 dB leaves the signal alone: the export must then be the input itself, which checks
    # Ardour's own path (region, fader, panner, master, export) independently of the detector.
    ("0 dB, natural", ["--gain", "0", "--focus", "natural"],
     {"Sibilance Gain": 0.5, "Focus": 2.0 / 3.0},
     {"Sibilance Gain": 0, "Focus": 2}),
]

FORMATS = ("VST3", "LV2")

# A latent plug-in that is not ours (x42's lookahead limiter), on a second track of every session:
# the speech peaks at -2 dBFS, under its -1 dBFS threshold, so it only delays, and its channels of
# the export must be the dry input. Ardour aligns both tracks in the same pass, so a misalignment of
# Ardour's own moves both by the same amount, and one of ours moves only ours.
CONTROL_NAME = "x42-dpl - Digital Peak Limiter Stereo"
CONTROL_BUNDLE = "/usr/lib/lv2/dpl.lv2"

# The LV2's control ports by the names Ardour shows.
LV2_SYMBOLS = {"Sibilance Gain": "sibilance_reduction_db", "Delta": "delta_mode", "Scope Bars": "scope_bars",
               "Smooth": "smooth_mode", "Focus": "focus_mode"}


class Failure(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# WAV reading: Python's wave module refuses IEEE float, so walk the RIFF chunks here.

WAVE_FORMAT_PCM = 1
WAVE_FORMAT_IEEE_FLOAT = 3
WAVE_FORMAT_EXTENSIBLE = 0xFFFE


def read_wav(path):
    """Returns (rate, channels, interleaved samples as floats in -1..1)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise Failure(f"{path}: not a RIFF/WAVE file")
    fmt = payload = None
    pos = 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = body
        elif cid == b"data":
            payload = body
        pos += 8 + size + (size & 1)
    if fmt is None or payload is None:
        raise Failure(f"{path}: no fmt or data chunk")
    tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", fmt)
    if tag == WAVE_FORMAT_EXTENSIBLE and len(fmt) >= 26:
        tag = struct.unpack_from("<H", fmt, 24)[0]    # first two bytes of the sub-format GUID
    if tag == WAVE_FORMAT_IEEE_FLOAT and bits == 32:
        samples = array.array("f")
        samples.frombytes(payload[:len(payload) // 4 * 4])
    elif tag == WAVE_FORMAT_PCM and bits == 16:
        ints = array.array("h")
        ints.frombytes(payload[:len(payload) // 2 * 2])
        samples = array.array("f", (v / 32768.0 for v in ints))
    else:
        raise Failure(f"{path}: format tag {tag}, {bits} bits: expected 32-bit float or 16-bit PCM")
    if sys.byteorder != "little":
        samples.byteswap()
    return rate, channels, samples


def compare(got, want, ch):
    """Exact comparison of two interleaved signals with ch channels: (None, None) when equal,
    else a message that locates the first difference and sizes it, and the whole-file shift that
    explains the difference, if one does (got = want delayed by that many frames)."""
    if got == want:
        return None, None
    if not any(got):
        return f"the export is silent ({len(got) // ch} frames of zeros)", None
    n = min(len(got), len(want))
    first = next((i for i in range(n) if got[i] != want[i]), n)
    diffs = [abs(got[i] - want[i]) for i in range(n) if got[i] != want[i]]
    msg = (f"{len(got) // ch} frames, reference {len(want) // ch}; first differing frame "
           f"{first // ch} (channel {first % ch}"
           + (f": {got[first]!r} vs {want[first]!r}" if first < n else "")
           + f"), {len(diffs)} samples differ, max abs difference "
           f"{max(diffs) if diffs else 0.0:.9g}")
    shift = find_shift(got, want, ch)
    if shift is not None and not shifted_equal(got, want, ch, shift):
        msg += f"; a middle stretch matches the reference shifted by {shift} frames, the rest does not"
        shift = None
    elif shift is not None:
        msg += f"; it is the reference shifted by {shift} frames"
    return msg, shift


def compare_files(got_path, want_path):
    """compare() on two WAV files, which must agree in rate and channels: None when equal,
    else the message."""
    g_rate, g_ch, got = read_wav(got_path)
    w_rate, w_ch, want = read_wav(want_path)
    if (g_rate, g_ch) != (w_rate, w_ch):
        return f"{g_ch} ch at {g_rate} Hz, reference has {w_ch} ch at {w_rate} Hz"
    return compare(got, want, w_ch)[0]


def find_shift(got, want, ch, span=4096):
    """A whole-file offset within +-span frames that makes a middle stretch match exactly."""
    frames = min(len(got), len(want)) // ch
    lo, hi = frames // 3, frames // 3 + 4800
    if hi + span >= frames or lo - span < 0:
        return None
    probe = want[lo * ch:hi * ch]
    for shift in range(-span, span + 1):
        if shift and got[(lo + shift) * ch:(hi + shift) * ch] == probe:
            return shift
    return None


def shifted_equal(got, want, ch, shift):
    """got[frame] == want[frame - shift] wherever both exist: a pure delay, nothing else changed."""
    frames = min(len(got), len(want)) // ch
    if shift >= 0:
        return got[shift * ch:frames * ch] == want[:(frames - shift) * ch]
    return got[:(frames + shift) * ch] == want[-shift * ch:frames * ch]


def channels(samples, ch, picked):
    """The listed channels of an interleaved signal, interleaved again."""
    out = array.array("f", bytes(4 * (len(samples) // ch) * len(picked)))
    for k, c in enumerate(picked):
        out[k::len(picked)] = samples[c::ch]
    return out


# ---------------------------------------------------------------------------------------------

def cpu_has_avx512f(cpuinfo="/proc/cpuinfo"):
    """True where the CPU flags list avx512f (the routines Ardour 7.3 gets wrong)."""
    try:
        with open(cpuinfo) as f:
            return any(line.startswith("flags") and "avx512f" in line.split() for line in f)
    except OSError:
        return False


def run(cmd, log, env=None, timeout=120):
    with open(log, "w") as out:
        try:
            return subprocess.run(cmd, stdout=out, stderr=subprocess.STDOUT, env=env,
                                  timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            return f"timed out after {timeout} s"


def need_tool(name, explicit=None):
    path = explicit if explicit and os.path.isfile(explicit) else shutil.which(explicit or name)
    if not path:
        raise Failure(f"{name} not found: scripts/setup installs it (Debian: apt-get install "
                      f"{'ardour' if 'ardour' in name else name}); this test does not skip")
    return path


def bundle_of(path, suffix):
    """The enclosing bundle directory of a plug-in binary (or the bundle itself)."""
    path = os.path.abspath(path)
    probe = path
    while probe != os.path.dirname(probe):
        if probe.endswith(suffix) and os.path.isdir(probe):
            return probe
        probe = os.path.dirname(probe)
    raise Failure(f"{path} is not inside a {suffix} bundle")


def prepare(args, work):
    """Fresh scratch tree: private home, copies of the bundles, the input and the references."""
    if os.path.exists(work):
        shutil.rmtree(work)
    dirs = {k: os.path.join(work, k) for k in ("home", "vst3", "lv2", "control", "refs", "sessions")}
    for d in dirs.values():
        os.makedirs(d)

    # Copies, so that Ardour's VST3 cache and LV2_PATH see only this build and nothing the
    # user installed; a private HOME keeps the user's Ardour configuration out of it and makes
    # every run start from the same empty state.
    vst3 = os.path.join(dirs["vst3"], os.path.basename(args.vst3))
    shutil.copytree(args.vst3, vst3)
    shutil.copytree(args.lv2, os.path.join(dirs["lv2"], os.path.basename(args.lv2)))
    if args.control:
        shutil.copytree(args.control_bundle, os.path.join(dirs["control"], os.path.basename(args.control_bundle)))
    home = dirs["home"]
    env = dict(os.environ,
               HOME=home,
               XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"))
    env.pop("LV2_PATH", None)
    env.pop("VST3_PATH", None)
    # Ardour 7.3 counts its vari-speed resampler's latency (16 frames at the default quality) on
    # the master's connections to the sound card only once it has heard of those connections,
    # which at session load may come after it has aligned the tracks: the export then comes out
    # 16 frames late, every track alike. With the resampler off ("Off (no vari-speed)") that
    # latency is 0 and the race has nothing to move.
    config = os.path.join(env["XDG_CONFIG_HOME"], "ardour7")
    os.makedirs(config)
    with open(os.path.join(config, "config"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Ardour>\n  <Config>\n'
                '    <Option name="port-resampler-quality" value="0"/>\n  </Config>\n</Ardour>\n')
    # Ardour 7.3's AVX-512 buffer routines write past the end of their output and corrupt its
    # heap during an export, whatever plug-in is loaded (see session-render.lua); 95 keeps it on
    # its AVX routines, which are correct. The value replaces Ardour's own CPU detection (it
    # claims SSE, SSE2, AVX and FMA), so it is set only where the CPU has AVX-512, and with it
    # the rest; elsewhere Ardour chooses for itself and never takes the AVX-512 routines.
    env.pop("ARDOUR_FPU_FLAGS", None)
    if cpu_has_avx512f():
        env["ARDOUR_FPU_FLAGS"] = "95"

    scan_env = dict(env, LD_LIBRARY_PATH=SCANNER_LIBS)
    rc = run([args.scanner, vst3], os.path.join(work, "vst3-scan.log"), scan_env)
    if rc != 0:
        raise Failure(f"ardour-vst3-scanner failed ({rc}); see {work}/vst3-scan.log")
    # ardour7-lua only loads VST3s it finds in its cache; check the scanner wrote it under the
    # private home, for this bundle, where Ardour will look.
    cache_dir = os.path.join(env["XDG_CACHE_HOME"], "ardour7", "vst")
    caches = [os.path.join(cache_dir, f) for f in os.listdir(cache_dir)] if os.path.isdir(cache_dir) else []
    if not any(f.endswith(".v3i") and vst3 in open(f).read() for f in caches):
        raise Failure(f"no VST3 scan cache for {vst3} in {cache_dir}")

    # Speech at 48 kHz, stereo, 16-bit: what a vocal track would hold.
    parts = []
    for i, (voice, speed, text) in enumerate(SPEECH):
        part = os.path.join(work, f"voice{i}.wav")
        rc = run([args.espeak, "-v", voice, "-s", speed, "-w", part, text], part + ".log")
        if rc != 0:
            raise Failure(f"espeak-ng failed ({rc})")
        parts.append(part)
    speech = os.path.join(work, "speech.wav")
    # -D: no dither, so the fixture is the same on every run.
    rc = run([args.sox, "-D", "-M", *parts, "-r", "48000", "-b", "16", speech], speech + ".log")
    if rc != 0:
        raise Failure(f"sox failed ({rc})")

    refs = {}
    for name, options, _, _ in CASES:
        ref = os.path.join(dirs["refs"], name.replace(" ", "_").replace(",", "") + ".wav")
        rc = run([args.renderer, "--float", "--quiet", *options, speech, ref], ref + ".log")
        if rc != 0:
            raise Failure(f"quenvale-render {' '.join(options)} failed ({rc})")
        refs[name] = ref

    # A fixture the detector leaves alone, or settings that all sound alike, would let a plug-in
    # that ignores its parameters pass.
    _, _, dry = read_wav(speech)
    _, _, default = read_wav(refs["defaults"])
    if default == dry:
        raise Failure("the default render equals the input: the speech gives the de-esser nothing to do")
    for name in refs:
        if name != "defaults" and read_wav(refs[name])[2] == default:
            raise Failure(f"render '{name}' equals the default one: the case tests nothing")
    return env, dirs, speech, refs


def session(args, env, dirs, speech, refs, fmt, index):
    name, _, vst3_controls, lv2_controls = CASES[index % len(CASES)]
    controls = vst3_controls if fmt == "VST3" else lv2_controls
    tag = f"{fmt.lower()}-{index:02d}"
    sdir = os.path.join(dirs["sessions"], tag)
    odir = sdir + "-export"
    senv = dict(env, LV2_PATH=dirs["control"])
    if fmt == "LV2":
        senv.update(ARDOUR_PTYPE="LV2", LV2_PATH=dirs["lv2"] + os.pathsep + dirs["control"])
    else:
        senv.update(VST3_PATH=dirs["vst3"])
    if args.control:
        senv.update(CONTROL_PLUGIN=args.control)
    cmd = [args.ardour, "--", args.lua, speech, PLUGIN_NAME, sdir, odir,
           *(f"{k}={v!r}" for k, v in controls.items())]
    log = sdir + ".log"
    start = time.monotonic()
    rc = run(cmd, log, senv, SESSION_TIMEOUT_S)
    seconds = time.monotonic() - start

    export = os.path.join(odir, "export.wav")
    try:
        mismatch, note = judge(export, refs[name], speech, args.control) if os.path.isfile(export) else ("no export.wav", None)
    except Failure as e:
        mismatch, note = str(e), None
    lines = [l.strip() for l in open(log) if l.strip()]
    if rc != 0:
        # Still a failure; the last line (often glibc's verdict on a corrupted heap) and the
        # state of the export tell whether the crash came before or after the audio was right.
        how = f"was killed by {signal.Signals(-rc).name}" if isinstance(rc, int) and rc < 0 else f"exited with {rc}"
        problem = (f"ardour7-lua {how} (last output: {lines[-1] if lines else 'none'}); "
                   + ("its export was exact" if mismatch is None else f"export: {mismatch}"))
    elif "done" not in lines:
        # Ardour's own threads may still print after the script's last line (seen: a MIDNAM
        # parser complaint while the process exits), so "done" need not be the last line.
        problem = "the session script did not finish"
    else:
        problem = mismatch
    if problem is None and fmt == "LV2":
        problem = saved_port_problem(sdir, controls)
    # A moved export comes with Ardour's alignment figures, which tell whether they changed.
    alignment = "; ".join(l for l in lines if l.startswith("alignment "))
    if alignment and (problem or note):
        if problem:
            problem += f" [{alignment}]"
        else:
            note += f" [{alignment}]"
    return tag, name, seconds, problem, note, log


def judge(export, ref, dry, control):
    """(problem, note) for one export. With a control, channels 1-2 are ours and 3-4 the control's
    copy of the dry input. Our channels must equal the reference; the one exception is a shift that
    the control in the same export shows by exactly the same amount, which Ardour's alignment made
    for both tracks: that is attributed in the note, never a failure hidden by running again."""
    rate, ch, got = read_wav(export)
    ref_rate, ref_ch, want = read_wav(ref)
    expected_ch = 2 * ref_ch if control else ref_ch
    if (rate, ch) != (ref_rate, expected_ch):
        return f"{ch} ch at {rate} Hz, expected {expected_ch} ch at {ref_rate} Hz", None
    ours = channels(got, ch, range(ref_ch)) if control else got
    problem, shift = compare(ours, want, ref_ch)
    if not control:
        return problem, None
    control_problem, control_shift = compare(channels(got, ch, range(ref_ch, ch)), read_wav(dry)[2], ref_ch)
    if problem is None:
        return None, None if control_problem is None else f"the control's channels (not ours): {control_problem}"
    if shift is not None and control_shift == shift:
        return None, (f"Ardour moved the whole export by {shift} frames, ours and the control beside "
                      f"it alike; ours is otherwise exact")
    return problem + "; the control beside it " + (
        "was exact" if control_problem is None else f"differs too: {control_problem}"), None


def saved_port_problem(sdir, controls):
    """The LV2's settings as the saved session file holds them: a Port value for each control."""
    import xml.etree.ElementTree as ET
    files = [f for f in os.listdir(sdir) if f.endswith(".ardour")]
    if not files:
        return "no saved .ardour session file"
    root = ET.parse(os.path.join(sdir, files[0])).getroot()
    ports = {p.get("symbol"): p.get("value") for proc in root.iter("Processor") if proc.get("type") == "lv2"
             for p in proc.iter("Port")}
    for name, symbol in LV2_SYMBOLS.items():
        if symbol not in ports:
            return f"the saved session has no value for the LV2's {symbol} port"
    for name, value in controls.items():
        if float(ports[LV2_SYMBOLS[name]]) != float(value):
            return f"the saved session holds {LV2_SYMBOLS[name]} = {ports[LV2_SYMBOLS[name]]}, set to {value}"
    return None


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--vst3", required=True, help="built Quenvale.vst3 bundle, or its binary")
    p.add_argument("--lv2", required=True, help="built Quenvale.lv2 bundle, or its binary")
    p.add_argument("--renderer", required=True, help="built quenvale-render")
    p.add_argument("--lua", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "session-render.lua"))
    p.add_argument("--work", required=True, help="scratch directory (emptied first)")
    p.add_argument("--sessions", type=int, default=10, help="sessions per format")
    p.add_argument("--jobs", type=int, default=1, help="sessions run at once")
    p.add_argument("--ardour", default="ardour7-lua")
    p.add_argument("--scanner", default=SCANNER)
    p.add_argument("--espeak", default="espeak-ng")
    p.add_argument("--sox", default="sox")
    p.add_argument("--control", default=CONTROL_NAME,
                   help="LV2 plug-in (name as Ardour lists it) on a second track of every session; '' for none")
    p.add_argument("--control-bundle", default=CONTROL_BUNDLE, help="the control's LV2 bundle")
    args = p.parse_args()

    started = time.monotonic()
    try:
        args.ardour = need_tool("ardour7-lua", args.ardour)
        args.scanner = need_tool("ardour-vst3-scanner", args.scanner)
        args.espeak = need_tool("espeak-ng", args.espeak)
        args.sox = need_tool("sox", args.sox)
        if args.control and not os.path.isdir(args.control_bundle):
            raise Failure(f"the control plug-in's bundle {args.control_bundle} is missing: scripts/setup "
                          f"installs it (Debian: apt-get install x42-plugins); this test does not skip")
        for what in ("vst3", "lv2", "renderer"):
            if not os.path.exists(getattr(args, what)):
                raise Failure(f"{getattr(args, what)} does not exist: build it first")
        args.vst3 = bundle_of(args.vst3, ".vst3")
        args.lv2 = bundle_of(args.lv2, ".lv2")
        work = os.path.abspath(args.work)
        env, dirs, speech, refs = prepare(args, work)
    except Failure as e:
        print(f"FAIL: {e}")
        return 1

    jobs = [(fmt, i) for fmt in FORMATS for i in range(args.sessions)]
    failures = attributed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = [pool.submit(session, args, env, dirs, speech, refs, fmt, i) for fmt, i in jobs]
        for future in futures:
            tag, name, seconds, problem, note, log = future.result()
            verdict = "ok" if problem is None else f"FAIL: {problem} (log {log})"
            if note:
                verdict += f" (note: {note}; log {log})"
            print(f"{tag}  {name:<18} {seconds:5.1f} s  {verdict}", flush=True)
            failures += problem is not None
            attributed += problem is None and note is not None and note.startswith("Ardour moved")

    total = len(jobs)
    print(f"{total - failures}/{total} sessions matched quenvale-render exactly"
          + (f" ({attributed} of them after a shift that Ardour made to the control as well)" if attributed else "")
          + f" ({time.monotonic() - started:.0f} s, {args.jobs} at a time"
          + (f", control: {args.control})" if args.control else ")"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
