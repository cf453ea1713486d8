#!/usr/bin/python3
"""Writes the image benchmark's fixed, seeded picture set into a folder.

  make_fixtures.py OUT_DIR [--quick]

Photo-like pictures (seeded plasma with gradients, skin-tone areas, noise and
a slight blur) at 12 and 24 megapixels as JPEG quality 92 with an EXIF
orientation, lossy WebP and 24-bit PNG; screenshot-like pictures (flat
panels, anti-aliased DejaVu text, icons, a photo inset) as PNG with and
without alpha and as palette PNG; three small files; and the real pictures
that gnome-backgrounds installs, with PNG and JPEG copies of a few of them.
--quick writes the three small files only.

No time stamp or other varying metadata is written, so manifest.json (every
file's SHA-256) comes out the same on every run with the same packages.
"""
import glob
import hashlib
import json
import os
import subprocess
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

# ImageMagick's noise is only reproducible on one thread.
IM_ENV = dict(os.environ, MAGICK_THREAD_LIMIT="1")
PNG_CLEAN = ["-strip", "-define", "png:exclude-chunks=date,time,tEXt,zTXt,iTXt"]
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
BACKGROUNDS = "/usr/share/backgrounds/gnome"
# Real pictures that also get PNG and JPEG copies (the package ships WebP only).
REAL_COPIES = ["adwaita-l", "pixels-d", "wood-l"]
PACKAGES = ["imagemagick", "python3-pil", "libimage-exiftool-perl", "webp", "fonts-dejavu-core",
            "gnome-backgrounds"]


def run(*args, env=None):
    subprocess.run(list(args), check=True, env=env)


def photo_ppm(path, width, height, seed):
    """A photo-like picture: plasma under a gradient, skin-tone ovals, grain."""
    ovals = []
    for k in range(3):
        cx = width * (0.25 + 0.25 * k)
        cy = height * (0.45 + 0.1 * (k % 2))
        rx, ry = width * 0.08, height * 0.16
        ovals += ["-fill", ["#e0ac8a", "#c68642", "#f1c27d"][k], "-draw",
                  f"ellipse {cx:.0f},{cy:.0f} {rx:.0f},{ry:.0f} 0,360"]
    run("convert", "-seed", str(seed), "-size", f"{width}x{height}", "plasma:fractal", "-blur", "0x3",
        "(", "-size", f"{width}x{height}", "gradient:#243447-#f0d8b0", ")",
        "-compose", "blend", "-define", "compose:args=40", "-composite",
        *ovals, "-blur", "0x1.5", "-attenuate", "0.4", "+noise", "Gaussian", "-blur", "0x0.6",
        "-depth", "8", "-strip", f"ppm:{path}", env=IM_ENV)


def write_jpeg(src, path, orientation):
    Image.open(src).convert("RGB").save(path, "JPEG", quality=92)
    run("exiftool", "-q", "-overwrite_original", f"-Orientation#={orientation}", path)


def write_webp(src, path):
    png = path + ".src.png"
    Image.open(src).convert("RGB").save(png, "PNG")
    run("cwebp", "-quiet", "-q", "80", "-metadata", "none", png, "-o", path)
    os.remove(png)


def write_png(src, path):
    Image.open(src).convert("RGB").save(path, "PNG")


def screenshot(width, height, seed, inset_ppm):
    """A desktop window: title bar, sidebar, cards of text, icons, a photo."""
    img = Image.new("RGBA", (width, height), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    margin = width // 40
    window = (margin, margin, width - margin, height - margin)
    shadow = Image.new("RGBA", img.size, (0, 0, 0, 0))
    ImageDraw.Draw(shadow).rounded_rectangle(window, radius=18, fill=(0, 0, 0, 110))
    img = Image.alpha_composite(img, shadow.filter(ImageFilter.GaussianBlur(12)))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle(window, radius=14, fill=(246, 246, 248, 255))
    x0, y0, x1, y1 = window
    d.rectangle((x0 + 14, y0, x1 - 14, y0 + 44), fill=(52, 58, 72, 255))
    d.rounded_rectangle((x0, y0, x1, y0 + 44), radius=14, fill=(52, 58, 72, 255))
    title = ImageFont.truetype(FONT_BOLD, 18)
    body = ImageFont.truetype(FONT, 15)
    small = ImageFont.truetype(FONT, 12)
    d.text((x0 + 24, y0 + 12), f"Project board {seed} - Files and images", font=title, fill=(240, 240, 240, 255))
    for k, colour in enumerate([(237, 106, 94), (245, 191, 79), (98, 197, 84)]):
        d.ellipse((x1 - 90 + 26 * k, y0 + 15, x1 - 76 + 26 * k, y0 + 29), fill=colour + (255,))
    side = x0 + width // 6
    d.rectangle((x0, y0 + 44, side, y1 - 14), fill=(228, 231, 236, 255))
    for row in range(14):
        y = y0 + 70 + row * 36
        if y > y1 - 60:
            break
        d.rounded_rectangle((x0 + 16, y, x0 + 36, y + 20), radius=5,
                            fill=[(66, 133, 244), (219, 68, 55), (244, 180, 0), (15, 157, 88)][row % 4] + (255,))
        d.text((x0 + 46, y + 2), f"Folder {row + 1} of the workspace", font=body, fill=(40, 44, 52, 255))
    inset = Image.open(inset_ppm).convert("RGBA")
    cards_x = side + 30
    img.paste(inset, (cards_x, y0 + 70))
    words = ("the quick brown fox jumps over a lazy dog while seven images wait in the batch "
             "queue for their smaller copies").split()
    card_w = (x1 - cards_x - 60) // 3
    top = y0 + 90 + inset.height
    for c in range(6):
        cx = cards_x + (c % 3) * (card_w + 20)
        cy = top + (c // 3) * 230
        if cy + 200 > y1 - 20:
            break
        d.rounded_rectangle((cx, cy, cx + card_w, cy + 200), radius=10, fill=(255, 255, 255, 255),
                            outline=(210, 214, 220, 255))
        d.text((cx + 16, cy + 14), f"Card {c + 1}: report {seed * 10 + c}", font=body, fill=(20, 20, 20, 255))
        for line in range(8):
            text = " ".join(words[(line + c) % 7:(line + c) % 7 + 6])
            d.text((cx + 16, cy + 44 + line * 18), text, font=small, fill=(90, 96, 108, 255))
    text_x = cards_x + inset.width + 30
    for line in range(10):
        d.text((text_x, y0 + 80 + line * 22), " ".join(words[line % 9:line % 9 + 8]), font=body,
               fill=(30, 34, 40, 255))
    return img


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def package_versions():
    out = subprocess.run(["dpkg-query", "-W", "-f=${Package} ${Version}\n", *PACKAGES], capture_output=True,
                         text=True).stdout
    return dict(line.split(" ", 1) for line in out.splitlines() if " " in line)


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: make_fixtures.py OUT_DIR [--quick]")
    out_dir = os.path.abspath(sys.argv[1])
    quick = "--quick" in sys.argv[2:]
    os.makedirs(out_dir, exist_ok=True)
    for old in glob.glob(os.path.join(out_dir, "*")):
        os.remove(old)
    tmp = os.path.join(out_dir, ".work")
    os.makedirs(tmp, exist_ok=True)
    files = []  # (name, set, kind)

    def path(name):
        return os.path.join(out_dir, name)

    # Small files, so per-file overhead shows.
    small_photo = os.path.join(tmp, "small.ppm")
    photo_ppm(small_photo, 256, 256, 7)
    write_jpeg(small_photo, path("small-photo.jpg"), 6)
    write_webp(small_photo, path("small-photo.webp"))
    shot = screenshot(256 * 4, 256 * 4, 7, small_photo).resize((256, 256), Image.LANCZOS)
    shot.convert("RGB").save(path("small-screen.png"), "PNG")
    files += [("small-photo.jpg", "synthetic", "small photo"), ("small-photo.webp", "synthetic", "small photo"),
              ("small-screen.png", "synthetic", "small screenshot")]

    if not quick:
        for label, (w, h), seed, orientation in [("12mp", (4000, 3000), 1, 6), ("24mp", (6000, 4000), 2, 3)]:
            ppm = os.path.join(tmp, f"photo-{label}.ppm")
            photo_ppm(ppm, w, h, seed)
            write_jpeg(ppm, path(f"photo-{label}.jpg"), orientation)
            write_webp(ppm, path(f"photo-{label}.webp"))
            write_png(ppm, path(f"photo-{label}.png"))
            os.remove(ppm)
            files += [(f"photo-{label}.{ext}", "synthetic", f"photo {label}") for ext in ("jpg", "webp", "png")]
        inset = os.path.join(tmp, "inset.ppm")
        photo_ppm(inset, 480, 300, 5)
        for label, (w, h), seed in [("1080p", (1920, 1080), 3), ("1440p", (2560, 1440), 4)]:
            img = screenshot(w, h, seed, inset)
            flat = Image.new("RGBA", img.size, (32, 96, 160, 255))
            opaque = Image.alpha_composite(flat, img).convert("RGB")
            opaque.save(path(f"screen-{label}.png"), "PNG")
            img.save(path(f"screen-{label}-alpha.png"), "PNG")
            opaque.quantize(256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE).save(
                path(f"screen-{label}-palette.png"), "PNG")
            files += [(f"screen-{label}{v}.png", "synthetic", f"screenshot {label}")
                      for v in ("", "-alpha", "-palette")]
        for src in sorted(glob.glob(os.path.join(BACKGROUNDS, "*"))):
            stem, ext = os.path.splitext(os.path.basename(src))
            if ext.lower() not in (".jpg", ".jpeg", ".png", ".webp"):
                continue
            name = f"real-{stem}{ext.lower()}"
            with open(src, "rb") as f, open(path(name), "wb") as g:
                g.write(f.read())
            files.append((name, "real", "gnome-backgrounds"))
            if stem in REAL_COPIES:
                decoded = Image.open(src).convert("RGB")
                decoded.save(path(f"real-{stem}.png"), "PNG")
                decoded.save(path(f"real-{stem}.jpg"), "JPEG", quality=92)
                files += [(f"real-{stem}.png", "real", "gnome-backgrounds, PNG copy"),
                          (f"real-{stem}.jpg", "real", "gnome-backgrounds, JPEG q92 copy")]

    for f in glob.glob(os.path.join(tmp, "*")):
        os.remove(f)
    os.rmdir(tmp)
    entries = []
    for name, group, kind in files:
        with Image.open(path(name)) as img:
            width, height = img.size
        entries.append({"name": name, "set": group, "kind": kind, "width": width, "height": height,
                        "bytes": os.path.getsize(path(name)), "sha256": sha256(path(name))})
    manifest = {"files": entries, "packages": package_versions()}
    with open(path("manifest.json"), "w") as f:
        json.dump(manifest, f, indent=2, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
