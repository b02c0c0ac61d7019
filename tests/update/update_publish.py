#!/usr/bin/python3
"""Publisher of update manifests (UPD1) and bundles (CVLU) for the updater tests.

Written from the file formats alone with struct, xxhash and PyNaCl: the digest is XXH3-128 with
the updater's seed (low 64 bits, then high, little-endian), the signature Ed25519ph over the
whole bundle. Options make the malformed files of the tests.

  keygen PREFIX                      PREFIX.sk (seed, hex) and PREFIX.pk (public key, hex)
  bundle OUT [--count N] [--magic M] [--version V] ENTRY...
      ENTRY: path=@file | path=text | path#size (declares size, writes no contents)
  bundle-dir OUT FOLDER              every file below FOLDER, sorted, paths relative to it
  manifest OUT --key SK --bundle FILE [options]   (see parse_manifest_args)
"""
import argparse
import os
import struct
import sys

import nacl.bindings as sodium
import nacl.signing
import xxhash

DIGEST_SEED = 0x4F524C4554555044


def crc32c(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
    return crc ^ 0xFFFFFFFF


def digest_of(data):
    h = xxhash.xxh3_128_intdigest(data, seed=DIGEST_SEED)
    return struct.pack("<QQ", h & 0xFFFFFFFFFFFFFFFF, h >> 64)


def keygen(prefix):
    key = nacl.signing.SigningKey.generate()
    with open(prefix + ".sk", "w") as f:
        f.write(bytes(key).hex() + "\n")
    with open(prefix + ".pk", "w") as f:
        f.write(key.verify_key.encode().hex() + "\n")


def load_signing_key(path):
    seed = bytes.fromhex(open(path).read().strip())
    return nacl.signing.SigningKey(seed)


def sign_ph(key, data):
    state = sodium.crypto_sign_ed25519ph_state()
    for i in range(0, len(data), 65536):
        sodium.crypto_sign_ed25519ph_update(state, data[i:i + 65536])
    # The secret key in libsodium's layout: seed followed by the public key.
    return sodium.crypto_sign_ed25519ph_final_create(state, bytes(key) + key.verify_key.encode())


def bundle(out, entries, count=None, magic=b"CVLU", version=1):
    body = b""
    for path, contents, declared in entries:
        p = path.encode()
        size = declared if declared is not None else len(contents)
        body += struct.pack("<H", len(p)) + p + struct.pack("<Q", size) + contents
    n = len(entries) if count is None else count
    with open(out, "wb") as f:
        f.write(magic + struct.pack("<II", version, n) + body)


def parse_entry(text):
    if "#" in text and "=" not in text:
        path, size = text.split("#", 1)
        return path, b"", int(size)
    path, value = text.split("=", 1)
    if value.startswith("@"):
        return path, open(value[1:], "rb").read(), None
    return path, value.encode(), None


def record(tag, value):
    return struct.pack("<IIQ", tag, 0, len(value)) + value


def manifest(args):
    data = open(args.bundle, "rb").read()
    key = load_signing_key(args.key)
    digest = digest_of(data) if args.digest is None else bytes.fromhex(args.digest)
    if args.sign_digest:
        # A plain Ed25519 signature over the 16 digest bytes, which the updater must refuse.
        signature = key.sign(digest).signature
    else:
        signature = sign_ph(key, data)
    if args.flip_signature:
        signature = bytes([signature[0] ^ 1]) + signature[1:]
    size = len(data) if args.size is None else args.size
    packages = []
    for item in args.package:
        name, rest = item.split(":", 1)
        source, path = rest.rsplit(":", 1)
        packages.append((name.encode(), source.encode(), digest_of(open(path, "rb").read())))
    places = [
        (1, args.product.encode()),
        (2, args.track.encode()),
        (3, args.version.encode()),
        (4, struct.pack("<Q", 7)),
        (5, args.address.encode()),
        (6, struct.pack("<Q", size)),
        (7, digest),
        (8, signature),
        (9, b"notes"),
        (10, struct.pack("<I", len(packages) + len(args.raw_package))),
    ]
    for name, source, d in packages:
        places.append((11, struct.pack("<H", len(name)) + name + struct.pack("<H", len(source)) + source + d))
    for raw in args.raw_package:
        places.append((11, bytes.fromhex(raw)))
    for item in args.retag:
        place, tag = (int(x) for x in item.split(":"))
        places[place - 1] = (tag, places[place - 1][1])
    for item in args.resize:
        place, new_size = (int(x) for x in item.split(":"))
        value = places[place - 1][1]
        places[place - 1] = (places[place - 1][0], (value + b"\0" * new_size)[:new_size])
    records = b"".join(record(t, v) for t, v in places)
    count = len(places) if args.count is None else args.count
    payload = struct.pack("<II", count, 0) + records
    crc = crc32c(payload)
    if args.bad_crc:
        crc ^= 0x1
    header = struct.pack("<IIIIQII", 0x445055, 1, args.flags, 32, len(payload) + args.payload_delta, crc, 0)
    with open(args.out, "wb") as f:
        f.write(header + payload + b"\xAA" * args.spare)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    command, rest = sys.argv[1], sys.argv[2:]
    if command == "keygen":
        keygen(rest[0])
    elif command == "bundle":
        p = argparse.ArgumentParser()
        p.add_argument("out")
        p.add_argument("--count", type=int)
        p.add_argument("--magic", default="CVLU")
        p.add_argument("--version", type=int, default=1)
        p.add_argument("entries", nargs="*")
        a = p.parse_intermixed_args(rest)
        bundle(a.out, [parse_entry(e) for e in a.entries], a.count, a.magic.encode(), a.version)
    elif command == "bundle-dir":
        out, folder = rest
        entries = []
        for root, _, files in os.walk(folder):
            for name in files:
                full = os.path.join(root, name)
                entries.append((os.path.relpath(full, folder), open(full, "rb").read(), None))
        bundle(out, sorted(entries))
    elif command == "manifest":
        p = argparse.ArgumentParser()
        p.add_argument("out")
        p.add_argument("--key", required=True)
        p.add_argument("--bundle", required=True)
        p.add_argument("--product", default="orlet")
        p.add_argument("--track", default="stable")
        p.add_argument("--version", default="0.1.7")
        p.add_argument("--address", default="")
        p.add_argument("--size", type=int)
        p.add_argument("--digest")
        p.add_argument("--sign-digest", action="store_true")
        p.add_argument("--flip-signature", action="store_true")
        p.add_argument("--package", action="append", default=[], help="name:source:file")
        p.add_argument("--raw-package", action="append", default=[], help="hex of a package value")
        p.add_argument("--retag", action="append", default=[], help="place:tag")
        p.add_argument("--resize", action="append", default=[], help="place:size")
        p.add_argument("--count", type=int)
        p.add_argument("--flags", type=int, default=1)
        p.add_argument("--bad-crc", action="store_true")
        p.add_argument("--payload-delta", type=int, default=0)
        p.add_argument("--spare", type=int, default=0)
        manifest(p.parse_args(rest))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
