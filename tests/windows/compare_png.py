#!/usr/bin/env python3
"""compare_png.py REFERENCE CANDIDATE TOLERANCE [LABEL]

Exit 0 when both pictures have the same size and every pixel of CANDIDATE is
within TOLERANCE of REFERENCE in each of red, green, blue and alpha (the
largest per-channel difference, as the editor tests measure colours).
"""
import sys

from PIL import Image, ImageChops


def main(argv):
    ref_path, cand_path, tolerance = argv[1], argv[2], int(argv[3])
    label = argv[4] if len(argv) > 4 else cand_path
    ref = Image.open(ref_path).convert("RGBA")
    cand = Image.open(cand_path).convert("RGBA")
    if ref.size != cand.size:
        print(f"FAIL {label}: {cand.size[0]} x {cand.size[1]}, reference {ref.size[0]} x {ref.size[1]}")
        return 1
    diff = ImageChops.difference(ref, cand)
    worst = max(high for _, high in diff.getextrema())
    pixels = diff.getdata()
    over = [i for i, p in enumerate(pixels) if max(p) > tolerance]
    width = ref.size[0]
    if over:
        x, y = over[0] % width, over[0] // width
        print(f"FAIL {label}: {len(over)} of {len(pixels)} pixels differ by more than {tolerance} "
              f"(largest difference {worst}); first at ({x}, {y}): reference {ref.getpixel((x, y))}, "
              f"got {cand.getpixel((x, y))}")
        return 1
    print(f"{label}: {width} x {ref.size[1]}, every pixel within {tolerance} (largest difference {worst})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
