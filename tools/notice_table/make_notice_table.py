#!/usr/bin/env python3
"""Writes the program's notice table: one entry per Debian source package that provides a
library the program links or a file it embeds, with that package's copyright file as text.

usage: make_notice_table.py OUT.cpp --libs FILE... --assets FILE...

Libraries are resolved to the file the dynamic linker loads (a development symlink leads to
it), that file to its installed package (dpkg -S), and the package to its source package, which
names the entry. Several binary packages of one source (libxcb and its extensions) share an
entry. The text is /usr/share/doc/<package>/copyright of the first package of the source.
"""
import os
import subprocess
import sys


def owning_package(path):
    candidates = [path]
    # On a merged-/usr system dpkg may know the file under /lib rather than /usr/lib.
    if path.startswith("/usr/lib/"):
        candidates.append(path[len("/usr"):])
    elif path.startswith("/lib/"):
        candidates.append("/usr" + path)
    for candidate in candidates:
        run = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        if run.returncode == 0 and run.stdout:
            return run.stdout.split(":", 1)[0].strip()
    sys.exit("make_notice_table: no package owns " + path)


def source_package(package):
    run = subprocess.run(["dpkg-query", "-W", "-f=${source:Package}", package], capture_output=True, text=True)
    if run.returncode != 0 or not run.stdout.strip():
        sys.exit("make_notice_table: no source package for " + package)
    return run.stdout.strip()


def soname(path):
    run = subprocess.run(["readelf", "-d", path], capture_output=True, text=True)
    for line in run.stdout.splitlines():
        if "(SONAME)" in line and "[" in line:
            return line.split("[", 1)[1].split("]", 1)[0]
    return os.path.basename(path)


def c_bytes(data):
    rows = []
    for i in range(0, len(data), 20):
        rows.append("  " + ",".join("0x%02x" % b for b in data[i:i + 20]) + ",")
    return "\n".join(rows)


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    args = sys.argv[1:]
    if len(args) < 1:
        sys.exit(__doc__)
    out = args[0]
    libs, assets, mode = [], [], None
    for a in args[1:]:
        if a == "--libs":
            mode = libs
        elif a == "--assets":
            mode = assets
        elif mode is not None and a:
            mode.append(a)

    entries = {}  # source package -> {"package", "files"}
    order = []
    items = [(p, True) for p in libs] + [(p, False) for p in assets]
    for path, is_lib in items:
        real = os.path.realpath(path)
        package = owning_package(real)
        source = source_package(package)
        name = soname(real) if is_lib and ".so" in os.path.basename(real) else os.path.basename(real)
        if source not in entries:
            entries[source] = {"package": package, "files": []}
            order.append(source)
        if name not in entries[source]["files"]:
            entries[source]["files"].append(name)

    lines = ["// Made by tools/notice_table/make_notice_table.py at build time; do not edit.",
             '#include "apps/orlet/chrome/notices.h"', ""]
    for i, source in enumerate(order):
        path = "/usr/share/doc/%s/copyright" % entries[source]["package"]
        with open(path, "rb") as f:
            data = f.read()
        if not data:
            sys.exit("make_notice_table: empty " + path)
        lines.append("static const u8 notice_text_%d[] = {\n%s\n};" % (i, c_bytes(data)))
    lines.append("")
    lines.append("const NoticeEntry app_notice_table[] = {")
    for i, source in enumerate(order):
        lines.append("  {Str8Lit(%s), {(u8 *)notice_text_%d, sizeof(notice_text_%d)}}," % (c_string(source), i, i))
    lines.append("};")
    lines.append("const AppNoticeSource app_notice_sources[] = {")
    for source in order:
        e = entries[source]
        lines.append("  {Str8Lit(%s), Str8Lit(%s)}," % (c_string(e["package"]), c_string(" ".join(e["files"]))))
    lines.append("};")
    lines.append("const u64 app_notice_count = %d;" % len(order))
    text = "\n".join(lines) + "\n"
    old = None
    if os.path.exists(out):
        with open(out) as f:
            old = f.read()
    if old != text:
        with open(out, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
