#!/usr/bin/python3
"""Writes the picture files the codec tests read, each beside the pixels an
independent decoder (Pillow) finds in it, or the pixels it was made from where
Pillow cannot say (16-bit colour).

    make_corpus.py FOLDER

For each case NAME: NAME.<ext> and NAME.raw, the raw file being one line
"WIDTH HEIGHT BITS ALPHA TOLERANCE" and then the pixels as R, G, B, A samples
(bytes, or little-endian 16-bit words), alpha 0 where the picture has none.
cases.txt lists "NAME EXT", one a line. profile.icc is the ICC profile that
the *_icc files carry. Forms that Pillow cannot write are built here (PNG) or
by ImageMagick when it is installed (tiled and 16-bit TIFF).
"""
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import zlib

from PIL import Image, ImageOps

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
cases = []
rng = random.Random(7)
W, H = 37, 23  # odd sizes catch stride and edge faults


def pattern(w=W, h=H, alpha=False, maxv=255):
    """A picture whose halves, channels and corners all differ, with noise."""
    px = []
    for y in range(h):
        for x in range(w):
            r = (x * maxv) // (w - 1)
            g = (y * maxv) // (h - 1)
            b = maxv - r if x < w // 2 else (r + g) // 2
            b = min(maxv, max(0, b + rng.randint(-maxv // 20, maxv // 20)))
            a = ((x + y) * maxv) // (w + h - 2) if alpha else 0
            px.append((r, g, b, a))
    return px


def write_raw(name, w, h, bits, alpha, px, tol=0):
    with open(os.path.join(out, name + ".raw"), "wb") as f:
        f.write(b"%d %d %d %d %d\n" % (w, h, bits, 1 if alpha else 0, tol))
        fmt = "<4H" if bits == 16 else "4B"
        for r, g, b, a in px:
            f.write(struct.pack(fmt, r, g, b, a if alpha else 0))


def expect_from_pillow(name, ext, tol=0, transpose=False):
    path = os.path.join(out, name + "." + ext)
    im = Image.open(path)
    im.load()
    if transpose:
        im = ImageOps.exif_transpose(im)
    alpha = im.mode in ("RGBA", "LA", "PA", "RGBa", "La") or "transparency" in im.info
    rgba = im.convert("RGBA")
    data = rgba.tobytes()
    px = [tuple(data[i:i + 4]) for i in range(0, len(data), 4)]
    write_raw(name, rgba.width, rgba.height, 8, alpha, px, tol)
    cases.append((name, ext))


def pillow_image(px, w=W, h=H, mode="RGB"):
    im = Image.new("RGBA", (w, h))
    im.putdata([tuple(p) for p in px])
    return im.convert(mode) if mode != "RGBA" else im


# --- PNG forms Pillow cannot write: our own small encoder ---------------------

def chunk(kind, data):
    c = struct.pack(">I", len(data)) + kind + data
    return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def pack_row(samples, depth):
    if depth >= 8:
        fmt = ">%dH" % len(samples) if depth == 16 else "%dB" % len(samples)
        return struct.pack(fmt, *samples)
    out_bytes = bytearray()
    per = 8 // depth
    for i in range(0, len(samples), per):
        v = 0
        group = samples[i:i + per]
        for j, s in enumerate(group):
            v |= s << (8 - depth * (j + 1))
        out_bytes.append(v)
    return bytes(out_bytes)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2)]


def png_bytes(w, h, depth, colour, rows, palette=None, trns=None, interlace=False, icc=None):
    """rows[y][x] is a tuple of samples."""
    raw = bytearray()
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        for y in range(y0, h, dy):
            line = [s for x in range(x0, w, dx) for s in rows[y][x]]
            if line:
                raw += b"\0" + pack_row(line, depth)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0,
                                                             1 if interlace else 0))
    if icc is not None:
        data += chunk(b"iCCP", b"ICC Profile\0\0" + zlib.compress(icc))
    if palette is not None:
        data += chunk(b"PLTE", b"".join(struct.pack("3B", *p) for p in palette))
    if trns is not None:
        data += chunk(b"tRNS", trns)
    return data + chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b"")


def save(name, ext, data):
    with open(os.path.join(out, name + "." + ext), "wb") as f:
        f.write(data)


def grey_rows(depth):
    maxv = (1 << depth) - 1
    return [[((x * 7 + y * 3) % (maxv + 1),) for x in range(W)] for y in range(H)]


for depth in (1, 2, 4, 8):
    save("png_grey%d" % depth, "png", png_bytes(W, H, depth, 0, grey_rows(depth)))
    expect_from_pillow("png_grey%d" % depth, "png")
save("png_grey1_adam7", "png", png_bytes(W, H, 1, 0, grey_rows(1), interlace=True))
expect_from_pillow("png_grey1_adam7", "png")
for depth in (1, 2, 4, 8):
    n = 1 << depth
    palette = [((i * 67) % 256, (i * 151) % 256, (255 - i * 29) % 256) for i in range(n)]
    rows = [[((x + 2 * y) % n,) for x in range(W)] for y in range(H)]
    save("png_palette%d" % depth, "png", png_bytes(W, H, depth, 3, rows, palette))
    expect_from_pillow("png_palette%d" % depth, "png")
palette = [(i, 255 - i, (i * 3) % 256) for i in range(16)]
rows = [[((x * y) % 16,) for x in range(W)] for y in range(H)]
save("png_palette_trns", "png",
     png_bytes(W, H, 4, 3, rows, palette, trns=bytes(range(0, 256, 16))))
expect_from_pillow("png_palette_trns", "png")
save("png_palette_trns_adam7", "png",
     png_bytes(W, H, 4, 3, rows, palette, trns=bytes(range(0, 256, 16)), interlace=True))
expect_from_pillow("png_palette_trns_adam7", "png")
save("png_grey_trns", "png", png_bytes(W, H, 8, 0, grey_rows(8), trns=struct.pack(">H", 21)))
expect_from_pillow("png_grey_trns", "png")
rgb = pattern()
save("png_rgb_trns", "png",
     png_bytes(W, H, 8, 2, [[rgb[y * W + x][:3] for x in range(W)] for y in range(H)],
               trns=struct.pack(">3H", *rgb[5][:3])))
expect_from_pillow("png_rgb_trns", "png")
la = pattern(alpha=True)
save("png_grey_alpha", "png",
     png_bytes(W, H, 8, 4, [[(la[y * W + x][0], la[y * W + x][3]) for x in range(W)]
                            for y in range(H)]))
expect_from_pillow("png_grey_alpha", "png")
for alpha in (False, True):
    px = pattern(alpha=alpha)
    tag = "rgba" if alpha else "rgb"
    for interlace in (False, True):
        name = "png_%s8%s" % (tag, "_adam7" if interlace else "")
        rows = [[px[y * W + x][:4 if alpha else 3] for x in range(W)] for y in range(H)]
        save(name, "png", png_bytes(W, H, 8, 6 if alpha else 2, rows, interlace=interlace))
        expect_from_pillow(name, "png")
    # 16 bits: Pillow keeps 8 of them, so the pixels made are the reference.
    px16 = pattern(alpha=alpha, maxv=65535)
    for interlace in (False, True):
        name = "png_%s16%s" % (tag, "_adam7" if interlace else "")
        rows = [[px16[y * W + x][:4 if alpha else 3] for x in range(W)] for y in range(H)]
        save(name, "png", png_bytes(W, H, 16, 6 if alpha else 2, rows, interlace=interlace))
        write_raw(name, W, H, 16, alpha, px16)
        cases.append((name, "png"))
g16 = [[((x * 1771 + y * 913) % 65536,) for x in range(W)] for y in range(H)]
save("png_grey16", "png", png_bytes(W, H, 16, 0, g16))
write_raw("png_grey16", W, H, 16, False, [(v[0], v[0], v[0], 0) for row in g16 for v in row])
cases.append(("png_grey16", "png"))
la16 = [[(v[0], 65535 - v[0] // 2) for v in row] for row in g16]
save("png_grey_alpha16", "png", png_bytes(W, H, 16, 4, la16))
write_raw("png_grey_alpha16", W, H, 16, True, [(g, g, g, a) for row in la16 for g, a in row])
cases.append(("png_grey_alpha16", "png"))
key = g16[3][4][0]
save("png_grey16_trns", "png", png_bytes(W, H, 16, 0, g16, trns=struct.pack(">H", key)))
write_raw("png_grey16_trns", W, H, 16, True,
          [(v[0], v[0], v[0], 0 if v[0] == key else 65535) for row in g16 for v in row])
cases.append(("png_grey16_trns", "png"))

# An ICC profile: a header that holds together and one tag of text, enough
# that it does not compress to almost nothing (libpng refuses an iCCP chunk
# shorter than 92 bytes).
text = bytes(rng.randint(0x41, 0x5A) for _ in range(204))
icc = bytearray(144) + b"text\0\0\0\0" + text
struct.pack_into(">I", icc, 0, len(icc))
icc[4:8] = b"none"
struct.pack_into(">I", icc, 8, 0x02100000)
icc[12:16] = b"mntr"
icc[16:20] = b"RGB "
icc[20:24] = b"XYZ "
icc[36:40] = b"acsp"
struct.pack_into(">3I", icc, 68, 0x0000F6D6, 0x00010000, 0x0000D32D)
struct.pack_into(">I4sII", icc, 128, 1, b"cprt", 144, len(icc) - 144)
icc = bytes(icc)
save("profile", "icc", icc)

# --- JPEG ---------------------------------------------------------------------
base = pillow_image(pattern(), mode="RGB")
base.save(os.path.join(out, "jpeg_baseline.jpg"), quality=90)
expect_from_pillow("jpeg_baseline", "jpg")
base.save(os.path.join(out, "jpeg_progressive.jpg"), quality=85, progressive=True)
expect_from_pillow("jpeg_progressive", "jpg")
base.save(os.path.join(out, "jpeg_444.jpg"), quality=95, subsampling=0)
expect_from_pillow("jpeg_444", "jpg")
base.convert("L").save(os.path.join(out, "jpeg_grey.jpg"), quality=90)
expect_from_pillow("jpeg_grey", "jpg")
base.convert("CMYK").save(os.path.join(out, "jpeg_cmyk.jpg"), quality=90)
expect_from_pillow("jpeg_cmyk", "jpg", tol=2)
base.save(os.path.join(out, "jpeg_icc.jpg"), quality=90, icc_profile=icc)
expect_from_pillow("jpeg_icc", "jpg")
wide = pillow_image(pattern(40, 24), 40, 24)
for orientation in range(1, 9):
    exif = Image.Exif()
    exif[0x0112] = orientation
    name = "jpeg_orientation%d" % orientation
    wide.save(os.path.join(out, name + ".jpg"), quality=90, exif=exif.tobytes())
    expect_from_pillow(name, "jpg", transpose=True)

# --- WebP ---------------------------------------------------------------------
base.save(os.path.join(out, "webp_lossy.webp"), quality=80)
expect_from_pillow("webp_lossy", "webp")
withalpha = pillow_image(pattern(alpha=True), mode="RGBA")
withalpha.save(os.path.join(out, "webp_lossless_alpha.webp"), lossless=True)
expect_from_pillow("webp_lossless_alpha", "webp")
withalpha.save(os.path.join(out, "webp_lossy_alpha.webp"), quality=80)
expect_from_pillow("webp_lossy_alpha", "webp")
base.save(os.path.join(out, "webp_icc.webp"), lossless=True, icc_profile=icc)
expect_from_pillow("webp_icc", "webp")

# --- TIFF ---------------------------------------------------------------------
for compression in ("raw", "tiff_lzw", "tiff_deflate", "packbits"):
    for mode in ("L", "RGB", "RGBA"):
        name = "tiff_%s_%s" % (mode.lower(), compression)
        pillow_image(pattern(alpha=True), mode=mode).save(
            os.path.join(out, name + ".tif"), compression=compression)
        expect_from_pillow(name, "tif")
pillow_image(pattern(), mode="1").save(os.path.join(out, "tiff_bilevel.tif"))
expect_from_pillow("tiff_bilevel", "tif")
pillow_image(pattern(), mode="P").save(os.path.join(out, "tiff_palette.tif"))
expect_from_pillow("tiff_palette", "tif")
g = Image.new("I;16", (W, H))
g.putdata([v[0] for row in g16 for v in row])
g.save(os.path.join(out, "tiff_grey16.tif"), compression="tiff_deflate")
write_raw("tiff_grey16", W, H, 16, False, [(v[0], v[0], v[0], 0) for row in g16 for v in row])
cases.append(("tiff_grey16", "tif"))

magick = next((p for p in ("/usr/bin/convert-im6.q16", "/usr/bin/convert") if os.path.exists(p)),
              None)
if magick:
    for mode in ("RGB", "RGBA"):
        src = os.path.join(out, "tile_src_%s.png" % mode)
        pillow_image(pattern(alpha=True), mode=mode).save(src)
        name = "tiff_%s_tiles" % mode.lower()
        subprocess.run([magick, src, "-define", "tiff:tile-geometry=16x16", "-compress", "lzw",
                        os.path.join(out, name + ".tif")], check=True)
        expect_from_pillow(name, "tif")
        os.remove(src)
    for tag in ("rgb16", "rgba16"):
        name = "tiff_%s" % tag
        subprocess.run([magick, os.path.join(out, "png_%s.png" % tag), "-depth", "16",
                        "-compress", "zip", os.path.join(out, name + ".tif")], check=True)
        shutil.copy(os.path.join(out, "png_%s.raw" % tag), os.path.join(out, name + ".raw"))
        cases.append((name, "tif"))

# --- TGA ----------------------------------------------------------------------
for mode in ("L", "P", "RGB", "RGBA", "LA"):
    for rle in (False, True):
        for orientation in (-1, 1):
            name = "tga_%s%s_%s" % (mode.lower(), "_rle" if rle else "",
                                   "top" if orientation == 1 else "bottom")
            im = pillow_image(pattern(alpha=True), mode=mode)
            im.save(os.path.join(out, name + ".tga"), compression="tga_rle" if rle else None,
                    orientation=orientation)
            expect_from_pillow(name, "tga")


def tga16(name, rle, depth):
    """15/16-bit true colour, which Pillow can neither write nor always read:
    the reference is the rule, each 5-bit channel v to (v * 255 + 15) // 31."""
    px = pattern()
    head = struct.pack("<BBBHHBHHHHBB", 0, 0, 10 if rle else 2, 0, 0, 0, 0, 0, W, H, depth, 0x20)
    body = bytearray()
    for y in range(H):
        x = 0
        while x < W:
            r, g, b, _ = px[y * W + x]
            v = struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3))
            if rle:
                body += bytes([0x80 | 0]) + v if x % 3 else bytes([0]) + v
            else:
                body += v
            x += 1
    save(name, "tga", head + bytes(body))
    five = lambda v: ((v >> 3) * 255 + 15) // 31
    write_raw(name, W, H, 8, False, [(five(r), five(g), five(b), 0) for r, g, b, _ in px])
    cases.append((name, "tga"))


tga16("tga_rgb15", False, 15)
tga16("tga_rgb16_rle", True, 16)

with open(os.path.join(out, "cases.txt"), "w") as f:
    for name, ext in cases:
        f.write("%s %s\n" % (name, ext))
