#!/usr/bin/env python3
"""compare_wav.py REFERENCE CANDIDATE [LABEL]

Exit 0 when the two WAV files hold bit-identical audio (same format, same
sample data); otherwise prints the first differing frame and both values.
"""
import struct
import sys


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit(f"{path}: not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", body)
            if tag == 0xFFFE:   # extensible: the real tag leads the sub-format GUID
                tag = struct.unpack_from("<H", body, 24)[0]
            fmt = (tag, channels, rate, bits)
        elif cid == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise SystemExit(f"{path}: no fmt or data chunk")
    return fmt, samples


def value(fmt, samples, index):
    tag, _, _, bits = fmt
    width = bits // 8
    raw = samples[index * width:(index + 1) * width]
    if tag == 3 and bits == 32:
        return struct.unpack("<f", raw)[0]
    return int.from_bytes(raw, "little", signed=True)


def main(argv):
    ref_path, cand_path = argv[1], argv[2]
    label = argv[3] if len(argv) > 3 else cand_path
    ref_fmt, ref = read_wav(ref_path)
    cand_fmt, cand = read_wav(cand_path)
    if ref_fmt != cand_fmt:
        print(f"FAIL {label}: format {cand_fmt} differs from the reference's {ref_fmt}")
        return 1
    width, channels = ref_fmt[3] // 8, ref_fmt[1]
    if ref == cand:
        print(f"{label}: bit-identical ({len(ref) // (width * channels)} frames, format {ref_fmt})")
        return 0
    if len(ref) != len(cand):
        print(f"FAIL {label}: {len(cand) // (width * channels)} frames, reference {len(ref) // (width * channels)}")
    first = next((i for i in range(0, min(len(ref), len(cand)), width) if ref[i:i + width] != cand[i:i + width]), None)
    if first is not None:
        index = first // width
        differing = sum(1 for i in range(0, min(len(ref), len(cand)), width) if ref[i:i + width] != cand[i:i + width])
        print(f"FAIL {label}: first difference at frame {index // channels}, channel {index % channels}: "
              f"reference {value(ref_fmt, ref, index)!r}, got {value(cand_fmt, cand, index)!r}; "
              f"{differing} of {len(ref) // width} samples differ")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
