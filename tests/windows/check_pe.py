#!/usr/bin/env python3
"""Checks on the Windows files, read from their PE headers (python3-pefile).

  check_pe.py imports FILE...   each file imports Windows system DLLs only
                                (no MinGW runtime, no codec DLL) and exports
                                its format's entry points
  check_pe.py version VST3 CLAP the VST3 carries the identity's version
                                resource; the CLAP carries none
"""
import os
import sys

import pefile

# A DLL counts as a system DLL when Wine provides it as a Windows DLL of its own.
WINE_DLLS = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"

EXPORTS = {
    ".vst3": {"GetPluginFactory", "InitDll", "ExitDll"},
    ".clap": {"clap_entry"},
    ".exe": set(),
}

VERSION_STRINGS = {
    "CompanyName": "Tovrik",
    "FileDescription": "Quenvale",
    "ProductName": "Quenvale",
    "FileVersion": "1.0.0",
    "ProductVersion": "1.0.0",
}
FIXED_FILE_VERSION = (1, 0, 0, 0)
FIXED_PRODUCT_VERSION = (0, 0, 0, 0)


def system_dlls():
    return {name.lower() for name in os.listdir(WINE_DLLS) if name.lower().endswith(".dll")}


def check_imports(paths):
    known = system_dlls()
    failures = []
    for path in paths:
        pe = pefile.PE(path)
        imports = sorted(entry.dll.decode() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
        foreign = [dll for dll in imports if dll.lower() not in known]
        print(f"{os.path.basename(path)} imports: {', '.join(imports)}")
        if not imports:
            failures.append(f"{path}: no import table")
        if foreign:
            failures.append(f"{path}: imports DLLs that are not part of Windows: {', '.join(foreign)}")
        exports = set()
        if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
            exports = {sym.name.decode() for sym in pe.DIRECTORY_ENTRY_EXPORT.symbols if sym.name}
        missing = EXPORTS[os.path.splitext(path)[1]] - exports
        if missing:
            failures.append(f"{path}: does not export {', '.join(sorted(missing))}")
    return failures


def version_info(pe):
    """(string table dict, fixed file version, fixed product version) or None."""
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        return None
    fixed = pe.VS_FIXEDFILEINFO[0]
    split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return (strings,
            split(fixed.FileVersionMS, fixed.FileVersionLS),
            split(fixed.ProductVersionMS, fixed.ProductVersionLS))


def check_version(vst3, clap):
    failures = []
    pe = pefile.PE(vst3)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    info = version_info(pe)
    if info is None:
        return [f"{vst3}: no version resource"]
    strings, file_version, product_version = info
    print(f"{os.path.basename(vst3)}: {strings}, fixed file version {file_version}, fixed product version {product_version}")
    for key, want in VERSION_STRINGS.items():
        if strings.get(key) != want:
            failures.append(f"{vst3}: {key} is {strings.get(key)!r}, expected {want!r}")
    if not strings.get("LegalCopyright"):
        failures.append(f"{vst3}: no LegalCopyright")
    if file_version != FIXED_FILE_VERSION:
        failures.append(f"{vst3}: fixed file version {file_version}, expected {FIXED_FILE_VERSION}")
    if product_version != FIXED_PRODUCT_VERSION:
        failures.append(f"{vst3}: fixed product version {product_version}, expected {FIXED_PRODUCT_VERSION}")
    pe = pefile.PE(clap)
    if version_info(pe) is not None:
        failures.append(f"{clap}: carries a version resource")
    return failures


def main(argv):
    if len(argv) < 3 or argv[1] not in ("imports", "version"):
        print(__doc__, file=sys.stderr)
        return 2
    failures = check_imports(argv[2:]) if argv[1] == "imports" else check_version(*argv[2:4])
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
