#!/usr/bin/env python3
"""Checks the 32-bit Windows build as its users get it, from the files alone.

The host program: an i386 windowed (GUI subsystem) program that imports
system DLLs only (no MinGW runtime DLLs), exports every cJSON function under
its library name (and keeps the decorated stdcall name beside it), and
carries the application manifest, icon 101 and a version resource. Every
example and test plugin: an i386 DLL whose exports are undecorated (no
"@N", no leading underscore), whose entry names are GBK text, and which
imports system DLLs only.

    pe_check.py BUILD_DIR      (build/win32)

Prints one line per check and ends with "pe-check: N passed, N failed".
"""
import glob
import os
import struct
import sys

SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "gdiplus.dll",
    "kernel32.dll", "msvcrt.dll", "shell32.dll", "user32.dll", "wininet.dll", "ws2_32.dll",
    "msimg32.dll", "uxtheme.dll", "ole32.dll", "oleaut32.dll", "shlwapi.dll", "version.dll",
    "crypt32.dll", "winmm.dll", "ntdll.dll", "imm32.dll",
}
RT_VERSION, RT_GROUP_ICON, RT_MANIFEST = 16, 14, 24
GUI = 2


class Pe:
    """The parts of a PE file the checks need."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, nsections = struct.unpack_from("<HH", d, pe + 4)
        opt_size = struct.unpack_from("<H", d, pe + 20)[0]
        opt = pe + 24
        magic = struct.unpack_from("<H", d, opt)[0]
        self.subsystem = struct.unpack_from("<H", d, opt + 68)[0]
        dirs = opt + (96 if magic == 0x10B else 112)
        count = struct.unpack_from("<I", d, dirs - 4)[0]
        self.dirs = [struct.unpack_from("<II", d, dirs + 8 * i) for i in range(min(count, 16))]
        self.sections = []
        table = opt + opt_size
        for i in range(nsections):
            vsize, va, rsize, raw = struct.unpack_from("<IIII", d, table + 40 * i + 8)
            self.sections.append((va, max(vsize, rsize), raw))

    def off(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return rva - va + raw
        raise ValueError("address 0x%x is in no section" % rva)

    def cstr(self, rva):
        o = self.off(rva)
        return self.data[o:self.data.index(b"\0", o)]

    def exports(self):
        rva, size = self.dirs[0]
        if not rva:
            return []
        o = self.off(rva)
        n, names = struct.unpack_from("<II", self.data, o + 24)[0], struct.unpack_from("<I", self.data, o + 32)[0]
        return [self.cstr(struct.unpack_from("<I", self.data, self.off(names) + 4 * i)[0]) for i in range(n)]

    def imports(self):
        rva, _ = self.dirs[1]
        out = []
        if not rva:
            return out
        o = self.off(rva)
        while True:
            name = struct.unpack_from("<I", self.data, o + 12)[0]
            if not name:
                return out
            out.append(self.cstr(name).decode("ascii", "replace"))
            o += 20

    def resources(self):
        """{type id: [name ids]} of the resource directory's first two levels."""
        rva, _ = self.dirs[2] if len(self.dirs) > 2 else (0, 0)
        if not rva:
            return {}
        base = self.off(rva)

        def entries(o):
            named, ids = struct.unpack_from("<HH", self.data, o + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, o + 16 + 8 * i)
                yield name, target

        out = {}
        for type_id, target in entries(base):
            if type_id & 0x80000000 or not target & 0x80000000:
                continue
            out[type_id] = [n for n, _ in entries(base + (target & 0x7FFFFFFF)) if not n & 0x80000000]
        return out


class Report:
    def __init__(self):
        self.passed = self.failed = 0

    def check(self, ok, what):
        print("pe-check: %s %s" % ("ok  " if ok else "FAIL", what))
        if ok:
            self.passed += 1
        else:
            self.failed += 1


def foreign_imports(pe):
    return [d for d in pe.imports() if d.lower() not in SYSTEM_DLLS]


def check_host(r, path):
    pe = Pe(path)
    r.check(pe.machine == 0x14C, "host is an i386 program")
    r.check(pe.subsystem == GUI, "host is a windowed (GUI subsystem) program")
    foreign = foreign_imports(pe)
    r.check(not foreign, "host imports system DLLs only" + (": not " + ", ".join(foreign) if foreign else ""))
    names = {n.decode("ascii", "replace") for n in pe.exports()}
    cjson = {n.split("@")[0] for n in names if n.startswith("cJSON_")}
    r.check({"cJSON_Parse", "cJSON_Delete", "cJSON_Print", "cJSON_GetObjectItem"} <= names,
            "host exports cJSON_Parse, cJSON_Delete, cJSON_Print, cJSON_GetObjectItem undecorated")
    missing = sorted(c for c in cjson if c not in names)
    r.check(not missing, "every cJSON export also has its library name" + (": " + ", ".join(missing) if missing else ""))
    res = pe.resources()
    r.check(1 in res.get(RT_MANIFEST, []), "host carries its application manifest")
    r.check(101 in res.get(RT_GROUP_ICON, []), "host carries icon 101")
    r.check(RT_VERSION in res, "host carries a version resource")


def check_plugin(r, path):
    pe = Pe(path)
    name = os.path.basename(path)
    names = pe.exports()
    decorated = [n for n in names if b"@" in n or n.startswith(b"_") and not n.startswith(b"_App")
                 and not n.startswith(b"_On") and not n.startswith(b"_Control")]
    gbk = []
    for n in names:
        try:
            n.decode("gbk")
        except UnicodeDecodeError:
            gbk.append(n)
    chinese = [n for n in names if any(b >= 0x80 for b in n)]
    foreign = foreign_imports(pe)
    ok = pe.machine == 0x14C and names and not decorated and not gbk and not foreign
    detail = []
    if decorated:
        detail.append("decorated: " + ", ".join(n.decode("latin-1") for n in decorated))
    if gbk:
        detail.append("not GBK: %d names" % len(gbk))
    if foreign:
        detail.append("imports " + ", ".join(foreign))
    if not names:
        detail.append("no exports")
    r.check(ok, "plugin %s: %d exports undecorated%s%s" % (
        name, len(names), ", GBK names " + " ".join(n.decode("gbk") for n in chinese) if chinese else "",
        " (" + "; ".join(detail) + ")" if detail else ""))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/win32"
    r = Report()
    host = os.path.join(build, "src", "tolvex.exe")
    if not os.path.exists(host):
        r.check(False, "no host program at " + host)
    else:
        check_host(r, host)
    plugins = sorted(glob.glob(os.path.join(build, "examples", "*.dll")) +
                     glob.glob(os.path.join(build, "tests", "plugins", "*.dll")))
    r.check(bool(plugins), "%d plugins found" % len(plugins))
    for p in plugins:
        check_plugin(r, p)
    print("pe-check: %d passed, %d failed" % (r.passed, r.failed))
    return 1 if r.failed else 0


if __name__ == "__main__":
    sys.exit(main())
