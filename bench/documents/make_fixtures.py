#!/usr/bin/python3
"""Writes the document benchmark's seeded file sets into a folder.

  make_fixtures.py OUT_DIR [--quick]

PDFs of three kinds: "text", a 200-page document that LibreOffice renders
from generated paragraphs; "scan", 40 pages of 300-dpi JPEG pictures of
typed pages (ImageMagick) put one per page into a PDF that qpdf rewrites;
"mixed", a 60-page report with text, a bar chart in vector paths and a
photo from gnome-backgrounds at 400 dpi on each page, written here. Office sets: 100
.docx (python-docx), .xlsx (openpyxl) and .pptx (LibreOffice from generated
slides) of 2 to 30 pages each; the runs take the first 1, 20 and 100.
--quick writes one small file of each kind.

Every choice comes from one seeded generator, so the same packages give the
same content; LibreOffice stamps its PDFs with the time, so the bytes are
not compared. manifest.json lists each file with its pages.
"""
import glob
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

from docx import Document
from docx.enum.text import WD_BREAK
from docx.shared import Pt
from openpyxl import Workbook
from PIL import Image

SEED = 88
BACKGROUNDS = "/usr/share/backgrounds/gnome"
IM_ENV = dict(os.environ, MAGICK_THREAD_LIMIT="1")
WORDS = ("archive ledger invoice quarterly margin supplier freight inventory audit payroll budget forecast "
         "shipment contract revenue expense region branch customer account balance review approval schedule "
         "delivery warehouse order payment transfer reserve capital estimate outline summary detail").split()


def run(args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)


def sentence(rng, words=14):
    text = " ".join(rng.choice(WORDS) for _ in range(words))
    return text[0].upper() + text[1:] + "."


def paragraph(rng, sentences=5):
    return " ".join(sentence(rng, rng.randint(8, 18)) for _ in range(sentences))


class Office:
    """soffice with a private profile, for turning generated files into others."""

    def __init__(self, work):
        self.profile = os.path.join(work, "profile")

    def convert(self, target, outdir, files):
        run(["soffice", "--headless", "--norestore", "--nolockcheck",
             "-env:UserInstallation=file://" + self.profile, "--convert-to", target, "--outdir", outdir, *files],
            env=dict(os.environ, SAL_USE_VCLPLUGIN="svp"))


def pages_of(path):
    out = subprocess.run(["pdfinfo", path], check=True, capture_output=True, text=True).stdout
    return int(next(line.split()[-1] for line in out.splitlines() if line.startswith("Pages:")))


def word_document(path, rng, pages, title):
    doc = Document()
    style = doc.styles["Normal"]
    style.font.name = "Liberation Serif"
    style.font.size = Pt(11)
    for page in range(pages):
        doc.add_heading(f"{title} — section {page + 1}", level=1)
        for _ in range(3):
            doc.add_paragraph(paragraph(rng, rng.randint(3, 5)))
        if page + 1 < pages:
            doc.add_paragraph().add_run().add_break(WD_BREAK.PAGE)
    doc.core_properties.author = "bench"
    doc.save(path)


def workbook(path, rng, pages):
    # One sheet per page: a small table that fits one printed page.
    wb = Workbook()
    for page in range(pages):
        ws = wb.active if page == 0 else wb.create_sheet()
        ws.title = f"Sheet{page + 1}"
        ws.append(["Item", "Region", "Quantity", "Price", "Total"])
        for row in range(2, 32):
            qty, price = rng.randint(1, 500), round(rng.uniform(1, 900), 2)
            ws.append([rng.choice(WORDS), rng.choice(WORDS), qty, price, f"=C{row}*D{row}"])
    wb.save(path)


def flat_presentation(path, rng, slides):
    body = []
    for k in range(slides):
        bullets = "".join(f'<text:p>{sentence(rng, 8)}</text:p>' for _ in range(4))
        body.append(
            f'<draw:page draw:name="s{k + 1}" draw:master-page-name="Default">'
            f'<draw:frame svg:x="1cm" svg:y="1cm" svg:width="26cm" svg:height="3cm"><draw:text-box>'
            f'<text:p>Slide {k + 1}: {rng.choice(WORDS)} {rng.choice(WORDS)}</text:p></draw:text-box></draw:frame>'
            f'<draw:frame svg:x="1cm" svg:y="5cm" svg:width="26cm" svg:height="12cm"><draw:text-box>{bullets}'
            f'</draw:text-box></draw:frame></draw:page>')
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>'
                '<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
                'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
                'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
                'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
                'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
                'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
                'office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">'
                '<office:styles/><office:automatic-styles>'
                '<style:page-layout style:name="PM1"><style:page-layout-properties fo:page-width="28cm" '
                'fo:page-height="21cm"/></style:page-layout></office:automatic-styles>'
                '<office:master-styles><style:master-page style:name="Default" style:page-layout-name="PM1"/>'
                '</office:master-styles><office:body><office:presentation>' + "".join(body) +
                '</office:presentation></office:body></office:document>')


def scan_page(path, rng, dpi):
    # A typed page as a scanner sees it: grey text lines on off-white paper,
    # slightly turned, with sensor noise.
    width, height = int(8.27 * dpi), int(11.69 * dpi)
    margin, line = dpi, max(dpi // 6, 8)
    draws = []
    y = margin
    while y < height - margin:
        length = rng.randint(int(width * 0.4), width - 2 * margin)
        for x in range(margin, margin + length, line * 4):
            w = rng.randint(line, line * 3)
            draws += ["-draw", f"rectangle {x},{y} {x + w},{y + line // 2}"]
        y += line + rng.randint(0, line // 2)
    run(["convert", "-seed", str(rng.randint(0, 1 << 30)), "-size", f"{width}x{height}", "xc:#f4f1ea",
         "-fill", "#3a3a3a", *draws, "-rotate", f"{rng.uniform(-0.8, 0.8):.2f}", "-gravity", "center",
         "-extent", f"{width}x{height}", "-attenuate", "0.35", "+noise", "Gaussian", "-units",
         "PixelsPerInch", "-density", str(dpi), "-quality", "85", "-strip", path], env=IM_ENV)
    return width, height


def write_pdf(path, pages):
    """A PDF written here: each page (width, height, drawing, picture) in
    points, its drawing in content operators, its picture a JPEG file shown
    as /Im0 (DCTDecode, as is) or None; Helvetica as /F1. Object 1 is the
    catalog, 2 the page tree, 3 the font, then page, content and picture of
    each page. qpdf rewrites it, as other software would hand it on."""
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
               3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    kids = []
    for i, (pw, ph, draw, picture) in enumerate(pages):
        page, content, image = 4 + 3 * i, 5 + 3 * i, 6 + 3 * i
        xobjects = b""
        if picture:
            with open(picture, "rb") as f:
                data = f.read()
            with Image.open(picture) as img:
                w, h = img.size
            objects[image] = (b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                              b"/BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n" % (w, h, len(data)) +
                              data + b"\nendstream")
            xobjects = b" /XObject << /Im0 %d 0 R >>" % image
        else:
            objects[image] = b"null"
        objects[page] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.2f %.2f] /Contents %d 0 R "
                         b"/Resources << /Font << /F1 3 0 R >>%s >> >>" % (pw, ph, content, xobjects))
        objects[content] = b"<< /Length %d >>\nstream\n" % len(draw) + draw + b"\nendstream"
        kids.append(page)
    objects[2] = b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % k for k in kids) + b"] /Count %d >>" % len(kids)
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number in range(1, len(objects) + 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    raw = path + ".raw"
    with open(raw, "wb") as f:
        f.write(out)
    run(["qpdf", "--deterministic-id", "--object-streams=disable", raw, path])
    os.unlink(raw)


def jpeg_pdf(path, pages, dpi):
    """One scanned page per PDF page at its resolution."""
    write_pdf(path, [(w * 72.0 / dpi, h * 72.0 / dpi, b"q %.2f 0 0 %.2f 0 0 cm /Im0 Do Q" % (w * 72.0 / dpi, h * 72.0 / dpi),
                      jpeg) for jpeg, (w, h) in pages])


def drawn_pdf(path, rng, pages, work=None, photo_px=400, photo_pt=200):
    """A PDF drawn here: lines of text and, with `work`, a bar chart in
    vector paths and a photo of `photo_px` pixels shown `photo_pt` points
    wide on each page."""
    out = []
    for k in range(pages):
        lines = [b"BT /F1 11 Tf 14 TL 60 780 Td"]
        for _ in range(40):
            lines.append(b"(%s) '" % sentence(rng, 11).encode())
        lines.append(b"ET")
        picture = None
        if work:
            for i in range(8):
                v = rng.randint(10, 100)
                lines.append(b"%.2f %.2f %.2f rg %d 80 30 %d re f" % (rng.random(), rng.random(), rng.random(),
                                                                      60 + 40 * i, v * 2))
            photos = sorted(glob.glob(os.path.join(BACKGROUNDS, "*.webp")))
            picture = os.path.join(work, f"small{k}.jpg")
            with Image.open(photos[k % len(photos)]) as img:
                img = img.convert("RGB")
                left, top = rng.randint(0, img.width // 4), rng.randint(0, img.height // 4)
                img = img.crop((left, top, left + img.width * 3 // 4, top + img.height * 3 // 4))
                img.thumbnail((photo_px, photo_px))
                img.save(picture, "JPEG", quality=90)
                h = photo_pt * img.height / img.width
            lines.append(b"q %d 0 0 %.2f %d 60 cm /Im0 Do Q" % (photo_pt, h, 560 - photo_pt))
        out.append((595.0, 842.0, b"\n".join(lines), picture))
    write_pdf(path, out)


def main():
    out = os.path.abspath(sys.argv[1])
    quick = "--quick" in sys.argv[2:]
    rng = random.Random(SEED)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    work = tempfile.mkdtemp(prefix="docbench-fixtures-")
    office = Office(work)
    files = []
    try:
        # Text: Writer renders the generated document (the quick set draws
        # its own). Mixed: text, a vector chart and a 1600-pixel photo shown
        # 4 inches wide (400 dpi) on each page.
        if quick:
            drawn_pdf(os.path.join(out, "text.pdf"), rng, 3)
            drawn_pdf(os.path.join(out, "mixed.pdf"), rng, 2, work)
        else:
            src = os.path.join(work, "text.docx")
            word_document(src, rng, 200, "Annual record")
            office.convert("pdf", work, [src])
            shutil.move(os.path.join(work, "text.pdf"), os.path.join(out, "text.pdf"))
            drawn_pdf(os.path.join(out, "mixed.pdf"), rng, 60, work, 1600, 288)

        # Scan-like.
        dpi = 100 if quick else 300
        scans = []
        for k in range(2 if quick else 40):
            jpeg = os.path.join(work, f"scan{k}.jpg")
            scans.append((jpeg, scan_page(jpeg, rng, dpi)))
        jpeg_pdf(os.path.join(out, "scan.pdf"), scans, dpi)
        files += [{"name": "text.pdf", "set": "text"}, {"name": "scan.pdf", "set": "scan"},
                  {"name": "mixed.pdf", "set": "mixed"}]

        # Office documents.
        count = 1 if quick else 100
        for kind in ("docx", "xlsx", "pptx"):
            os.makedirs(os.path.join(out, kind))
        slides = []
        for k in range(count):
            pages = 2 if quick else rng.randint(2, 30)
            name = f"doc{k:03d}"
            word_document(os.path.join(out, "docx", name + ".docx"), rng, pages, f"Memo {k + 1}")
            workbook(os.path.join(out, "xlsx", name + ".xlsx"), rng, pages)
            flat = os.path.join(work, name + ".fodp")
            flat_presentation(flat, rng, pages)
            slides.append(flat)
            for kind in ("docx", "xlsx", "pptx"):
                files.append({"name": f"{kind}/{name}.{kind}", "set": kind, "pages": pages})
        office.convert("pptx", os.path.join(out, "pptx"), slides)

        for f in files:
            path = os.path.join(out, f["name"])
            f["bytes"] = os.path.getsize(path)
            if f["name"].endswith(".pdf"):
                f["pages"] = pages_of(path)
        with open(os.path.join(out, "manifest.json"), "w") as f:
            json.dump({"quick": quick, "seed": SEED, "files": files}, f, indent=2)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
