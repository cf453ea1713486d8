"""The font script on its own: candidates, name tables, the measurement
through fontconfig and the font's tables (a restricted copy of DejaVu Sans
made with fontTools), and the catalogue failure."""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import word_font_metrics as metrics

SCRIPTS = os.path.dirname(metrics.__file__)
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def name_table(records, storage=b""):
    """A "name" table from (platform, encoding, language, name id, raw string) rows."""
    header = struct.pack(">HHH", 0, len(records), 6 + 12 * len(records))
    body = b""
    strings = b""
    for platform, encoding, language, name_id, raw in records:
        body += struct.pack(">HHHHHH", platform, encoding, language, name_id, len(raw), len(strings))
        strings += raw
    return header + body + strings + storage


class FreeFontCandidates(unittest.TestCase):
    def test_table(self):
        serif_jp = ["Noto Serif CJK JP", "Noto Serif JP", "Source Han Serif JP", "思源宋体", "Noto Serif CJK SC",
                    "Noto Serif SC", "WenQuanYi Zen Hei"]
        self.assertEqual(metrics.free_font_candidates("MS Mincho", "Asian", 0), serif_jp)
        # "gothic" is tested before "malgun".
        malgun = metrics.free_font_candidates("Malgun Gothic", "Asian", 0)
        self.assertEqual(malgun[:4], ["Noto Sans CJK JP", "Noto Sans JP", "Source Han Sans JP", "思源黑体"])
        self.assertEqual(metrics.free_font_candidates("Batang", "Asian", 0)[0], "Noto Sans CJK KR")
        self.assertEqual(metrics.free_font_candidates("SimSun", "Asian", 0)[0], "Noto Serif CJK SC")
        self.assertEqual(metrics.free_font_candidates("Consolas", "", 0),
                         ["Liberation Mono", "Noto Sans Mono", "DejaVu Sans Mono", "Cascadia Mono", "Ubuntu Mono"])
        self.assertEqual(metrics.free_font_candidates("Anything", "", 2)[0], "Liberation Mono")
        self.assertEqual(metrics.free_font_candidates("Cambria Math", "", 0),
                         ["Caladea", "Liberation Serif", "Noto Serif", "DejaVu Serif", "Noto Serif SC"])
        self.assertEqual(metrics.free_font_candidates("Calibri Light", "", 0)[0], "Carlito")
        self.assertEqual(metrics.free_font_candidates("Georgia", "", 3)[0], "Liberation Serif")
        self.assertEqual(metrics.free_font_candidates("PT Serif", "", 0)[0], "Liberation Serif")
        self.assertEqual(metrics.free_font_candidates("PT Sans Serif", "", 0)[0], "Liberation Sans")
        self.assertEqual(metrics.free_font_candidates("Webdings", "", 0), [])
        self.assertEqual(metrics.free_font_candidates("Symbol", "Asian", 0), [])
        self.assertEqual(metrics.free_font_candidates("Arial", "Complex", 0), [])


class FontFamilyAliases(unittest.TestCase):
    def test_hand_built_tables(self):
        table = name_table([
            (3, 1, 0x409, 1, "Fancy Sans".encode("utf-16-be")),
            (3, 1, 0x409, 2, "Bold".encode("utf-16-be")),
            (1, 0, 0, 4, "Caf\x8e Full".encode("latin-1")),  # Mac Roman é
            (3, 1, 0x804, 6, "FancySans-Regular".encode("utf-16-be")),
            (0, 3, 0, 16, "Fancy Typographic".encode("utf-16-be")),
        ])
        self.assertEqual(metrics.font_family_aliases(table),
                         {"fancy sans", "café full", "fancysans-regular", "fancy typographic"})

    def test_broken_records_are_skipped(self):
        good = name_table([(3, 1, 0x409, 1, "Kept".encode("utf-16-be"))])
        # A second record whose string would pass the end of the data.
        header = struct.pack(">HHH", 0, 2, 6 + 24)
        records = struct.pack(">HHHHHH", 3, 1, 0x409, 1, 8, 0) + struct.pack(">HHHHHH", 3, 1, 0x409, 4, 200, 8)
        table = header + records + "Kept".encode("utf-16-be")
        self.assertEqual(metrics.font_family_aliases(table), {"kept"})
        self.assertEqual(metrics.font_family_aliases(good), {"kept"})
        # An odd-length UTF-16 string does not decode.
        self.assertEqual(metrics.font_family_aliases(name_table([(3, 1, 0x409, 1, b"abc")])), set())
        self.assertEqual(metrics.font_family_aliases(b"\x00\x00\x00\x05\x00"), set())
        # A count larger than the records present.
        self.assertEqual(metrics.font_family_aliases(struct.pack(">HHH", 0, 50, 6) + b"\x00" * 5), set())


class Measurement(unittest.TestCase):
    def setUp(self):
        metrics.windows_font_details.cache_clear()
        metrics.windows_font_line_twips.cache_clear()

    def test_installed_fonts_are_measured_and_fallbacks_refused(self):
        height, restricted = metrics.windows_font_details("DejaVu Sans", 12)
        self.assertFalse(restricted)
        # DejaVu Sans: 2048 units, win 1901 + 483, hhea 1901 - (-483), gap 0.
        self.assertEqual(height, round((1901 + 483) * 240 / 2048))
        self.assertEqual(metrics.windows_font_line_twips("DejaVu Sans", 12, False, False), height)
        self.assertEqual(metrics.windows_font_details("dejavu sans", 12)[0], height)
        # fontconfig answers some fallback for an unknown family: never taken.
        self.assertIsNone(metrics.windows_font_details("No Such Family Anywhere", 12))

    def test_line_height_adds_the_external_leading(self):
        # scale 12 x 20 / 1000 = 0.24; cell 1000; external 200 - (1000 - 900) = 100.
        self.assertEqual(metrics.line_height_twips(12, 1000, 800, 200, 700, -200, 200), 240 + 24)
        # A negative external leading adds nothing.
        self.assertEqual(metrics.line_height_twips(12, 1000, 800, 200, 800, -200, 0), 240)

    def test_refused_requests_make_no_fontconfig_call(self):
        calls = []
        original = metrics.fontconfig_match
        metrics.fontconfig_match = lambda *arguments: calls.append(arguments)
        try:
            self.assertIsNone(metrics.windows_font_details("x" * 32, 12))
            self.assertIsNone(metrics.windows_font_details("", 12))
            self.assertIsNone(metrics.windows_font_details("DejaVu Sans", 0))
            self.assertIsNone(metrics.windows_font_details("DejaVu Sans", 1638))
            self.assertEqual(calls, [])
            self.assertIsNone(metrics.windows_font_details("x" * 31, 12))
            self.assertEqual(len(calls), 1)
        finally:
            metrics.fontconfig_match = original

    def test_a_restricted_font(self):
        from fontTools.ttLib import TTFont

        folder = tempfile.mkdtemp(prefix="word-fonts-")
        try:
            font = TTFont(DEJAVU)
            for record in font["name"].names:
                if record.nameID in (1, 4, 6, 16):
                    record.string = "Restricted Test" if record.nameID != 6 else "RestrictedTest"
            font["OS/2"].fsType = 0x0002
            fonts = os.path.join(folder, "fonts")
            os.makedirs(fonts)
            font.save(os.path.join(fonts, "RestrictedTest.ttf"))
            config = os.path.join(folder, "fonts.conf")
            with open(config, "w") as out:
                out.write('<?xml version="1.0"?><fontconfig><include ignore_missing="yes">/etc/fonts/fonts.conf'
                          '</include><dir>%s</dir><cachedir>%s</cachedir></fontconfig>'
                          % (fonts, os.path.join(folder, "cache")))
            program = ("import json, sys; sys.path.insert(0, %r); import word_font_metrics as m; "
                       "print(json.dumps([m.windows_font_details('Restricted Test', 12), "
                       "m.windows_font_details('DejaVu Sans', 12)]))" % SCRIPTS)
            environment = dict(os.environ, FONTCONFIG_FILE=config, HOME=folder)
            answer = json.loads(subprocess.run([sys.executable, "-c", program], env=environment, check=True,
                                               capture_output=True, text=True).stdout)
            self.assertEqual(answer[0][1], True)
            self.assertEqual(answer[1][1], False)
            self.assertEqual(answer[0][0], answer[1][0])
        finally:
            shutil.rmtree(folder, ignore_errors=True)


class Substitution(unittest.TestCase):
    def test_an_unreadable_catalogue_is_the_one_notice(self):
        class Untouchable:
            def __getattr__(self, name):
                raise AssertionError("touched " + name)

        class Broken:
            def getCurrentController(self):
                raise RuntimeError("no controller")

            def __getattr__(self, name):
                raise AssertionError("touched " + name)

        self.assertEqual(metrics.substitute_document_fonts(Broken()),
                         [{"code": "font-check-unavailable", "font": "", "replacement": ""}])

    def substitute(self, ranges, catalogue=("Liberation Sans", "Liberation Serif", "Carlito", "DejaVu Sans"),
                   restricted=()):
        """substitute_document_fonts over stand-in ranges, with a given catalogue and measurements."""
        saved = (metrics.font_catalogue, metrics.document_font_ranges, metrics.windows_font_details)
        measured = []

        def details(name, points=12, bold=False, italic=False):
            measured.append(name)
            if name.casefold() in (c.casefold() for c in catalogue):
                return 300, name in restricted
            return None

        metrics.font_catalogue = lambda document: {name.casefold(): name for name in catalogue}
        metrics.document_font_ranges = lambda document: iter(ranges)
        metrics.windows_font_details = details
        try:
            return metrics.substitute_document_fonts(object()), measured
        finally:
            metrics.font_catalogue, metrics.document_font_ranges, metrics.windows_font_details = saved

    def test_decisions_notices_and_the_symbol_set(self):
        from uno_stand_ins import Portion

        ranges = [Portion("text", CharFontName="Calibri") for _ in range(30)]
        ranges.append(Portion("", CharFontName="Gone Sans"))
        ranges.append(Portion("x", CharFontName="Gone Symbolic", CharFontCharSet=10))
        ranges.append(Portion("y", CharFontName="Fancy;DejaVu Sans"))
        ranges.append(Portion("z", CharFontName="Carlito"))
        notices, measured = self.substitute(ranges, restricted=("Carlito",))
        self.assertEqual(notices, [
            {"code": "missing-font", "font": "Calibri", "replacement": "Liberation Sans"},
            {"code": "missing-font", "font": "Gone Sans", "replacement": "Liberation Sans"},
            {"code": "missing-font", "font": "Gone Symbolic", "replacement": ""},
            {"code": "embedding-restricted", "font": "Carlito", "replacement": "Liberation Sans"},
        ])
        self.assertEqual({r.getPropertyValue("CharFontName") for r in ranges[:30]}, {"Liberation Sans"})
        self.assertEqual(ranges[31].getPropertyValue("CharFontName"), "Gone Symbolic")
        self.assertEqual(ranges[32].getPropertyValue("CharFontName"), "Fancy;DejaVu Sans")
        # One decision for the thirty Calibri runs.
        self.assertEqual(measured.count("Calibri"), 1)

    def test_a_failed_replacement_and_an_incomplete_scan(self):
        from uno_stand_ins import Portion

        class Stubborn(Portion):
            def setPropertyValue(self, name, value):
                raise RuntimeError("read only")

        class Broken(Portion):
            def getString(self):
                raise AssertionError("unexpected")

            def getPropertyValue(self, name):
                raise AssertionError("unexpected")

        notices, _ = self.substitute([Stubborn("a", CharFontName="Arial"), Portion("b", CharFontName="Gone"),
                                      Broken("c")])
        self.assertEqual(notices, [
            {"code": "font-replacement-failed", "font": "Arial", "replacement": ""},
            {"code": "missing-font", "font": "Gone", "replacement": "Liberation Sans"},
            {"code": "font-check-incomplete", "font": "", "replacement": ""},
        ])

    def test_suffixes_by_script(self):
        self.assertEqual(metrics.script_suffixes(""), [""])
        self.assertEqual(metrics.script_suffixes("中文"), ["Asian"])
        self.assertEqual(metrics.script_suffixes("中文 abc"), ["Asian", ""])
        self.assertEqual(metrics.script_suffixes("שלום "), ["Complex"])
        self.assertEqual(metrics.script_suffixes("  "), [])
        self.assertEqual(metrics.script_suffixes("\U00031300"), ["Asian"])
        self.assertEqual(metrics.script_suffixes("\U00031350"), [""])


if __name__ == "__main__":
    unittest.main()
