#!/usr/bin/env python3
"""The Ardour test's verdict on one export, on made-up exports: a shift passes only when the control
plug-in beside ours moved by exactly the same amount, a pure delay; anything else of ours fails.

Runs without Ardour, so the rule that decides whether a moved export is ours is checked everywhere.
"""

import array
import os
import random
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ardour_sessions  # noqa: E402

FRAMES = 16000


def write_wav(path, channels, samples, pcm16=False):
    if pcm16:
        data = struct.pack(f"<{len(samples)}h", *(round(v * 32768) for v in samples))
        fmt = struct.pack("<HHIIHH", 1, channels, 48000, 48000 * 2 * channels, 2 * channels, 16)
    else:
        data = array.array("f", samples).tobytes()
        fmt = struct.pack("<HHIIHH", 3, channels, 48000, 48000 * 4 * channels, 4 * channels, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def delayed(stereo, frames):
    """The stereo signal later by frames (zeros in front), or earlier for a negative count."""
    if frames >= 0:
        return [0.0] * (2 * frames) + stereo[:len(stereo) - 2 * frames]
    return stereo[-2 * frames:] + [0.0] * (-2 * frames)


def interleave(ours, control):
    out = []
    for i in range(0, len(ours), 2):
        out += ours[i:i + 2] + control[i:i + 2]
    return out


def main():
    rng = random.Random(29)
    # Multiples of 1/32768 so that the 16-bit dry file holds them exactly.
    dry = [rng.randint(-20000, 20000) / 32768 for _ in range(2 * FRAMES)]
    ref = [v * 0.5 for v in dry]  # stands for quenvale-render's output
    louder = [v * 0.75 for v in dry]

    # name, our channels, control's channels (None: no control track), passes, note expected
    cases = [
        ("both exact", ref, dry, True, False),
        ("both moved by 16", delayed(ref, 16), delayed(dry, 16), True, True),
        ("both moved by -16", delayed(ref, -16), delayed(dry, -16), True, True),
        ("only ours moved", delayed(ref, 16), dry, False, False),
        ("ours and the control moved apart", delayed(ref, 16), delayed(dry, 32), False, False),
        ("ours moved and changed, control moved", delayed(louder, 16), delayed(dry, 16), False, False),
        ("ours exact, control moved", ref, delayed(dry, 16), True, True),
        ("ours moved, no control", delayed(ref, 16), None, False, False),
        ("ours exact, no control", ref, None, True, False),
    ]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        dry_path, ref_path = os.path.join(tmp, "dry.wav"), os.path.join(tmp, "ref.wav")
        write_wav(dry_path, 2, dry, pcm16=True)
        write_wav(ref_path, 2, ref)
        for name, ours, control, passes, noted in cases:
            export = os.path.join(tmp, "export.wav")
            if control is None:
                write_wav(export, 2, ours)
            else:
                write_wav(export, 4, interleave(ours, control))
            problem, note = ardour_sessions.judge(export, ref_path, dry_path,
                                                  ardour_sessions.CONTROL_NAME if control else "")
            ok = (problem is None) == passes and (note is not None) == noted
            failures += not ok
            print(f"{'ok  ' if ok else 'FAIL'} {name}: problem={problem!r} note={note!r}")
    print(f"{len(cases) - failures}/{len(cases)} verdicts as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
