#!/usr/bin/env python3
"""Renders speech through the built Quenvale LV2 plug-ins in the LV2 hosts of media pipelines and
the command line, and holds every output to quenvale-render's, sample for sample.

Hosts: ffmpeg (lv2 filter), GStreamer (gst-launch-1.0 with the lv2 element), ecasound (-elv2:)
and lv2file, each with the stereo plug-in and its mono variant. None of them compensates latency,
so each output is compared with quenvale-render --raw (what a host receives: the input delayed by
the plug-in's reported latency). Inputs and outputs are 32-bit float WAV, so no host converts a
sample on the way.

jalv, which runs a plug-in as a JACK client with every host feature, runs each plug-in in a private
JACK server on its dummy driver: it must report the latency at the running rate and take a control
set from its console. (Files do not pass through JACK sample-aligned, so jalv is not compared.)

Missing tools are a failure, never a skip: scripts/setup installs every host.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "daw"))
from ardour_sessions import Failure, SPEECH, compare_files, read_wav, run, need_tool as need  # noqa: E402

URI = "https://tovrik.audio/plugins/quenvale"
MONO_URI = URI + "-mono"
PORTS = ("sibilance_reduction_db", "delta_mode", "scope_bars", "smooth_mode", "focus_mode")
DEFAULTS = {"sibilance_reduction_db": -6.0, "delta_mode": 0, "scope_bars": 0, "smooth_mode": 1, "focus_mode": 0}

# name, quenvale-render options, control values by port symbol (plain units, as the ports take them)
CASES = [
    ("defaults", [], {}),
    ("delta, bright, soft, -inf", ["--delta", "--focus", "bright", "--smooth", "soft", "--gain", "-inf"],
     {"delta_mode": 1, "focus_mode": 3, "smooth_mode": 2, "sibilance_reduction_db": -96.0}),
    ("+12 dB", ["--gain", "12"], {"sibilance_reduction_db": 12.0}),
]


def number(value):
    return f"{value:g}"


def ffmpeg_cmd(tools, uri, controls, src, dst):
    # ffmpeg takes only the controls it is given; the rest keep lv2:default.
    options = "|".join(f"{k}={number(v)}" for k, v in controls.items())
    # The URI's colon would end the option: escaped for the filter, quoted for the graph.
    escaped = uri.replace(":", "\\:")
    spec = f"lv2=p='{escaped}'" + (f":c={options}" if options else "")
    return [tools["ffmpeg"], "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", src,
            "-af", spec, "-c:a", "pcm_f32le", dst]


def gst_element(uri):
    # GStreamer names an LV2 element after its URI without the scheme, every character but
    # letters, digits and dashes a dash.
    rest = uri.split("://", 1)[1]
    return "".join(c if c.isalnum() or c == "-" else "-" for c in rest)


def gst_cmd(tools, uri, controls, src, dst):
    # GStreamer starts toggles at false whatever lv2:default says, and takes the rest from
    # lv2:default; name every control so the case does not depend on that.
    values = dict(DEFAULTS, **controls)
    props = []
    for k in PORTS:
        v = values[k]
        props.append(f"{k.replace('_', '-')}={'true' if v else 'false'}" if k == "delta_mode"
                     else f"{k.replace('_', '-')}={number(v)}")
    return [tools["gst-launch-1.0"], "-q", "filesrc", f"location={src}", "!", "wavparse", "!",
            "audioconvert", "!", "audio/x-raw,format=F32LE", "!", gst_element(uri), *props, "!",
            "audioconvert", "!", "audio/x-raw,format=F32LE", "!", "wavenc", "!", "filesink",
            f"location={dst}"]


def ecasound_cmd(tools, uri, controls, src, dst):
    # ecasound takes control values by position and sets any it is not given to 0.
    values = dict(DEFAULTS, **controls)
    effect = "-elv2:" + ",".join([uri] + [number(values[k]) for k in PORTS])
    channels = 2 if uri == URI else 1
    return [tools["ecasound"], "-q", "-z:nodb", "-z:nointbuf", "-i", src, "-f:f32_le," + str(channels) + ",48000",
            "-o", dst, effect]


def lv2file_cmd(tools, uri, controls, src, dst):
    params = [a for k, v in controls.items() for a in ("-p", f"{k}:{number(v)}")]
    return [tools["lv2file"], "--ignore-clipping", "-i", src, "-o", dst, *params, uri]


HOSTS = {
    "ffmpeg": ffmpeg_cmd,
    "gstreamer": gst_cmd,
    "ecasound": ecasound_cmd,
    "lv2file": lv2file_cmd,
}
TOOLS = {"ffmpeg": "ffmpeg", "gstreamer": "gst-launch-1.0", "ecasound": "ecasound", "lv2file": "lv2file"}


def jalv_problems(env, work):
    """Each plug-in in jalv, in a JACK server of this run's own on the dummy driver."""
    jackd, jalv = need("jackd"), need("jalv")
    env = dict(env, JACK_DEFAULT_SERVER=f"quenvale-test-{os.getpid()}")
    server = subprocess.Popen([jackd, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "1024"],
                              stdout=open(os.path.join(work, "jackd.log"), "w"), stderr=subprocess.STDOUT, env=env)
    problems = []
    try:
        time.sleep(1.5)
        for uri in (URI, MONO_URI):
            # jalv reads commands from its console; it answers each after it has run the plug-in.
            script = b"".join(c + b"\n" for c in (b"monitors", b"set focus_mode 3", b"controls"))
            log = os.path.join(work, f"jalv-{uri.rsplit('/', 1)[1]}.log")
            proc = subprocess.Popen([jalv, "-x", "-n", f"quenvale-{os.getpid()}", uri], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
            time.sleep(2.0)
            try:
                out, _ = proc.communicate(script, timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                out, _ = proc.communicate()
            open(log, "wb").write(out)
            text = out.decode(errors="replace")
            if "latency = 960.000000" not in text:
                problems.append(f"jalv {uri}: no latency of 960 at 48 kHz reported; see {log}")
            if "focus_mode = 3.000000" not in text:
                problems.append(f"jalv {uri}: the focus set from the console did not take; see {log}")
    finally:
        server.terminate()
        server.wait()
    return problems


def prepare(args, work):
    if os.path.exists(work):
        shutil.rmtree(work)
    for d in ("lv2", "home", "refs", "out", "gst"):
        os.makedirs(os.path.join(work, d))
    shutil.copytree(args.lv2, os.path.join(work, "lv2", os.path.basename(args.lv2)))

    # Only this bundle on the LV2 path, a private home and a fresh GStreamer registry, so that
    # nothing the user installed stands in for it.
    home = os.path.join(work, "home")
    env = dict(os.environ, HOME=home, LV2_PATH=os.path.join(work, "lv2"),
               GST_REGISTRY=os.path.join(work, "gst", "registry.bin"),
               XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"))

    espeak, sox = need("espeak-ng"), need("sox")
    parts = []
    for i, (voice, speed, text) in enumerate(SPEECH):
        part = os.path.join(work, f"voice{i}.wav")
        if run([espeak, "-v", voice, "-s", speed, "-w", part, text], part + ".log") != 0:
            raise Failure("espeak-ng failed")
        parts.append(part)
    inputs = {2: os.path.join(work, "speech-stereo.wav"), 1: os.path.join(work, "speech-mono.wav")}
    # -D: no dither, the same fixture on every run. Half the level: ecasound clips its output at
    # full scale, and +12 dB of sibilance would reach it.
    if run([sox, "-D", "-M", *parts, "-r", "48000", "-e", "floating-point", "-b", "32", inputs[2], "vol", "0.5"],
           inputs[2] + ".log") != 0:
        raise Failure("sox failed (stereo)")
    if run([sox, "-D", parts[0], "-r", "48000", "-e", "floating-point", "-b", "32", inputs[1], "vol", "0.5"],
           inputs[1] + ".log") != 0:
        raise Failure("sox failed (mono)")

    refs = {}
    for channels, src in inputs.items():
        for name, options, _ in CASES:
            ref = os.path.join(work, "refs", f"{channels}ch-{name.replace(' ', '_').replace(',', '')}.wav")
            if run([args.renderer, "--raw", "--float", "--quiet", *options, src, ref], ref + ".log") != 0:
                raise Failure(f"quenvale-render {' '.join(options)} failed; see {ref}.log")
            refs[(channels, name)] = ref
        # A case that sounds like the default one would let a plug-in that ignores its ports pass.
        default = read_wav(refs[(channels, "defaults")])[2]
        for name, _, _ in CASES[1:]:
            if read_wav(refs[(channels, name)])[2] == default:
                raise Failure(f"the {name} reference equals the default one: the case tests nothing")
    return env, inputs, refs


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--lv2", required=True, help="built Quenvale.lv2 bundle")
    p.add_argument("--renderer", required=True, help="built quenvale-render")
    p.add_argument("--work", required=True, help="scratch folder (emptied)")
    p.add_argument("--hosts", default=",".join(HOSTS), help="comma-separated subset of " + ",".join(HOSTS))
    args = p.parse_args()

    try:
        hosts = args.hosts.split(",")
        tools = {TOOLS[h]: need(TOOLS[h]) for h in hosts}
        env, inputs, refs = prepare(args, args.work)
    except Failure as e:
        print(f"FAIL: {e}")
        return 1

    failures = 0
    for host in hosts:
        for channels, uri in ((2, URI), (1, MONO_URI)):
            for name, _, controls in CASES:
                tag = f"{host}-{channels}ch-{name.replace(' ', '_').replace(',', '')}"
                dst = os.path.join(args.work, "out", tag + ".wav")
                log = dst + ".log"
                cmd = HOSTS[host](tools, uri, controls, inputs[channels], dst)
                rc = subprocess.run(cmd, stdout=open(log, "w"), stderr=subprocess.STDOUT, env=env,
                                    timeout=120).returncode
                if rc != 0 or not os.path.isfile(dst):
                    problem = f"exited with {rc}; see {log}"
                else:
                    try:
                        problem = compare_files(dst, refs[(channels, name)])
                    except Failure as e:
                        problem = str(e)
                print(f"{'ok  ' if problem is None else 'FAIL'} {tag}" + ("" if problem is None else f": {problem}"))
                failures += problem is not None
    if "jalv" in args.hosts.split(",") or args.hosts == ",".join(HOSTS):
        try:
            problems = jalv_problems(env, args.work)
        except Failure as e:
            problems = [str(e)]
        print("ok   jalv" if not problems else "\n".join("FAIL " + p for p in problems))
        failures += len(problems)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
