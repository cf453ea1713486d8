#!/usr/bin/python3
"""Word packages and embedded fonts for the package-check tests.

  docx_fixtures.py package OUT    reads a JSON description on standard input:
      {"entries": [{"name": text | "name_hex": hex, "hex": data}, ...],
       "stored": bool, "zip64": bool, "patches": [{"entry": i, "size": n, "crc": n}, ...]}
    and writes the archive with Python's zipfile (repeated names allowed);
    a patch overwrites the declared size or the checksum of entry i in both
    its local header and its central-directory record; "zip64" ends the
    archive with the ZIP64 end record, the plain one holding only markers.
  docx_fixtures.py fonts DIR GUID INK_NAME PDF_NAME
    writes the font variants the tests use, each obfuscated with GUID.
"""
import io
import logging
import json
import struct
import sys
import warnings
import zipfile


def write_package(out, spec):
    compression = zipfile.ZIP_STORED if spec.get("stored") else zipfile.ZIP_DEFLATED
    raw_names = {}
    buffer = io.BytesIO()
    warnings.simplefilter("ignore")
    zipfile.ZIP_FILECOUNT_LIMIT = 0 if spec.get("zip64") else 0xFFFF
    with zipfile.ZipFile(buffer, "w", compression) as archive:
        for index, entry in enumerate(spec["entries"]):
            data = bytes.fromhex(entry.get("hex", ""))
            if "name_hex" in entry:
                raw = bytes.fromhex(entry["name_hex"])
                name = "\x01" * len(raw)  # a placeholder of the same length
                raw_names[index] = raw
            else:
                name = entry["name"]
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = compression
            archive.writestr(info, data)
        infos = archive.infolist()
    data = bytearray(buffer.getvalue())

    # The central directory, from the end record (no archive comment here).
    eocd = data.rfind(b"PK\x05\x06")
    count, = struct.unpack_from("<H", data, eocd + 10)
    directory, = struct.unpack_from("<I", data, eocd + 16)
    if spec.get("zip64"):
        struct.pack_into("<HHII", data, eocd + 8, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
    central = []
    at = directory
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, at + 28)
        central.append(at)
        at += 46 + name_len + extra_len + comment_len

    for index, raw in raw_names.items():
        local = infos[index].header_offset
        data[local + 30:local + 30 + len(raw)] = raw
        data[central[index] + 46:central[index] + 46 + len(raw)] = raw
    for patch in spec.get("patches", []):
        local = infos[patch["entry"]].header_offset
        record = central[patch["entry"]]
        if "size" in patch:
            struct.pack_into("<I", data, local + 22, patch["size"])
            struct.pack_into("<I", data, record + 24, patch["size"])
        if "crc" in patch:
            struct.pack_into("<I", data, local + 14, patch["crc"])
            struct.pack_into("<I", data, record + 16, patch["crc"])
    with open(out, "wb") as f:
        f.write(data)


def write_fonts(folder, guid, ink_name, pdf_name):
    from fontTools import subset
    from fontTools.ttLib import TTFont
    from fontTools.ttLib.tables.DefaultTable import DefaultTable

    key = bytes.fromhex(guid.strip("{}").replace("-", ""))[::-1]
    source = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

    logging.getLogger("fontTools").setLevel(logging.ERROR)
    subsets = {}

    def load(glyphs):
        # One subset per glyph count, each variant read back from its bytes.
        if glyphs in subsets:
            return TTFont(io.BytesIO(subsets[glyphs]))
        font = TTFont(source)
        options = subset.Options()
        options.name_IDs = ["*"]
        options.name_languages = ["*"]
        options.name_legacy = True
        options.notdef_outline = True
        options.recalc_bounds = True
        subsetter = subset.Subsetter(options)
        subsetter.populate(glyphs=font.getGlyphOrder()[:glyphs])
        subsetter.subset(font)
        stream = io.BytesIO()
        font.save(stream)
        subsets[glyphs] = stream.getvalue()
        return TTFont(io.BytesIO(subsets[glyphs]))

    def rename(font, family, mac_family=None):
        table = font["name"]
        table.names = [n for n in table.names if n.nameID not in (1, 16)]
        table.setName(family, 1, 3, 1, 0x409)
        table.setName(family, 16, 3, 1, 0x409)
        table.setName(family, 1, 0, 3, 0)
        table.setName(family, 16, 0, 3, 0)
        table.setName(mac_family or family, 1, 1, 0, 0)
        table.setName(mac_family or family, 16, 1, 0, 0)

    def save(font, name, adjust=None, fs_type=0, raw_tables=()):
        font["OS/2"].fsType = fs_type
        for tag, payload in raw_tables:
            table = DefaultTable(tag)
            table.data = payload
            font[tag] = table
        stream = io.BytesIO()
        font.save(stream)  # checksums and the adjustment recomputed
        data = bytearray(stream.getvalue())
        if adjust is not None:
            head = data.find(b"head", 12)
            offset, = struct.unpack_from(">I", data, head + 8)
            old, = struct.unpack_from(">I", data, offset + 8)
            struct.pack_into(">I", data, offset + 8, (old + adjust) & 0xFFFFFFFF)
        for i in range(32):
            data[i] ^= key[i % 16]
        with open(f"{folder}/{name}.odttf", "wb") as f:
            f.write(data)

    def pdf(name, **kw):
        font = load(600)
        rename(font, pdf_name, kw.pop("mac_family", None))
        save(font, name, **kw)

    def ink(name, glyphs=200, **kw):
        font = load(glyphs)
        rename(font, ink_name)
        save(font, name, **kw)

    pdf("pdf")
    pdf("pdf-fs0008", fs_type=0x0008)
    pdf("pdf-fs000c", fs_type=0x000C)
    pdf("pdf-fs0004", fs_type=0x0004)
    pdf("pdf-adjusted", adjust=1)
    pdf("pdf-mac-differs", mac_family=pdf_name[:-1] + ("0" if pdf_name[-1] != "0" else "1"))
    pdf("pdf-gvar", raw_tables=[("gvar", b"\0" * 64)])
    pdf("pdf-svg", raw_tables=[("SVG ", b"\0" * 64)])
    ink("ink")
    ink("ink-fs0008", fs_type=0x0008)
    ink("ink-515", glyphs=515)
    ink("ink-large", raw_tables=[("zzzz", b"\x5a" * 2097152)])


def main():
    if sys.argv[1] == "package":
        write_package(sys.argv[2], json.load(sys.stdin))
    elif sys.argv[1] == "fonts":
        write_fonts(*sys.argv[2:6])
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main()
