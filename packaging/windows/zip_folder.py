#!/usr/bin/env python3
"""zip_folder.py ARCHIVE FOLDER: FOLDER's files in a zip archive whose bytes
depend on their names and contents alone (sorted entries, one time stamp from
SOURCE_DATE_EPOCH, fixed modes), so that two runs give the same archive."""
import os
import sys
import time
import zipfile


def main(archive, folder):
    stamp = time.gmtime(max(int(os.environ.get("SOURCE_DATE_EPOCH", "315532800")), 315532800))[:6]
    names = sorted(
        os.path.relpath(os.path.join(dirpath, name), folder)
        for dirpath, _, files in os.walk(folder)
        for name in files)
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as out:
        for name in names:
            entry = zipfile.ZipInfo(name.replace(os.sep, "/"), stamp)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = 0o644 << 16
            entry.create_system = 0  # as a Windows tool writes it: no Unix owner or mode
            with open(os.path.join(folder, name), "rb") as f:
                out.writestr(entry, f.read(), compresslevel=9)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
