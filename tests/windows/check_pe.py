#!/usr/bin/env python3
"""Checks on the Windows files, read from their PE headers (python3-pefile).

  check_pe.py imports FILE...   each file imports Windows system DLLs only
                                (no MinGW runtime, no codec DLL) and exports
                                its format's entry points
  check_pe.py version VST3 CLAP SETUP
                                the VST3 and the installer carry the
                                identity's version resource; the CLAP none
  check_pe.py release SYMBOLS FILE...
                                each file is stripped (no symbol table, no
                                debug sections), names its debug file in
                                SYMBOLS by checksum, and carries no time stamp
"""
import os
import sys
import zlib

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


INSTALLER_STRINGS = {
    "CompanyName": "Tovrik",
    "ProductName": "Quenvale",
    "FileVersion": "1.0.0",
    "ProductVersion": "1.0.0",
}


def check_version(vst3, clap, setup):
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
    info = version_info(pefile.PE(setup))
    if info is None:
        return failures + [f"{setup}: no version resource"]
    print(f"{os.path.basename(setup)}: {info[0]}, fixed file version {info[1]}")
    for key, want in INSTALLER_STRINGS.items():
        if info[0].get(key) != want:
            failures.append(f"{setup}: {key} is {info[0].get(key)!r}, expected {want!r}")
    if info[1] != FIXED_FILE_VERSION:
        failures.append(f"{setup}: fixed file version {info[1]}, expected {FIXED_FILE_VERSION}")
    return failures


def section_names(pe):
    """The sections' names; a name longer than eight characters is "/N" in the
    header, N its offset in the COFF string table after the symbols."""
    strings = pe.FILE_HEADER.PointerToSymbolTable + pe.FILE_HEADER.NumberOfSymbols * 18
    names = []
    for section in pe.sections:
        name = section.Name.rstrip(b"\0").decode(errors="replace")
        if name.startswith("/") and name[1:].isdigit() and pe.FILE_HEADER.PointerToSymbolTable:
            at = strings + int(name[1:])
            name = pe.__data__[at:at + 256].split(b"\0", 1)[0].decode(errors="replace")
        names.append(name)
    return names


def gnu_debuglink(pe):
    """(file name, CRC-32) from the .gnu_debuglink section, or None."""
    for section, name in zip(pe.sections, section_names(pe)):
        if name == ".gnu_debuglink":
            data = section.get_data()
            name = data.split(b"\0", 1)[0]
            crc_at = (len(name) + 1 + 3) // 4 * 4
            return name.decode(), int.from_bytes(data[crc_at:crc_at + 4], "little")
    return None


def check_release(symbols, paths):
    failures = []
    for path in paths:
        pe = pefile.PE(path)
        header = pe.FILE_HEADER
        names = section_names(pe)
        print(f"{os.path.basename(path)}: {os.path.getsize(path)} bytes, sections {', '.join(names)}")
        if header.NumberOfSymbols:
            failures.append(f"{path}: carries a symbol table ({header.NumberOfSymbols} symbols)")
        debug = [n for n in names if n.startswith(".debug")]
        if debug:
            failures.append(f"{path}: debug sections {', '.join(debug)}")
        stamps = {"PE header": header.TimeDateStamp}
        if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
            stamps["export directory"] = pe.DIRECTORY_ENTRY_EXPORT.struct.TimeDateStamp
        if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
            stamps["resource directory"] = pe.DIRECTORY_ENTRY_RESOURCE.struct.TimeDateStamp
        for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
            stamps["debug directory"] = entry.struct.TimeDateStamp
        for where, stamp in stamps.items():
            if stamp:
                failures.append(f"{path}: time stamp {stamp:#x} in the {where}")
        link = gnu_debuglink(pe)
        if link is None:
            failures.append(f"{path}: names no debug file (.gnu_debuglink)")
            continue
        name, crc = link
        debug_file = os.path.join(symbols, name)
        if not os.path.isfile(debug_file):
            failures.append(f"{path}: its debug file {debug_file} is missing")
            continue
        with open(debug_file, "rb") as f:
            actual = zlib.crc32(f.read())
        if actual != crc:
            failures.append(f"{path}: {name} has checksum {actual:#010x}, the file expects {crc:#010x}")
    return failures


def main(argv):
    modes = {
        "imports": lambda args: check_imports(args),
        "version": lambda args: check_version(*args[:3]),
        "release": lambda args: check_release(args[0], args[1:]),
    }
    if len(argv) < 3 or argv[1] not in modes:
        print(__doc__, file=sys.stderr)
        return 2
    failures = modes[argv[1]](argv[2:])
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
