#!/usr/bin/env python3
"""Runs the shipped PipeWire filter chains (packaging/pipewire/) with the built Quenvale LV2 in a
private PipeWire daemon and holds what comes out of them to quenvale-render's, sample for sample.

The daemon runs without systemd or a session manager, on its own runtime folder under the work
folder, with the bundle alone on LV2_PATH and the drop-in files exactly where a user puts them
(~/.config/pipewire/pipewire.conf.d/ of a private HOME). What a session manager would do, the test
does itself: it lays out the chains' ports (PortConfig, one port per channel), and its client
(pipewire_loop) links a player and a recorder to them. The recorder drives the graph one cycle at
a time, so nothing is lost or doubled on a busy machine, and the chain's output is lined up with
the input by the cycle count: input frame k comes out at recorded frame PREROLL + k, which is
checked, not searched for.

PipeWire does not compensate latency, so every recording is held to quenvale-render --raw (what a
host receives: delayed by the plug-in's 20 ms) at 48 kHz in 32-bit float, the rate and format of
the graph: nothing is resampled, converted or remixed on the way.

Cases: both chains (mono microphone, stereo output) at quanta 64 and 1024, as shipped and with the
settings edited in the file (out of range there too); a setting changed with pw-cli while it
runs; out-of-range values set with pw-cli (they must act as the range's ends); a pause and resume
(the filter chain then deactivates and re-activates the plug-in: the lookahead must start over as
after a reset). The LV2 features the chain offers are read from a log that a small library
preloaded into the daemon writes as the plug-in is instantiated.

Missing tools are a failure, never a skip: scripts/setup installs PipeWire.
"""

import argparse
import array
import json
import os
import re
import select
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "daw"))
from ardour_sessions import Failure, SPEECH, read_wav, run, need_tool as need  # noqa: E402

PACKAGING = os.path.normpath(os.path.join(HERE, "..", "..", "..", "packaging", "pipewire"))
RATE = 48000
PREROLL = 4096                 # frames of silence played before the input: a multiple of every quantum
POSTROLL = 4096
HOLD = 96 * 1024               # input frame where live cases stop the graph: in speech, a multiple of every quantum
QUANTA = (64, 1024)
TIMEOUT_S = 120
SHIPPED_GAIN = -6.0                          # the files' sibilance_reduction_db, the plug-in's default
RUNNING = {"daemon": None, "client": None}   # what main() ends, pass or fail

# channels -> shipped file, capture-side node (carries the plug-in's controls), playback-side node
CHAINS = {
    1: ("quenvale-microphone.conf", "capture.quenvale_microphone", "quenvale_microphone"),
    2: ("quenvale-speakers.conf", "quenvale_speakers", "playback.quenvale_speakers"),
}
POSITIONS = {1: ["MONO"], 2: ["FL", "FR"]}
PLUGIN_URIS = {1: "https://tovrik.audio/plugins/quenvale-mono", 2: "https://tovrik.audio/plugins/quenvale"}

# Settings written into the files, per channel count, with the renderer options that mean the same.
# -200 dB is out of range: the plug-in must take it as -96, as it does from any host.
FILE_SETTINGS = {
    "shipped": {1: ({}, []), 2: ({}, [])},
    "edited": {
        1: ({"sibilance_reduction_db": -200.0, "smooth_mode": 2}, ["--gain", "-96", "--smooth", "soft"]),
        2: ({"sibilance_reduction_db": -10.0, "focus_mode": 3, "delta_mode": 1},
            ["--gain", "-10", "--focus", "bright", "--delta"]),
    },
}

# Runs on the shipped files: (name, channels, quantum, what happens at HOLD, value set there,
# renderer options of the value's meaning). Each pair of out-of-range and in-range values must give
# the same recording bit for bit.
LIVE_CASES = [
    ("live -10 dB", 1, 1024, "set", -10.0, ["--gain", "-10"]),
    ("live -10 dB", 2, 64, "set", -10.0, ["--gain", "-10"]),
    ("live -96 dB", 1, 64, "set", -96.0, ["--gain", "-96"]),
    ("live -200 dB", 1, 64, "set", -200.0, ["--gain", "-96"]),
    ("live +12 dB", 2, 1024, "set", 12.0, ["--gain", "12"]),
    ("live +50 dB", 2, 1024, "set", 50.0, ["--gain", "12"]),
    ("pause", 1, 64, "pause", None, []),
    ("pause", 2, 1024, "pause", None, []),
]
SAME_RECORDING = [("live -200 dB", "live -96 dB"), ("live +50 dB", "live +12 dB")]

# What the chain offers at instantiation (PipeWire 0.3.65): these features and options, no more.
EXPECTED_FEATURES = {
    "http://lv2plug.in/ns/ext/urid#map",
    "http://lv2plug.in/ns/ext/urid#unmap",
    "http://lv2plug.in/ns/ext/buf-size#powerOf2BlockLength",
    "http://lv2plug.in/ns/ext/buf-size#fixedBlockLength",
    "http://lv2plug.in/ns/ext/buf-size#boundedBlockLength",
    "http://lv2plug.in/ns/ext/options#options",
}
EXPECTED_OPTIONS = {
    "http://lv2plug.in/ns/ext/buf-size#minBlockLength": "1",
    "http://lv2plug.in/ns/ext/buf-size#maxBlockLength": "8192",
    # whatever the quantum: the plug-in must not take it for the block size it gets
    "http://lv2plug.in/ns/ext/buf-size#nominalBlockLength": "1024",
    "http://lv2plug.in/ns/ext/buf-size#sequenceSize": "32768",
    "http://lv2plug.in/ns/ext/parameters#sampleRate": "48000",
}

BASE_CONF = """# The private daemon of pipewire_live.py: what a daemon needs to host clients and filter
# chains, a dummy driver for nodes that nothing drives, and nothing that opens a device.
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    support.dbus = false
    default.clock.rate = 48000
    default.clock.allowed-rates = [ 48000 ]
    default.clock.quantum = 1024
    default.clock.min-quantum = 16
    default.clock.max-quantum = 8192
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-profiler }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    # without it clients see no objects
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    { factory = metadata args = { metadata.name = default } }
    { factory = spa-node-factory
        args = {
            factory.name = support.node.driver
            node.name = Dummy-Driver
            node.group = pipewire.dummy
            priority.driver = 20000
        }
    }
]
"""


def set_controls(text, controls):
    """The shipped file with the given control values written in, each exactly once."""
    for symbol, value in controls.items():
        text, n = re.subn(r'("%s"\s*=\s*)[-+0-9.]+' % re.escape(symbol), lambda m: f"{m.group(1)}{value:g}", text)
        if n != 1:
            raise Failure(f"the shipped file sets {symbol} {n} times, expected once")
    return text


def floats(path):
    data = array.array("f")
    with open(path, "rb") as f:
        data.frombytes(f.read())
    if sys.byteorder != "little":
        data.byteswap()
    return data


def write_floats(path, samples):
    data = array.array("f", samples)
    if sys.byteorder != "little":
        data.byteswap()
    with open(path, "wb") as f:
        data.tofile(f)


def first_difference(a, b):
    n = min(len(a), len(b))
    return next((i for i in range(n) if a[i] != b[i]), n if len(a) != len(b) else None)


class Daemon:
    """A private PipeWire daemon; stopped by its process id."""

    def __init__(self, tools, work, env, dropins, probe, tag):
        self.tools, self.env = tools, env
        self.log = os.path.join(work, f"daemon-{tag}.log")
        conf_dir = os.path.join(env["XDG_CONFIG_HOME"], "pipewire")
        dropin_dir = os.path.join(conf_dir, "pipewire.conf.d")
        shutil.rmtree(conf_dir, ignore_errors=True)
        os.makedirs(dropin_dir)
        with open(os.path.join(conf_dir, "pipewire.conf"), "w") as f:
            f.write(BASE_CONF)
        self.conf_files = {os.path.join(conf_dir, "pipewire.conf")}
        for name, text in dropins.items():
            path = os.path.join(dropin_dir, name)
            with open(path, "w") as f:
                f.write(text)
            self.conf_files.add(path)
        denv = dict(env, LD_PRELOAD=probe, QUENVALE_FEATURE_LOG=os.path.join(work, "features.log"),
                    # pw.conf: which files were read; pw.node at debug: overruns ("graph not finished")
                    PIPEWIRE_DEBUG="2,pw.conf:3,pw.node:4", PIPEWIRE_LOG_SYSTEMD="false")
        self.proc = subprocess.Popen([tools["pipewire"]], env=denv, stdin=subprocess.DEVNULL,
                                     stdout=open(self.log, "w"), stderr=subprocess.STDOUT)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def alive(self):
        if self.proc.poll() is not None:
            raise Failure(f"the daemon exited with {self.proc.returncode}; see {tail(self.log)}")

    def dump(self, starting=False):
        self.alive()
        out = subprocess.run([self.tools["pw-dump"]], env=self.env, capture_output=True, timeout=60)
        if out.returncode != 0:
            if starting:
                return []   # the daemon is not listening yet
            raise Failure(f"pw-dump failed: {out.stderr.decode(errors='replace')}")
        return json.loads(out.stdout or b"[]")

    def nodes(self, starting=False):
        return {o["info"]["props"].get("node.name"): o for o in self.dump(starting)
                if o.get("type") == "PipeWire:Interface:Node" and o.get("info")}

    def wait_for(self, what, predicate, timeout=60, starting=False):
        """Polls the graph until predicate(nodes) holds; PipeWire has no event for the tools to wait on."""
        deadline = time.monotonic() + timeout
        while True:
            nodes = self.nodes(starting)
            if predicate(nodes):
                return nodes
            if time.monotonic() > deadline:
                raise Failure(f"timed out waiting for {what}; nodes: {sorted(n for n in nodes if n)}")
            time.sleep(0.05)

    def cli(self, *args):
        self.alive()
        out = subprocess.run([self.tools["pw-cli"], *args], env=self.env, capture_output=True, timeout=60)
        text = (out.stdout + out.stderr).decode(errors="replace")
        if out.returncode != 0 or "Error" in text:
            raise Failure(f"pw-cli {' '.join(args)}: {text.strip()}")
        return text

    def configure_ports(self, channels):
        """One F32 port per channel on both sides of the chain, as a session manager lays them out."""
        _, capture, playback = CHAINS[channels]
        nodes = self.wait_for(f"the {channels}-channel chain", lambda n: capture in n and playback in n,
                              starting=True)
        position = ", ".join(f'"{p}"' for p in POSITIONS[channels])
        for name, direction in ((capture, "Input"), (playback, "Output")):
            self.cli("set-param", str(nodes[name]["id"]), "PortConfig",
                     f'{{ "direction": "{direction}", "mode": "dsp", "format": {{ "mediaType": "audio", '
                     f'"mediaSubtype": "raw", "format": "F32P", "rate": {RATE}, "channels": {channels}, '
                     f'"position": [ {position} ] }} }}')

    def set_gain(self, node_name, value):
        """Sets the plug-in's sibilance gain on a running chain and returns once the chain reports
        it: from then on every cycle runs with it."""
        node = self.nodes()[node_name]["id"]
        self.cli("set-param", str(node), "Props", f'{{ params = [ "quenvale:sibilance_reduction_db" {value:.1f} ] }}')
        self.wait_for(f"{node_name} to take {value}",
                      lambda n: self.props(node_name).get("quenvale:sibilance_reduction_db") == value)

    def props(self, node_name):
        """The plug-in's controls as the chain reports them: {"quenvale:symbol": value}."""
        node = self.nodes()[node_name]
        values = {}
        for props in node["info"]["params"].get("Props", []):
            params = props.get("params")
            if isinstance(params, list):
                values.update(dict(zip(params[0::2], params[1::2])))
        return values

    def check_log(self):
        with open(self.log, errors="replace") as f:
            text = f.read()
        problems = []
        loaded = set(re.findall(r"loaded config '([^']+)'", text))
        daemon_conf = {p for p in loaded if p.endswith("pipewire.conf") or "pipewire.conf.d" in p}
        if daemon_conf != self.conf_files:
            problems.append(f"the daemon read {sorted(daemon_conf)}, expected only {sorted(self.conf_files)}")
        overruns = text.count("graph not finished")
        if overruns:
            problems.append(f"{overruns} graph cycles overran; see {self.log}")
        return problems


def tail(path, lines=15):
    try:
        with open(path, errors="replace") as f:
            return path + ":\n" + "".join(f.readlines()[-lines:])
    except OSError:
        return path


class Client:
    """pipewire_loop, talked to line by line with deadlines; ended by its process id."""

    def __init__(self, exe, env, channels, quantum, src, dst, log, hold=None):
        _, capture, playback = CHAINS[channels]
        cmd = [exe, "--channels", str(channels), "--quantum", str(quantum), "--input", src, "--output", dst,
               "--capture", capture, "--playback", playback, "--preroll", str(PREROLL),
               "--postroll", str(POSTROLL), "--timeout", str(TIMEOUT_S)]
        if hold is not None:
            cmd += ["--hold", str(hold)]
        self.log = log
        self.proc = subprocess.Popen(cmd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(log, "w"))
        self.buffer = b""

    def expect(self, prefix, timeout=TIMEOUT_S):
        deadline = time.monotonic() + timeout
        while True:
            if b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                text = line.decode(errors="replace")
                if text.startswith(prefix):
                    return text
                if text == "RUNNING":
                    continue
                raise Failure(f"client said '{text}' while '{prefix}' was awaited; see {tail(self.log)}")
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"client: no '{prefix}' within {timeout} s; see {tail(self.log)}")
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                if not chunk:
                    self.proc.wait()
                    raise Failure(f"client exited with {self.proc.returncode} before '{prefix}'; "
                                  f"see {tail(self.log)}")
                self.buffer += chunk

    def send(self, command):
        self.proc.stdin.write(command.encode() + b"\n")
        self.proc.stdin.flush()

    def finish(self):
        done = self.expect("DONE")
        self.proc.stdin.close()
        if self.proc.wait(timeout=60) != 0:
            raise Failure(f"client exited with {self.proc.returncode}; see {tail(self.log)}")
        stats = dict(kv.split("=") for kv in done.split()[1:])
        if any(stats[k] != "0" for k in ("short_cycles", "odd_recorder_sizes", "missing_buffers")):
            raise Failure(f"client: {done}")
        return stats

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def aligned(recording, channels, length):
    """The recording from input frame 0 on, checked to start exactly PREROLL frames in."""
    lead = next((i for i, v in enumerate(recording) if v != 0.0), len(recording)) // channels
    if any(recording[:PREROLL * channels]):
        return None, "sound before the input reached the chain"
    seg = recording[PREROLL * channels:PREROLL * channels + length]
    if len(seg) < length:
        return None, f"only {len(recording) // channels} frames recorded"
    return seg, lead


def plain_problem(seg, ref, channels):
    if seg == ref:
        return None
    first = first_difference(seg, ref)
    return (f"first differing frame {first // channels} of {len(ref) // channels} "
            f"({seg[first]!r} vs {ref[first]!r})")


def live_problem(seg, old, new, channels, hold):
    """Before the hold: the old setting's render exactly. From the hold on it must differ from it,
    and from some frame on equal the new setting's render exactly to the end; that frame is returned
    (the change is applied where the graph stood still, so the switch is exact; the gap after it is
    the plug-in's own glide from one gain to the other)."""
    h = hold * channels
    if old[:h] == new[:h] or old[h:] == new[h:]:
        raise Failure("the two settings render alike before or after the hold: the case tests nothing")
    if seg[:h] != old[:h]:
        return f"before the change: {plain_problem(seg[:h], old[:h], channels)}", None
    if seg == old:
        return "the change did not act", None
    last = next((i for i in range(len(seg) - 1, -1, -1) if seg[i] != new[i]), -1)
    # Where the two settings sound alike (no sibilance) the match may reach back before the hold.
    settle = max((last + 1) // channels, hold)
    if settle >= len(seg) // channels:
        return "never matches the new setting's render", None
    return None, settle - hold


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--lv2", required=True, help="built Quenvale.lv2 bundle")
    p.add_argument("--renderer", required=True, help="built quenvale-render")
    p.add_argument("--client", required=True, help="built pipewire_loop")
    p.add_argument("--probe", required=True, help="built LV2 feature log library (preloaded into the daemon)")
    p.add_argument("--work", required=True, help="scratch folder (emptied, removed at the end)")
    p.add_argument("--keep", action="store_true", help="keep the work folder (for looking into a failure)")
    args = p.parse_args()

    started = time.monotonic()
    failures = 0
    try:
        failures = run_all(args)
    except Failure as e:
        print(f"FAIL: {e}")
        failures += 1
    finally:
        # Whatever happened: the client and the daemon end by their process ids, the folder goes.
        for proc in (RUNNING["client"], RUNNING["daemon"]):
            if proc is not None:
                proc.stop()
        if not args.keep:
            shutil.rmtree(args.work, ignore_errors=True)
    print(f"{'FAIL' if failures else 'ok  '} pipewire live: {failures} failure(s) in "
          f"{time.monotonic() - started:.1f} s")
    return 1 if failures else 0


def run_all(args):
    tools = {t: need(t) for t in ("pipewire", "pw-cli", "pw-dump", "espeak-ng", "sox")}
    for path in (args.client, args.probe, args.renderer, os.path.join(args.lv2, "manifest.ttl")):
        if not os.path.isfile(path):
            raise Failure(f"{path} is missing")
    work = args.work
    shutil.rmtree(work, ignore_errors=True)
    for d in ("lv2", "home", "run", "refs", "out"):
        os.makedirs(os.path.join(work, d))
    shutil.copytree(args.lv2, os.path.join(work, "lv2", os.path.basename(args.lv2)))
    home = os.path.join(work, "home")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PIPEWIRE_", "SPA_", "LD_PRELOAD"))}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_RUNTIME_DIR=os.path.join(work, "run"),
               PIPEWIRE_RUNTIME_DIR=os.path.join(work, "run"), LV2_PATH=os.path.join(work, "lv2"))

    # Speech, one voice a channel, at the graph's rate in 32-bit float; half level leaves +12 dB
    # of sibilance room below full scale.
    parts = []
    for i, (voice, speed, text) in enumerate(SPEECH):
        part = os.path.join(work, f"voice{i}.wav")
        if run([tools["espeak-ng"], "-v", voice, "-s", speed, "-w", part, text], part + ".log") != 0:
            raise Failure("espeak-ng failed")
        parts.append(part)
    inputs = {}
    for channels, sources in ((1, parts[:1]), (2, parts)):
        wav = os.path.join(work, f"speech-{channels}ch.wav")
        merge = ["-M"] if len(sources) > 1 else []
        if run([tools["sox"], "-D", *merge, *sources, "-r", str(RATE), "-e", "floating-point", "-b", "32", wav,
                "vol", "0.5"], wav + ".log") != 0:
            raise Failure("sox failed")
        rate, ch, samples = read_wav(wav)
        if (rate, ch) != (RATE, channels) or len(samples) // ch <= HOLD + RATE:
            raise Failure(f"{wav}: {ch} ch at {rate} Hz, {len(samples) // ch} frames")
        raw = os.path.join(work, f"speech-{channels}ch.f32")
        write_floats(raw, samples)
        # The rest of the input after the hold: what a freshly reset plug-in gets after a pause.
        tail_wav = os.path.join(work, f"speech-{channels}ch-tail.wav")
        if run([tools["sox"], "-D", wav, tail_wav, "trim", f"{HOLD}s"], tail_wav + ".log") != 0:
            raise Failure("sox trim failed")
        inputs[channels] = (wav, raw, tail_wav, samples)

    refs = {}

    def reference(channels, options, tail=False):
        key = (channels, tuple(options), tail)
        if key not in refs:
            src = inputs[channels][2 if tail else 0]
            dst = os.path.join(work, "refs", f"{len(refs)}.wav")
            if run([args.renderer, "--raw", "--float", "--quiet", *options, src, dst], dst + ".log") != 0:
                raise Failure(f"quenvale-render {' '.join(options)} failed; see {dst}.log")
            refs[key] = read_wav(dst)[2]
        return refs[key]

    failures = 0
    shipped = {ch: open(os.path.join(PACKAGING, CHAINS[ch][0])).read() for ch in CHAINS}
    results = {}
    for group, settings in FILE_SETTINGS.items():
        dropins = {CHAINS[ch][0]: set_controls(shipped[ch], settings[ch][0]) for ch in CHAINS}
        daemon = Daemon(tools, work, env, dropins, args.probe, group)
        RUNNING["daemon"] = daemon
        try:
            for ch in CHAINS:
                daemon.configure_ports(ch)
                want = {f"quenvale:{k}": v for k, v in settings[ch][0].items()}
                got = daemon.props(CHAINS[ch][1])
                if any(got.get(k) != v for k, v in want.items()):
                    raise Failure(f"{group} {ch}ch: the chain reports {got}, the file sets {want}")
            # (name, channels, quantum, (what happens at the hold, value) or None, options of the value)
            runs = [(group, ch, q, None, []) for ch in CHAINS for q in QUANTA]
            if group == "shipped":
                runs += [(name, ch, q, (kind, value), opts) for name, ch, q, kind, value, opts in LIVE_CASES]
            for name, ch, q, live, options in runs:
                tag = f"{name} {ch}ch q{q}"
                try:
                    problem, note, rec = one_run(args, daemon, env, work, inputs, reference, settings[ch][1],
                                                 name, ch, q, live, options)
                    results[(name, ch, q)] = rec
                except Failure as e:
                    problem, note = str(e), ""
                print(f"{'ok  ' if problem is None else 'FAIL'} {tag}" + (f": {problem}" if problem else "")
                      + (f" ({note})" if note and problem is None else ""))
                failures += problem is not None
            for problem in daemon.check_log():
                print(f"FAIL {group} daemon: {problem}")
                failures += 1
        finally:
            daemon.stop()
            RUNNING["daemon"] = None

    for a, b in SAME_RECORDING:
        pairs = [(k, (b,) + k[1:]) for k in results if k[0] == a]
        for ka, kb in pairs:
            same = kb in results and results[ka] is not None and results[ka] == results[kb]
            print(f"{'ok  ' if same else 'FAIL'} {a} {ka[1]}ch q{ka[2]} records exactly what {b} does")
            failures += not same

    problems = feature_problems(os.path.join(work, "features.log"))
    print("ok   LV2 features offered by the filter chain" if not problems
          else "\n".join("FAIL features: " + p for p in problems))
    return failures + len(problems)


def one_run(args, daemon, env, work, inputs, reference, file_options, name, ch, q, live, options):
    """One pass of the input through a chain; returns (problem or None, note, recording)."""
    wav, raw, _, samples = inputs[ch]
    slug = re.sub(r"[^a-z0-9]+", "-", f"{name}-{ch}ch-q{q}".lower())
    dst = os.path.join(work, "out", slug + ".f32")
    if live:
        # A value set live stays with the chain: each live run starts from the file's value.
        daemon.set_gain(CHAINS[ch][1], SHIPPED_GAIN)
    client = Client(args.client, env, ch, q, raw, dst, dst + ".log", hold=HOLD if live else None)
    RUNNING["client"] = client
    try:
        client.expect("RUNNING")
        if live:
            kind, value = live
            client.expect(f"HOLD {HOLD}")
            capture = CHAINS[ch][1]
            if kind == "set":
                daemon.set_gain(capture, value)
            else:
                client.send("pause")
                client.expect("PAUSED")
                daemon.wait_for("the chain to stop", lambda n: n[capture]["info"]["state"] in ("idle", "suspended"))
                client.send("play")
                client.expect("PLAYING")
            client.send("go")
        stats = client.finish()
    finally:
        client.stop()
        RUNNING["client"] = None
    if int(stats["quantum"]) != q:
        return f"the graph ran at quantum {stats['quantum']}", "", None
    recording = floats(dst)
    ref = reference(ch, file_options if not live else [])
    seg, lead = aligned(recording, ch, len(ref))
    if seg is None:
        return lead, "", None
    note = f"{stats['cycles']} cycles"
    if not live:
        return plain_problem(seg, ref, ch), note, recording
    kind, _ = live
    if kind == "set":
        problem, glide = live_problem(seg, ref, reference(ch, options), ch, HOLD)
        return problem, note + (f", new setting exact {glide} frames after the change" if problem is None else ""), \
            recording
    # pause: the input up to the hold as from the start, then the rest as from a fresh plug-in
    fresh = reference(ch, [], tail=True)
    h = HOLD * ch
    if fresh == ref[h:h + len(fresh)]:
        raise Failure("the render after the hold equals the uninterrupted one: the pause case tests nothing")
    if seg[:h] != ref[:h]:
        return f"before the pause: {plain_problem(seg[:h], ref[:h], ch)}", note, recording
    after = recording[PREROLL * ch + h:PREROLL * ch + h + len(fresh)]
    if after != fresh:
        kept = after == ref[h:h + len(after)]
        return ("the lookahead survived the pause" if kept
                else "after the pause: " + str(plain_problem(after, fresh, ch))), note, recording
    return None, note + ", the lookahead started over after the pause", recording


def feature_problems(path):
    if not os.path.isfile(path):
        return [f"{path} was not written: the chain instantiated no plug-in through lilv"]
    blocks = []
    with open(path) as f:
        for line in f:
            kind, _, rest = line.rstrip("\n").partition(" ")
            if kind == "instantiate":
                blocks.append((rest, set(), {}))
            elif kind == "feature" and blocks:
                blocks[-1][1].add(rest)
            elif kind == "option" and blocks:
                key, _, value = rest.split(" ", 2)
                blocks[-1][2][key] = value
    problems = []
    seen = {b[0].split()[0] for b in blocks}
    for uri in PLUGIN_URIS.values():
        if uri not in seen:
            problems.append(f"{uri} was never instantiated")
    for what, features, options in blocks:
        if features != EXPECTED_FEATURES:
            problems.append(f"{what}: features {sorted(features ^ EXPECTED_FEATURES)} differ from those expected")
        if options != EXPECTED_OPTIONS:
            problems.append(f"{what}: options {options}, expected {EXPECTED_OPTIONS}")
    return problems


if __name__ == "__main__":
    sys.exit(main())
