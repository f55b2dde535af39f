"""make_rle_seeds.py — writes the fuzzer's seeds of run-length coded bitmaps (8 and 4 bits a
pixel) into fuzz/corpus, each stream using every escape: runs, stored indices with and without
their padding, a move, line ends and the end of the picture.

    python3 fuzz/make_rle_seeds.py
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def bitmap(width, height, bpp, palette, stream):
    """The bitmap file: BI_RLE8 for 8 bits a pixel, BI_RLE4 for 4."""
    off = 14 + 40 + 4 * len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, 1 if bpp == 8 else 2,
                       len(stream), 2835, 2835, len(palette), 0)
    colours = b"".join(struct.pack("<I", c) for c in palette)
    head = b"BM" + struct.pack("<IHHI", off + len(stream), 0, 0, off)
    return head + info + colours + bytes(stream)


def streams(bpp):
    """A 12 x 6 picture, line by line from the bottom."""
    two = (lambda a, b: a) if bpp == 8 else (lambda a, b: a << 4 | b)
    stored = [1, 2, 3, 4, 5] if bpp == 8 else [0x12, 0x34, 0x50]  # five indices
    even = [6, 7, 8, 9] if bpp == 8 else [0x67, 0x89]  # four indices
    return [
        4, two(1, 2), 0, 5, *stored, *([0] if len(stored) % 2 else []), 3, two(3, 3), 0, 0,
        0, 4, *even, 8, two(5, 6), 0, 0,
        12, two(7, 7), 0, 0,
        2, two(1, 1), 0, 2, 3, 1, 7, two(2, 3), 0, 0,
        6, two(4, 5), 0, 1,
    ]


def main():
    palette = [(i * 0x1F3D5B) & 0xFFFFFF for i in range(16)]
    for bpp in (8, 4):
        name = os.path.join(HERE, "corpus", f"bmp-rle{bpp}")
        with open(name, "wb") as f:
            # The fuzzer's first byte picks the format: 0 is a bitmap.
            f.write(b"\0" + bitmap(12, 6, bpp, palette, streams(bpp)))


if __name__ == "__main__":
    main()
