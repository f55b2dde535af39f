#!/usr/bin/python3
"""make_art.py: draws every Valmoro picture from the SVG sources in art/ (run via make_art.sh).

The SVGs are rendered with rsvg-convert; everything raster (motion blur, the speckled frame,
BMP/ICO/JPEG encoding and the checks) happens here, with no randomness that is not seeded, so two
runs write byte-identical files.
"""

import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw, ImageFont

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
ART = os.path.join(ROOT, "art")
DATA = os.path.join(ROOT, "Datamappe")
RES = os.path.join(ROOT, "resources")
DOCS = os.path.join(ROOT, "docs")

SYMBOLS = ["cherries", "orange", "plum", "melon", "grapes", "bell", "bar", "star"]

# The machine's dark blue, shared by the frame's ground, the button corners and the pay table.
GROUND = np.array([22, 32, 92], dtype=np.int32)


class ArtError(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# Rendering


class Renderer:
    """Renders the SVG sources from a scratch copy of art/, because librsvg only follows
    references to files in the same folder (the font, the symbols inside the pay table)."""

    def __init__(self, scratch):
        self.scratch = scratch
        for name in os.listdir(ART):
            if name.endswith(".svg"):
                shutil.copy(os.path.join(ART, name), os.path.join(scratch, name))

    def write_svg(self, name, text):
        with open(os.path.join(self.scratch, name), "w", encoding="utf-8") as f:
            f.write(text)

    def read_svg(self, name):
        with open(os.path.join(self.scratch, name), encoding="utf-8") as f:
            return f.read()

    def render(self, name, width, height):
        """Returns the SVG drawn at width x height as float RGBA in 0..1, premultiplied."""
        out = os.path.join(self.scratch, "render.png")
        cmd = ["rsvg-convert", "-w", str(width), "-h", str(height), "-f", "png", "-o", out,
               os.path.join(self.scratch, name)]
        res = subprocess.run(cmd, capture_output=True, text=True)
        if res.returncode != 0:
            raise ArtError(f"rsvg-convert failed on {name}: {res.stderr.strip()}")
        with Image.open(out) as im:
            im.load()
            if im.size != (width, height):
                raise ArtError(f"{name} rendered at {im.size}, wanted {width}x{height}")
            rgba = np.asarray(im.convert("RGBA"), dtype=np.float64) / 255.0
        rgba[..., :3] *= rgba[..., 3:4]
        return rgba


def over(top, bottom):
    """Porter-Duff 'over' of premultiplied RGBA images."""
    return top + bottom * (1.0 - top[..., 3:4])


def to_rgb8(rgba):
    """Flattens premultiplied RGBA (opaque by now) to 8-bit RGB."""
    return np.clip(np.rint(rgba[..., :3] * 255.0), 0, 255).astype(np.uint8)


def box_blur_vertical(img, length):
    """Moving average over `length` rows, centred, treating rows outside the picture as empty."""
    h = img.shape[0]
    before = length // 2
    after = length - 1 - before
    padded = np.concatenate([np.zeros((before + 1,) + img.shape[1:]), img,
                             np.zeros((after,) + img.shape[1:])])
    csum = np.cumsum(padded, axis=0)
    return (csum[length:length + h] - csum[0:h]) / float(length)


def downsample(img, factor):
    h, w = img.shape[0] // factor, img.shape[1] // factor
    return img.reshape(h, factor, w, factor, -1).mean(axis=(1, 3))


# ---------------------------------------------------------------------------------------------
# File formats


def bmp24_bytes(rgb):
    """A bottom-up, uncompressed 24-bit BMP with a BITMAPINFOHEADER."""
    h, w, _ = rgb.shape
    stride = (w * 3 + 3) & ~3
    rows = []
    for y in range(h - 1, -1, -1):
        row = rgb[y, :, ::-1].tobytes()
        rows.append(row + b"\0" * (stride - len(row)))
    pixels = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def pack_4bit_rows(indices):
    """Bottom-up rows of 4-bit palette indices, two pixels a byte, padded to 4 bytes."""
    h, w = indices.shape
    stride = ((w * 4 + 31) // 32) * 4
    rows = []
    for y in range(h - 1, -1, -1):
        row = bytearray(stride)
        for x in range(w):
            row[x // 2] |= int(indices[y, x]) << (4 if x % 2 == 0 else 0)
        rows.append(bytes(row))
    return b"".join(rows)


def pack_mask_rows(transparent):
    """Bottom-up rows of the 1-bit AND mask (1 = transparent), padded to 4 bytes."""
    h, w = transparent.shape
    stride = ((w + 31) // 32) * 4
    rows = []
    for y in range(h - 1, -1, -1):
        row = bytearray(stride)
        for x in range(w):
            if transparent[y, x]:
                row[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
    return b"".join(rows)


def palette_bytes(palette):
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)


def bmp4_bytes(indices, palette):
    """A bottom-up, uncompressed 4-bit BMP with a 16-entry palette."""
    h, w = indices.shape
    pixels = pack_4bit_rows(indices)
    pal = palette_bytes(palette)
    offset = 14 + 40 + len(pal)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 4, 0, len(pixels), 2835, 2835, 16, 16)
    return header + info + pal + pixels


def ico_dib_4bit(indices, palette, transparent):
    h, w = indices.shape
    pixels = pack_4bit_rows(indices)
    mask = pack_mask_rows(transparent)
    info = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 4, 0, len(pixels) + len(mask), 0, 0, 16, 0)
    return info + palette_bytes(palette) + pixels + mask


def ico_dib_32bit(rgba8):
    h, w, _ = rgba8.shape
    rows = [rgba8[y][:, [2, 1, 0, 3]].tobytes() for y in range(h - 1, -1, -1)]
    pixels = b"".join(rows)
    mask = pack_mask_rows(rgba8[..., 3] == 0)
    info = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return info + pixels + mask


def ico_bytes(images):
    """images: list of (size, bits per pixel, colour count, payload)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, bpp, colours, payload in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, colours, 0, 1, bpp, len(payload), offset)
        offset += len(payload)
        body += payload
    return out + body


def png_bytes(image):
    buf = io.BytesIO()
    image.save(buf, format="PNG", optimize=False, compress_level=9)
    return buf.getvalue()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


# ---------------------------------------------------------------------------------------------
# The pictures


def reel_tiles(r):
    """Sharp and motion-blurred 50 x 70 reel pictures, one pair per symbol."""
    scale = 4
    drum = r.render("drum.svg", 50, 70)
    sharp, blurred = [], []
    for k, name in enumerate(SYMBOLS, start=1):
        svg = f"symbol_{k}_{name}.svg"
        symbol = r.render(svg, 50, 70)
        sharp.append(to_rgb8(over(symbol, drum)))

        # A reel spinning past shows each point of the symbol smeared along its path: a long
        # box average seen through a short one gives the soft-ended streaks of a moving drum.
        big = r.render(svg, 50 * scale, 70 * scale)
        smear = box_blur_vertical(box_blur_vertical(big, 15 * scale), 6 * scale)
        smear = downsample(smear, scale)
        # The eye still catches the colours of a passing symbol; keep them from washing out.
        boost = np.minimum(1.0, 1.35 * smear[..., 3:4] + 1e-9) / np.maximum(smear[..., 3:4], 1e-9)
        smear = smear * np.minimum(boost, 1.8)
        smear[..., 3:4] = np.minimum(smear[..., 3:4], 1.0)
        blurred.append(to_rgb8(over(smear, drum)))
    return sharp, blurred


def button_pictures(r):
    names = {
        "Button_Hold_HoldOK.bmp": ("button_hold_ok.svg", 50, 21),
        "Button_Hold_Holding.bmp": ("button_hold_holding.svg", 50, 21),
        "Button_Hold_NoHold.bmp": ("button_hold_nohold.svg", 50, 21),
        "Button_Roll_Up.bmp": ("button_roll_up.svg", 160, 25),
        "Button_Roll_Down.bmp": ("button_roll_down.svg", 160, 25),
    }
    return {out: to_rgb8(r.render(svg, w, h)) for out, (svg, w, h) in names.items()}


def counter_digits(r):
    template = r.read_svg("counter_digit.svg")
    if "#DIGIT" not in template:
        raise ArtError("counter_digit.svg lost its DIGIT placeholder")
    digits = []
    for d in range(10):
        r.write_svg(f"counter_{d}.svg", template.replace("#DIGIT", f"#d{d}"))
        rgb = to_rgb8(r.render(f"counter_{d}.svg", 12, 19))
        # The counter is grey only; rounding in the renderer must not leave a tint.
        grey = np.rint(rgb.astype(np.float64).mean(axis=2)).astype(np.uint8)
        digits.append(np.repeat(grey[..., None], 3, axis=2))
    return digits


class Speckle:
    """xorshift32: a tiny generator of our own, so the frame's speckle never changes with a
    library version."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return x / 4294967296.0


FRAME_W, FRAME_H = 190, 180
# Bars as (first, last) inclusive on their thin axis and (first, last) along their length.
V_BARS = [((10, 13), (10, 167)), ((175, 178), (10, 167)), ((65, 68), (35, 137)),
          ((120, 123), (35, 137))]
H_BARS = [((10, 12), (10, 178)), ((165, 167), (10, 178)), ((35, 37), (10, 178)),
          ((110, 112), (10, 178)), ((135, 137), (10, 178))]
# Grey levels across a bar, light edge first: lit from the top left, so raised.
SHADE = {3: [240, 208, 164], 4: [240, 218, 198, 164]}


def bar_mask():
    """Per pixel: the bar brightness (0 where there is no bar)."""
    level = np.zeros((FRAME_H, FRAME_W), dtype=np.int32)
    for (x0, x1), (y0, y1) in V_BARS:
        shade = SHADE[x1 - x0 + 1]
        for i, x in enumerate(range(x0, x1 + 1)):
            level[y0:y1 + 1, x] = np.maximum(level[y0:y1 + 1, x], shade[i])
    for (y0, y1), (x0, x1) in H_BARS:
        shade = SHADE[y1 - y0 + 1]
        for i, y in enumerate(range(y0, y1 + 1)):
            level[y, x0:x1 + 1] = np.maximum(level[y, x0:x1 + 1], shade[i])
    return level


def frame_picture():
    rng = Speckle(0x56414C4D)  # "VALM"
    img = np.zeros((FRAME_H, FRAME_W, 3), dtype=np.int32)
    for y in range(FRAME_H):
        # A touch lighter at the top, as if lit from above.
        lift = 10 - (20 * y) // FRAME_H
        for x in range(FRAME_W):
            n = rng.next()
            grain = int((rng.next() - 0.5) * 10)
            c = GROUND + np.array([grain // 2, grain // 2 + lift // 3, grain + lift])
            if n < 0.07:
                c = c + np.array([12, 18, 38])  # a bright fleck in the paint
            elif n < 0.13:
                c = c - np.array([8, 10, 26])
            img[y, x] = c
    level = bar_mask()
    bars = level > 0
    # Shadow cast by the raised bars onto the ground to their right and below.
    shadow = np.ones((FRAME_H, FRAME_W))
    for dist, factor in ((1, 0.55), (2, 0.78)):
        shifted = np.zeros_like(bars)
        shifted[dist:, dist:] = bars[:-dist, :-dist]
        right = np.zeros_like(bars)
        right[:, dist:] = bars[:, :-dist]
        below = np.zeros_like(bars)
        below[dist:, :] = bars[:-dist, :]
        hit = (shifted | right | below) & ~bars
        shadow = np.where(hit, np.minimum(shadow, factor), shadow)
    img = (img * shadow[..., None]).astype(np.int32)
    # The credit counter sits in a black slot.
    img[13:35, 113:175] = np.array([6, 10, 40])
    grey = np.stack([level - 3, level - 1, level + 3], axis=-1)
    img = np.where(bars[..., None], grey, img)
    return np.clip(img, 0, 255).astype(np.uint8)


def check_frame(rgb):
    """The window lays its controls into the frame's openings; the bars must be exactly where
    they are meant to be."""
    bars = bar_mask() > 0
    r, g, b = (rgb[..., i].astype(int) for i in range(3))
    light_grey = (r >= 150) & (g >= 150) & (b >= 150) & (np.abs(r - b) <= 12)
    dark_blue = (b > r + 20) & (b > g + 20) & (r < 70) & (g < 80) & (b < 150)
    if not np.all(light_grey[bars]):
        raise ArtError("frame: a bar pixel is not light grey")
    if not np.all(dark_blue[~bars]):
        raise ArtError("frame: a ground pixel is not dark blue")
    expect = np.zeros_like(bars)
    for (x0, x1), (y0, y1) in V_BARS:
        expect[y0:y1 + 1, x0:x1 + 1] = True
    for (y0, y1), (x0, x1) in H_BARS:
        expect[y0:y1 + 1, x0:x1 + 1] = True
    if not np.array_equal(expect, bars):
        raise ArtError("frame: bar layout differs from the control layout")


def web_app_icons(r):
    """The page's icons for a phone's home screen: the cherries on the machine's dark blue, to
    the edges (a launcher may cut any shape out of it: the cherries keep to the middle 70 %),
    as palette pictures, since the page's first visit downloads them."""
    out = {}
    for n in (192, 512):
        inner = round(n * 0.7)
        at = (n - inner) // 2
        ground = np.zeros((n, n, 4))
        ground[..., :3] = GROUND / 255.0
        ground[..., 3] = 1.0
        cherries = np.zeros_like(ground)
        cherries[at:at + inner, at:at + inner] = r.render("icon.svg", inner, inner)
        rgb = Image.fromarray(to_rgb8(over(cherries, ground)), "RGB")
        out[n] = rgb.quantize(colors=64, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    return out


def icon_pictures(r):
    """The cherries icon at every size, plus the 16-colour 32 x 32 version."""
    sizes = [16, 32, 48, 64, 128, 256]
    rgba = {}
    for n in sizes:
        img = r.render("icon.svg", n, n)
        a = img[..., 3:4]
        straight = np.where(a > 0, img[..., :3] / np.maximum(a, 1e-9), 0.0)
        out = np.concatenate([straight, a], axis=-1)
        rgba[n] = np.clip(np.rint(out * 255.0), 0, 255).astype(np.uint8)

    # The 16-colour image: the cherries over the machine's dark blue, each pixel taking the
    # nearest colour of a palette picked by hand (a computed palette spends its few entries on
    # the ground and loses the highlights). Index 0 is the blue ground, so the icon still reads
    # where its mask is ignored.
    palette = [tuple(int(v) for v in GROUND), (74, 0, 4), (112, 2, 8), (160, 10, 14),
               (204, 20, 22), (238, 44, 36), (255, 118, 104), (255, 206, 198), (255, 255, 255),
               (23, 61, 12), (46, 120, 26), (78, 166, 42), (150, 222, 92), (44, 22, 62),
               (22, 48, 46), (120, 60, 70)]
    icon32 = r.render("icon.svg", 32, 32)
    ground = np.zeros_like(icon32)
    ground[..., :3] = GROUND / 255.0
    ground[..., 3] = 1.0
    flat = to_rgb8(over(icon32, ground)).astype(np.int32)
    pal = np.array(palette, dtype=np.int32)
    # Distance weighted like the eye: green counts most, blue least.
    diff = flat[:, :, None, :] - pal[None, None, :, :]
    dist = (diff * diff * np.array([3, 4, 2])).sum(axis=-1)
    indices = np.argmin(dist, axis=-1)
    transparent = icon32[..., 3] < 0.5
    indices = np.where(transparent, 0, indices).astype(np.uint8)
    return rgba, indices, palette, transparent


def scoreboard_picture(r):
    img = r.render("scoreboard.svg", 159, 250)
    ground = np.zeros_like(img)
    ground[..., :3] = GROUND / 255.0
    ground[..., 3] = 1.0
    return to_rgb8(over(img, ground))


def jpeg_bytes(rgb):
    buf = io.BytesIO()
    Image.fromarray(rgb).save(buf, format="JPEG", quality=95, subsampling=2, progressive=False,
                              optimize=False)
    return buf.getvalue()


# ---------------------------------------------------------------------------------------------
# Checks on what was written


def check_bmp(path, width, height, bpp):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 54 or data[:2] != b"BM":
        raise ArtError(f"{path}: not a BMP")
    size, offset = struct.unpack_from("<I4xI", data, 2)
    hsize, w, h, planes, bits, comp, _, _, _, used, _ = struct.unpack_from("<IiiHHIIiiII", data, 14)
    palette = 4 * (used or (1 << bits)) if bits <= 8 else 0
    stride = ((w * bits + 31) // 32) * 4
    want = {"file size": (size, len(data)), "header": (hsize, 40), "width": (w, width),
            "height (bottom-up)": (h, height), "planes": (planes, 1), "bits": (bits, bpp),
            "compression": (comp, 0), "pixel offset": (offset, 54 + palette),
            "pixel bytes": (len(data) - offset, stride * height)}
    for what, (got, expected) in want.items():
        if got != expected:
            raise ArtError(f"{path}: {what} is {got}, expected {expected}")


def check_jpeg(path, width, height):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"\xff\xd8":
        raise ArtError(f"{path}: not a JPEG")
    pos, seen = 2, []
    while pos < len(data):
        if data[pos] != 0xFF:
            raise ArtError(f"{path}: broken marker at {pos}")
        marker = data[pos + 1]
        if marker == 0xDA:
            break
        length = struct.unpack_from(">H", data, pos + 2)[0]
        seen.append(marker)
        if marker == 0xE0 and data[pos + 4:pos + 9] != b"JFIF\0":
            raise ArtError(f"{path}: APP0 is not JFIF")
        if marker == 0xC0:
            _, h, w, n = struct.unpack_from(">BHHB", data, pos + 4)
            comps = [data[pos + 10 + 3 * i:pos + 13 + 3 * i] for i in range(n)]
            factors = [c[1] for c in comps]
            if (w, h, n) != (width, height, 3) or factors != [0x22, 0x11, 0x11]:
                raise ArtError(f"{path}: {w}x{h}, {n} components, sampling {factors}")
        pos += 2 + length
    if 0xC0 not in seen or any(0xC1 <= m <= 0xCF and m not in (0xC4, 0xC8, 0xCC) for m in seen):
        raise ArtError(f"{path}: not baseline")
    if seen[0] != 0xE0 or any(0xE1 <= m <= 0xEF for m in seen):
        raise ArtError(f"{path}: must carry JFIF and no other application data")


def check_ico(path):
    with open(path, "rb") as f:
        data = f.read()
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    if kind != 1:
        raise ArtError(f"{path}: not an icon")
    found = set()
    for i in range(count):
        w, h, colours, _, _, bpp, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        if offset + size > len(data):
            raise ArtError(f"{path}: image {i} runs past the end")
        found.add((w or 256, bpp))
    for need in [(32, 4), (48, 32), (256, 32)]:
        if need not in found:
            raise ArtError(f"{path}: lacks the {need[0]}x{need[0]} {need[1]}-bit image")


def check_png(path, width, height):
    with Image.open(path) as im:
        if im.size != (width, height):
            raise ArtError(f"{path}: {im.size}, expected {width}x{height}")


# ---------------------------------------------------------------------------------------------
# Documentation sheets


def label_font(size):
    path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
    if not os.path.exists(path):
        raise ArtError(f"{path} is missing (package fonts-dejavu-core)")
    return ImageFont.truetype(path, size)


def enlarge(rgb, factor):
    return Image.fromarray(rgb).resize((rgb.shape[1] * factor, rgb.shape[0] * factor),
                                       Image.Resampling.NEAREST)


def contact_sheet(groups, extras):
    """groups: rows of (label, rgb); shown at 3x. extras: (label, rgb) shown at 2x below."""
    font = label_font(12)
    pad, label_h, scale = 14, 18, 3
    rows = []
    for group in groups + [extras]:
        s = 2 if group is extras else scale
        cells = [(label, enlarge(rgb, s)) for label, rgb in group]
        rows.append(cells)
    width = max(sum(max(im.width, int(font.getlength(l)) + 4) + pad for l, im in row) + pad
                for row in rows)
    height = pad + sum(max(im.height for _, im in row) + label_h + pad for row in rows)
    sheet = Image.new("RGB", (width, height), (46, 48, 56))
    draw = ImageDraw.Draw(sheet)
    y = pad
    for row in rows:
        x = pad
        for label, im in row:
            sheet.paste(im, (x, y + label_h))
            draw.text((x, y), label, fill=(230, 230, 236), font=font)
            x += max(im.width, int(font.getlength(label)) + 4) + pad
        y += max(im.height for _, im in row) + label_h + pad
    return sheet


def mockup(frame, reels, holds, roll, digits, credits):
    img = frame.copy()
    for i, (x, y) in enumerate([(16, 41), (71, 41), (126, 41)]):
        img[y:y + 70, x:x + 50] = reels[i]
        img[114:135, x:x + 50] = holds[i]
    img[140:165, 16:176] = roll
    text = f"{credits:05d}"
    for i, ch in enumerate(text):
        x = 115 + 12 * i
        img[15:34, x:x + 12] = digits[int(ch)]
    return img


# ---------------------------------------------------------------------------------------------


def main():
    for tool in ("rsvg-convert",):
        if shutil.which(tool) is None:
            raise ArtError(f"{tool} not found (package librsvg2-bin)")
    scratch = tempfile.mkdtemp(prefix="valmoro-art-")
    try:
        r = Renderer(scratch)
        sharp, blurred = reel_tiles(r)
        buttons = button_pictures(r)
        digits = counter_digits(r)
        frame = frame_picture()
        check_frame(frame)
        icons, icon_idx, icon_pal, icon_clear = icon_pictures(r)
        app_icons = web_app_icons(r)
        board = scoreboard_picture(r)
    finally:
        shutil.rmtree(scratch)

    bitmaps = []  # (path below Datamappe, rgb)
    for k in range(8):
        bitmaps.append((f"WheelPicture_{k + 1}.bmp", sharp[k]))
    for k in range(8):
        bitmaps.append((f"WheelPicture_blur_{k + 1}.bmp", blurred[k]))
    bitmaps += list(buttons.items())
    for d in range(10):
        bitmaps.append((f"nye_tal/numbers_{d}.bmp", digits[d]))

    sizes = {"WheelPicture": (50, 70), "Button_Hold": (50, 21), "Button_Roll": (160, 25),
             "nye_tal/": (12, 19)}
    for name, rgb in bitmaps:
        want = next(v for k, v in sizes.items() if name.startswith(k))
        path = os.path.join(DATA, name)
        write(path, bmp24_bytes(rgb))
        check_bmp(path, want[0], want[1], 24)
    if len(bitmaps) != 31:
        raise ArtError(f"{len(bitmaps)} data bitmaps, expected 31")

    write(os.path.join(RES, "frame.bmp"), bmp24_bytes(frame))
    check_bmp(os.path.join(RES, "frame.bmp"), 190, 180, 24)
    write(os.path.join(RES, "digit_cell.bmp"), bmp24_bytes(digits[0]))
    check_bmp(os.path.join(RES, "digit_cell.bmp"), 12, 19, 24)

    write(os.path.join(RES, "icon.bmp"), bmp4_bytes(icon_idx, icon_pal))
    check_bmp(os.path.join(RES, "icon.bmp"), 32, 32, 4)
    entries = [(16, 32, 0, ico_dib_32bit(icons[16])),
               (32, 4, 16, ico_dib_4bit(icon_idx, icon_pal, icon_clear)),
               (48, 32, 0, ico_dib_32bit(icons[48])),
               (256, 32, 0, png_bytes(Image.fromarray(icons[256], "RGBA")))]
    write(os.path.join(RES, "valmoro.ico"), ico_bytes(entries))
    check_ico(os.path.join(RES, "valmoro.ico"))
    for n, rgba in icons.items():
        path = os.path.join(RES, "icons", f"{n}x{n}", "valmoro.png")
        write(path, png_bytes(Image.fromarray(rgba, "RGBA")))
        check_png(path, n, n)

    for n, image in app_icons.items():
        path = os.path.join(RES, "web", f"icon-{n}.png")
        write(path, png_bytes(image))
        check_png(path, n, n)

    write(os.path.join(RES, "scoreboard.png"), png_bytes(Image.fromarray(board)))
    check_png(os.path.join(RES, "scoreboard.png"), 159, 250)
    write(os.path.join(RES, "scoreboard.jpg"), jpeg_bytes(board))
    check_jpeg(os.path.join(RES, "scoreboard.jpg"), 159, 250)

    groups = [bitmaps[0:8], bitmaps[8:16], bitmaps[16:19] + bitmaps[19:21], bitmaps[21:31]]
    icon_rgb = np.array(icon_pal, dtype=np.uint8)[icon_idx]
    extras = [("resources/frame.bmp", frame), ("resources/digit_cell.bmp", digits[0]),
              ("resources/icon.bmp", icon_rgb), ("resources/scoreboard.jpg", board)]
    labelled = [[(os.path.basename(n) if not n.startswith("nye_tal") else n, rgb) for n, rgb in g]
                for g in groups]
    write(os.path.join(DOCS, "bitmaps.png"), png_bytes(contact_sheet(labelled, extras)))

    at_rest = mockup(frame, [sharp[0], sharp[7], sharp[0]],
                     [buttons["Button_Hold_HoldOK.bmp"], buttons["Button_Hold_Holding.bmp"],
                      buttons["Button_Hold_HoldOK.bmp"]], buttons["Button_Roll_Up.bmp"], digits, 50)
    spinning = mockup(frame, [blurred[3], blurred[5], sharp[6]],
                      [buttons["Button_Hold_NoHold.bmp"]] * 3, buttons["Button_Roll_Down.bmp"],
                      digits, 49)
    both = np.concatenate([at_rest, np.full((180, 10, 3), 40, np.uint8), spinning], axis=1)
    write(os.path.join(DOCS, "machine-mockup.png"), png_bytes(enlarge(both, 3)))


if __name__ == "__main__":
    try:
        main()
    except ArtError as e:
        print(f"make_art: {e}", file=sys.stderr)
        sys.exit(1)
