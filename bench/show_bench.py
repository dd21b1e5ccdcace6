#!/usr/bin/env python3
"""Times "installer -r <root> --show" on generated package databases.

Two kinds of database: metadata-only (version, deps, provides, files, state files) and
image-backed (a stored package image per package, with a 64 KiB payload the loader passes
over). For each size the best of several runs is reported, with the time per package, so
that linear growth shows as a flat per-package time.

usage: show_bench.py <installer> [sizes...]
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

MAGIC = 0xBAD0F11E
VERSION = (7 << 24) | (16 << 16) | (ord("f") << 8) | 3


def part(kind, data):
    return struct.pack("<HI", kind, len(data)) + data


def ref_list(refs):
    out = struct.pack("<H", len(refs))
    for name, lo, hi, tag in refs:
        out += name.encode().ljust(16, b"\0")[:16] + struct.pack("<IIIi", lo, 0, hi, tag)
    return out


def image(name, deps):
    header = name.encode().ljust(16, b"\0")[:16] + struct.pack("<II8sI", VERSION, 1700000000, b"", 0)
    parts = (part(1, header) + part(23, b"generated package " + name.encode()) + part(3, ref_list(deps))
             + part(19, ref_list([(name + "-api", VERSION, 0, 1)])) + part(21, bytes(65536))
             + part(4, bytes(512)) + part(9, bytes(68)))
    return struct.pack("<II", MAGIC, len(parts)) + parts


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def generate(root, count, with_images):
    pdb = os.path.join(root, "flash/var/pdb")
    os.makedirs(pdb)
    os.makedirs(os.path.join(root, "ram"))
    for i in range(count):
        name = "pkg%05d" % i
        directory = os.path.join(pdb, name)
        deps = [("pkg%05d" % (i - 1), VERSION, 0, 0)] if i else []
        if with_images:
            write(os.path.join(directory, "image"), image(name, deps))
        else:
            write(os.path.join(directory, "version"), "%d 1700000000\n" % VERSION)
            write(os.path.join(directory, "deps"), "".join("%s %d %d\n" % (d[0], d[1], d[2]) for d in deps))
            write(os.path.join(directory, "provides"), "%s-api %d 0 1\n" % (name, VERSION))
        write(os.path.join(directory, "files"), "".join("flash/%s/file%d\n" % (name, k) for k in range(10)))
        if i % 7 == 0:
            write(os.path.join(directory, "disabled"), "user\n")
        if i % 11 == 0:
            write(os.path.join(root, "ram/pdb", name, "schedule"), "enable\n")


def best_time(installer, root, runs):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        result = subprocess.run([installer, "-r", root, "--show"], stdout=subprocess.PIPE, check=True)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, result.stdout.count(b"\n") - 2


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    installer = os.path.abspath(sys.argv[1])
    sizes = [int(s) for s in sys.argv[2:]] or [250, 500, 1000, 2000]
    print("%-14s %8s %10s %14s" % ("database", "packages", "best ms", "us per package"))
    for with_images in (False, True):
        for count in sizes:
            root = tempfile.mkdtemp(prefix="showbench")
            try:
                generate(root, count, with_images)
                seconds, rows = best_time(installer, root, 7)
                if rows != count:
                    sys.exit("listed %d rows for %d packages" % (rows, count))
                print("%-14s %8d %10.2f %14.1f" % ("image-backed" if with_images else "metadata-only", count,
                                                    seconds * 1e3, seconds * 1e6 / count))
            finally:
                shutil.rmtree(root)


if __name__ == "__main__":
    main()
