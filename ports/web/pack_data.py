"""pack_data — the data folder as one file for the web page, so that it comes in one request.

    ports/web/pack_data.py FOLDER OUT

The format: a line "VALMORO-DATA 2", then one line "SIZE CRC NAME" per file (CRC its CRC-32 in
eight lowercase hex digits, NAME relative to the folder, with "/"), an empty line, then the files'
bytes one after the other in that order: a pack cut short or damaged on its way shows as one.
Files are taken in sorted order and nothing else goes in, so the same folder packs to the same
bytes everywhere.
"""

import os
import sys
import zlib

MAGIC = b"VALMORO-DATA 2\n"


def pack(files):
    """files: (name, bytes) pairs, in the order they go in."""
    head = MAGIC + b"".join(f"{len(data)} {zlib.crc32(data):08x} {name}\n".encode()
                            for name, data in files) + b"\n"
    return head + b"".join(data for _, data in files)


def unpack(blob):
    """The (name, bytes) pairs of a pack, in order."""
    if not blob.startswith(MAGIC):
        raise ValueError("not a data pack")
    end = blob.index(b"\n\n", len(MAGIC) - 1) + 2
    files, at = [], end
    for line in blob[len(MAGIC):end - 2].decode().splitlines():
        size, crc, name = line.split(" ", 2)
        data = blob[at:at + int(size)]
        if len(data) != int(size) or zlib.crc32(data) != int(crc, 16):
            raise ValueError(f"{name} is damaged in the pack")
        files.append((name, data))
        at += int(size)
    return files


def folder_files(folder):
    names = []
    for root, _, files in os.walk(folder):
        for f in files:
            names.append(os.path.relpath(os.path.join(root, f), folder).replace(os.sep, "/"))
    out = []
    for name in sorted(names):
        with open(os.path.join(folder, name), "rb") as f:
            out.append((name, f.read()))
    return out


def main():
    folder, out = sys.argv[1:3]
    with open(out + ".tmp", "wb") as f:
        f.write(pack(folder_files(folder)))
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
