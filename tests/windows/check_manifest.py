#!/usr/bin/env python3
"""Reads the application manifest back out of a built vostrelix.exe and checks what it declares."""
import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_MANIFEST = 24
# The loader of an exe reads the manifest of this ID only.
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
SETTINGS_2019 = "http://schemas.microsoft.com/SMI/2019/WindowsSettings"

SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}


class Image:
    """The sections of a PE32+ file, enough to read its resource directory by RVA."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            raise ValueError("not a 64-bit (PE32+) image")
        # Data directory 2 is the resource table; PE32+ puts the directories at 112.
        self.resource_rva, self.resource_size = struct.unpack_from("<II", data, optional + 112 + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((rva, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} is in no section")

    def directory(self, at):
        """The (id, target, is_directory) entries of the resource directory at offset `at`."""
        named, numbered = struct.unpack_from("<HH", self.data, at + 12)
        entries = []
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
            entries.append((None if name & 0x80000000 else name, target & 0x7FFFFFFF,
                            bool(target & 0x80000000)))
        return entries

    def resources(self, type_id):
        """{resource id: [data, ...] per language} of one resource type."""
        if self.resource_size == 0:
            return {}
        root = self.offset(self.resource_rva)
        found = {}
        for kind, target, nested in self.directory(root):
            if kind != type_id or not nested:
                continue
            for name, by_name, nested_name in self.directory(root + target):
                if not nested_name:
                    raise ValueError("a resource without a language level")
                for _, leaf, nested_leaf in self.directory(root + by_name):
                    if nested_leaf:
                        raise ValueError("a language level that is not a leaf")
                    rva, size = struct.unpack_from("<II", self.data, root + leaf)
                    start = self.offset(rva)
                    found.setdefault(name, []).append(self.data[start:start + size])
        return found


def check(path):
    with open(path, "rb") as f:
        image = Image(f.read())
    manifests = image.resources(RT_MANIFEST)
    problems = []
    if list(manifests) != [CREATEPROCESS_MANIFEST_RESOURCE_ID] or \
            len(manifests[CREATEPROCESS_MANIFEST_RESOURCE_ID]) != 1:
        return [f"one manifest of ID 1 expected, found IDs {sorted(manifests, key=str)}"]
    text = manifests[CREATEPROCESS_MANIFEST_RESOURCE_ID][0]
    # A manifest that is not well-formed XML stops the program from starting on Windows.
    root = ElementTree.fromstring(text)
    if root.tag != f"{{{ASM_V1}}}assembly" or root.get("manifestVersion") != "1.0":
        problems.append(f"the root is {root.tag} version {root.get('manifestVersion')}")

    levels = [e.get("level") for e in root.iterfind(
        f"{{{ASM_V3}}}trustInfo/{{{ASM_V3}}}security/{{{ASM_V3}}}requestedPrivileges/"
        f"{{{ASM_V3}}}requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        problems.append(f"requestedExecutionLevel {levels}, not asInvoker")

    declared = [e.get("Id") for e in root.iterfind(
        f"{{{COMPATIBILITY}}}compatibility/{{{COMPATIBILITY}}}application/{{{COMPATIBILITY}}}supportedOS")]
    if sorted(declared) != sorted(SUPPORTED_OS):
        missing = [SUPPORTED_OS[i] for i in SUPPORTED_OS if i not in declared]
        problems.append(f"supportedOS {declared}; missing {missing}")

    # Windows reads these settings only inside an asm.v3 application element.
    settings = f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings/"
    for namespace, name, wanted in ((SETTINGS_2016, "longPathAware", "true"),
                                    (SETTINGS_2019, "activeCodePage", "UTF-8")):
        values = [(e.text or "").strip() for e in root.iterfind(f"{settings}{{{namespace}}}{name}")]
        if values != [wanted]:
            problems.append(f"{name} is {values}, not [{wanted!r}]")
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_manifest.py VOSTRELIX.EXE")
    try:
        problems = check(sys.argv[1])
    except (OSError, ValueError, struct.error, ElementTree.ParseError) as e:
        sys.exit(f"{sys.argv[1]}: {e}")
    for p in problems:
        print(f"{sys.argv[1]}: manifest: {p}", file=sys.stderr)
    if problems:
        sys.exit(1)
    print(f"{sys.argv[1]}: manifest of ID 1: asInvoker, Windows 7 to 11, longPathAware, UTF-8")


if __name__ == "__main__":
    main()
