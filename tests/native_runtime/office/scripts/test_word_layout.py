"""The layout pass on UNO stand-ins (grid arithmetic, character indents),
the compression read from the user's package, and the import copy: style
names, punctuation binding and the copy's life."""

import io
import os
import re
import tempfile
import unittest
import zipfile
import xml.etree.ElementTree as ElementTree

import word_layout as layout
from uno_stand_ins import Document, FakeUno, Paragraph, Portion, PropertySet, Struct

W = layout.WORD_XML
WNS = 'xmlns:w="%s"' % W


def docx(path, parts, methods=None):
    with zipfile.ZipFile(path, "w") as archive:
        for name, data in parts.items():
            info = zipfile.ZipInfo(name, (2023, 5, 6, 7, 8, 10))
            info.compress_type = (methods or {}).get(name, zipfile.ZIP_DEFLATED)
            archive.writestr(info, data)


def document_xml(body):
    return ('<?xml version="1.0" encoding="UTF-8"?><w:document %s><w:body>%s</w:body></w:document>'
            % (WNS, body)).encode("utf-8")


class LayoutPass(unittest.TestCase):
    def setUp(self):
        self.heights = {}
        self.original = layout.windows_font_line_twips
        layout.windows_font_line_twips = lambda name, size, bold, italic: self.heights.get(name)
        self.folder = tempfile.TemporaryDirectory()
        self.source = os.path.join(self.folder.name, "a.docx")
        docx(self.source, {"word/document.xml": document_xml("")})
        self.uno = FakeUno()

    def tearDown(self):
        layout.windows_font_line_twips = self.original
        self.folder.cleanup()

    def paragraph(self, percent, cell, lines=1, text="中文", **extra):
        self.heights["Cell%d" % cell] = cell
        portion = Portion(text, CharFontNameAsian="Cell%d" % cell, CharHeightAsian=10.5, CharFontName="Cell%d" % cell,
                          CharHeight=10.5)
        properties = dict(ParaLineSpacing=Struct(Mode=0, Height=percent), SnapToGrid=True,
                          ParaInteropGrabBag=(Struct(Name="originalAutoLineSpacing", Value=False),
                                              Struct(Name="other", Value=1)))
        properties.update(extra)
        return Paragraph([portion], lines=lines, **properties)

    def run_pass(self, paragraphs, source=None):
        grid = PropertySet(GridMode=1, GridBaseHeight=550, GridRubyHeight=0)
        document = Document(paragraphs, page_styles={"Standard": grid})
        return layout.apply_docx_layout_compatibility(document, source or self.source, self.uno), document

    def test_line_grid_table(self):
        rows = [
            (100, 300, 1, 550),  # round(312 x 2540 / 1440)
            (150, 500, 1, None),  # 936 = 936
            (150, 400, 1, 1101),  # 624 twips
            (100, 400, 3, None),  # wraps
            (100, 312, 1, 550),
        ]
        for percent, cell, lines, fixed in rows:
            paragraph = self.paragraph(percent, cell, lines)
            counts, document = self.run_pass([paragraph])
            spacing = paragraph.properties["ParaLineSpacing"]
            if fixed is None:
                self.assertEqual((spacing.Mode, counts["gridLines"]), (0, 0), (percent, cell))
                continue
            self.assertEqual((spacing.Mode, spacing.Height), (3, fixed), (percent, cell))
            self.assertEqual(counts["gridLines"], 1)
            bag = paragraph.properties["ParaInteropGrabBag"]
            self.assertEqual([entry.Name for entry in bag], ["other", "originalAutoLineSpacing"])
            self.assertIs(bag[-1].Value, True)
            self.assertEqual(document.reformatted, 1)

    def test_native_grid_baseline_takes_the_pitch_times_the_spacing(self):
        paragraph = self.paragraph(150, 300)
        grid = PropertySet(GridMode=1, GridBaseHeight=550, GridRubyHeight=0)
        document = Document([paragraph], page_styles={"Standard": grid},
                            settings={"SupportsWordAutoGridBaseline": True})
        layout.apply_docx_layout_compatibility(document, self.source, self.uno)
        self.assertEqual(paragraph.properties["ParaLineSpacing"].Height, round(468 * 2540 / 1440))

    def test_character_indent(self):
        paragraph = self.paragraph(100, 300, ParaFirstLineIndentUnit=(2, 20), CharHeightAsian=12.0)
        counts, _ = self.run_pass([paragraph])
        self.assertEqual(counts["characterIndents"], 1)
        self.assertEqual(paragraph.properties["ParaFirstLineIndent"], 741)
        same = self.paragraph(100, 300, ParaFirstLineIndentUnit=(2, 20), CharHeightAsian=10.505)
        self.assertEqual(self.run_pass([same])[0]["characterIndents"], 0)
        other_unit = self.paragraph(100, 300, ParaFirstLineIndentUnit=(2, 1), CharHeightAsian=12.0)
        self.assertEqual(self.run_pass([other_unit])[0]["characterIndents"], 0)

    def test_untouched_documents(self):
        zero = {"gridLines": 0, "blankStoryLines": 0, "characterIndents": 0, "characterCompression": 0}
        paragraph = self.paragraph(100, 300)
        self.assertEqual(self.run_pass([paragraph], source=os.path.join(self.folder.name, "a.doc"))[0], zero)
        latin = self.paragraph(100, 300, text="Latin only")
        self.assertEqual(self.run_pass([latin])[0], zero)
        self.assertEqual(paragraph.properties["ParaLineSpacing"].Mode, 0)
        # A field in the paragraph makes it ineligible.
        fielded = self.paragraph(100, 300)
        fielded.portions.append(Portion("1", kind="TextField"))
        self.assertEqual(self.run_pass([fielded])[0], zero)
        # A bookmark without text does not.
        marked = self.paragraph(100, 300)
        marked.portions.insert(0, Portion("", kind="Bookmark"))
        self.assertEqual(self.run_pass([marked])[0]["gridLines"], 1)


class CharacterCompression(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def read(self, settings, document=b"", styles=None):
        path = os.path.join(self.folder.name, "c.docx")
        parts = {"word/settings.xml": settings, "word/document.xml": document or document_xml("<w:p/>")}
        if styles is not None:
            parts["word/styles.xml"] = styles
        docx(path, parts)
        return layout.source_character_compression(path)

    def settings(self, inner):
        return ('<w:settings %s>%s</w:settings>' % (WNS, inner)).encode()

    def test_values(self):
        control = '<w:characterSpacingControl w:val="%s"/>'
        self.assertEqual(self.read(self.settings(control % "compressPunctuationAndJapaneseKana")), 2)
        self.assertEqual(self.read(self.settings(control % "compressPunctuation")), 1)
        self.assertEqual(self.read(self.settings(control % "doNotCompress")), 0)
        self.assertIsNone(self.read(self.settings(control % "other")))
        self.assertIsNone(self.read(self.settings("")))
        kinsoku = document_xml('<w:p><w:pPr><w:kinsoku w:val="0"/></w:pPr></w:p>')
        self.assertIsNone(self.read(self.settings(control % "compressPunctuation"), kinsoku))
        styles = ('<w:styles %s><w:style><w:pPr><w:topLinePunct/></w:pPr></w:style></w:styles>' % WNS).encode()
        self.assertIsNone(self.read(self.settings(control % "compressPunctuation"), styles=styles))
        entity = b'<!DOCTYPE x [<!ENTITY a "b">]>' + self.settings(control % "compressPunctuation")
        self.assertIsNone(self.read(entity))
        self.assertIsNone(self.read(b"<!entity " + self.settings(control % "compressPunctuation")))
        large = self.settings(control % "compressPunctuation" + "<!--" + "x" * (3 << 20) + "-->")
        self.assertIsNone(self.read(large))
        self.assertIsNone(layout.source_character_compression(os.path.join(self.folder.name, "missing.docx")))


def styles_part(styles):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:styles %s '
            'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" '
            'xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml" mc:Ignorable="w14">%s</w:styles>'
            % (WNS, styles)).encode("utf-8")


def style(style_id, name, custom=False, kind="paragraph", extra=""):
    return ('<w:style w:type="%s" w:styleId="%s"%s><w:name w:val="%s"/>%s</w:style>'
            % (kind, style_id, ' w:customStyle="1"' if custom else "", name, extra))


class DistinctStyleNames(unittest.TestCase):
    def names(self, data):
        root = ElementTree.fromstring(data)
        return [s.find("{%s}name" % W).get("{%s}val" % W) for s in root.iter("{%s}style" % W)]

    def test_case_twins(self):
        part = styles_part(style("TOC2", "TOC 2", custom=True) + style("TOC20", "toc 2"))
        renamed = layout.distinct_style_names(part)
        self.assertEqual(self.names(renamed), ["PlovArix import TOC2", "toc 2"])
        # Declarations and prefixes as written, the Ignorable prefix still declared.
        self.assertIn(b'xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml"', renamed)
        self.assertIn(b'mc:Ignorable="w14"', renamed)
        self.assertTrue(renamed.startswith(b'<?xml version="1.0" encoding="UTF-8"'))
        self.assertIn(b"<w:styles ", renamed)
        taken = styles_part(style("TOC2", "TOC 2", custom=True) + style("TOC20", "toc 2") +
                            style("X", "PlovArix import toc2", kind="character"))
        self.assertEqual(self.names(layout.distinct_style_names(taken))[0], "PlovArix import TOC2 2")

    def test_first_custom_keeps_its_name(self):
        part = styles_part(style("A", "Fancy", custom=True) + style("B", "FANCY", custom=True))
        self.assertEqual(self.names(layout.distinct_style_names(part)), ["Fancy", "PlovArix import B"])
        # Other types do not clash.
        other = styles_part(style("A", "Fancy") + style("B", "fancy", kind="character"))
        self.assertIsNone(layout.distinct_style_names(other))
        self.assertIsNone(layout.distinct_style_names(styles_part(style("A", "One") + style("B", "Two"))))
        self.assertIsNone(layout.distinct_style_names(b"<!DOCTYPE x>" + part))
        self.assertIsNone(layout.distinct_style_names(part + b" " * (4 << 20)))


def run(text, fonts='w:hAnsi="Calibri" w:eastAsia="SimSun"', extra=""):
    return ('<w:r><w:rPr>%s<w:rFonts %s/></w:rPr><w:t xml:space="preserve">%s</w:t></w:r>'
            % (extra, fonts, text))


class PunctuationFonts(unittest.TestCase):
    def runs(self, data):
        root = ElementTree.fromstring(data)
        found = []
        for r in root.iter("{%s}r" % W):
            fonts = r.find("{%s}rPr/{%s}rFonts" % (W, W))
            attributes = {} if fonts is None else {k.split("}")[1]: v for k, v in fonts.attrib.items()}
            texts = r.findall("{%s}t" % W)
            found.append(("".join(t.text or "" for t in texts), attributes,
                          [t.get("{http://www.w3.org/XML/1998/namespace}space") for t in texts]))
        return found

    def test_the_dash_takes_the_hansi_font(self):
        part = document_xml("<w:p>%s</w:p>" % run("Hello\u2014world"))
        runs = self.runs(layout.bind_docx_punctuation_fonts(part, None))
        self.assertEqual([text for text, _, _ in runs], ["Hello", "\u2014", "world"])
        self.assertEqual(runs[1][1], {"hAnsi": "Calibri", "eastAsia": "Calibri", "ascii": "Calibri"})
        self.assertEqual(runs[0][1], {"hAnsi": "Calibri", "eastAsia": "SimSun"})

    def test_blanks_around_the_dash_are_preserved(self):
        part = document_xml("<w:p>%s</w:p>" % run("a \u2014 b").replace(' xml:space="preserve"', ""))
        runs = self.runs(layout.bind_docx_punctuation_fonts(part, None))
        self.assertEqual([(text, space) for text, _, space in runs],
                         [("a ", ["preserve"]), ("\u2014", [None]), (" b", ["preserve"])])

    def test_themes_bind_themes(self):
        part = document_xml("<w:p>%s</w:p>" % run("x\u201cy\u201d", fonts='w:hAnsiTheme="minorHAnsi"'))
        runs = self.runs(layout.bind_docx_punctuation_fonts(part, None))
        self.assertEqual(runs[1][1], {"hAnsiTheme": "minorHAnsi", "asciiTheme": "minorHAnsi",
                                      "eastAsiaTheme": "minorHAnsi"})

    def test_runs_left_alone(self):
        for fonts, extra in (('w:hAnsi="Calibri" w:eastAsia="SimSun" w:hint="eastAsia"', ""),
                             ('w:hAnsi="Calibri" w:eastAsia="SimSun"', "<w:cs/>"),
                             ('w:hAnsi="Calibri" w:eastAsia="SimSun"', "<w:rtl/>"),
                             ('w:ascii="Calibri" w:hAnsi="Calibri" w:eastAsia="Calibri"', ""),
                             ('w:eastAsia="SimSun"', "")):
            part = document_xml("<w:p>%s</w:p>" % run("a\u2014b", fonts=fonts, extra=extra))
            self.assertIsNone(layout.bind_docx_punctuation_fonts(part, None), (fonts, extra))
        self.assertIsNone(layout.bind_docx_punctuation_fonts(document_xml("<w:p>%s</w:p>" % run("a-b")), None))
        # A "cs" switched off does not count.
        part = document_xml("<w:p>%s</w:p>" % run("a\u2014b", extra='<w:cs w:val="0"/>'))
        self.assertIsNotNone(layout.bind_docx_punctuation_fonts(part, None))

    def test_styles_give_the_fonts_and_a_cycle_gives_nothing(self):
        styles = styles_part(
            '<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:eastAsia="SimSun"/></w:rPr></w:rPrDefault>'
            '</w:docDefaults>' +
            style("Base", "Base", extra='<w:rPr><w:rFonts w:hAnsi="Georgia"/></w:rPr>') +
            '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/>'
            '<w:basedOn w:val="Base"/></w:style>' +
            style("Loop1", "Loop1", extra='<w:basedOn w:val="Loop2"/><w:rPr><w:rFonts w:hAnsi="Arial"/></w:rPr>') +
            style("Loop2", "Loop2", extra='<w:basedOn w:val="Loop1"/>'))
        plain = '<w:r><w:t>a\u2014b</w:t></w:r>'
        runs = self.runs(layout.bind_docx_punctuation_fonts(document_xml("<w:p>%s</w:p>" % plain), styles))
        self.assertEqual(runs[1][1], {"ascii": "Georgia", "eastAsia": "Georgia"})
        looped = '<w:p><w:pPr><w:pStyle w:val="Loop1"/></w:pPr>%s</w:p>' % plain
        self.assertIsNone(layout.bind_docx_punctuation_fonts(document_xml(looped), styles))

    def test_default_namespace_parts_get_a_prefix(self):
        body = ('<document xmlns="%s"%s><body><p><r><t>a\u2014b</t></r></p></body></document>')
        styles = styles_part('<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:hAnsi="Calibri"/></w:rPr>'
                             '</w:rPrDefault></w:docDefaults>')
        bound = layout.bind_docx_punctuation_fonts((body % (W, "")).encode(), styles)
        self.assertIn(('xmlns:pvWord="%s"' % W).encode(), bound)
        self.assertIn(b'<pvWord:rPr><pvWord:rFonts pvWord:ascii="Calibri" pvWord:eastAsia="Calibri"/>', bound)
        taken = layout.bind_docx_punctuation_fonts((body % (W, ' xmlns:pvWord="urn:x"')).encode(), styles)
        self.assertIn(('xmlns:pvWord_="%s"' % W).encode(), taken)
        self.assertIn(b'xmlns:pvWord="urn:x"', taken)
        self.assertEqual(len(self.runs(taken)), 3)


class ImportSource(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.before = self.leftovers()

    def tearDown(self):
        self.folder.cleanup()

    def leftovers(self):
        return {name for name in os.listdir(tempfile.gettempdir()) if name.startswith("plovarix-word-import-")}

    def make(self, styles, document):
        path = os.path.join(self.folder.name, "in.docx")
        parts = {"[Content_Types].xml": b"<Types/>", "word/document.xml": document, "word/styles.xml": styles,
                 "word/media/image1.png": b"\x89PNG stored"}
        docx(path, parts, methods={"word/media/image1.png": zipfile.ZIP_STORED})
        return path

    def test_a_rewritten_copy_keeps_the_entries(self):
        source = self.make(styles_part(style("TOC2", "TOC 2", custom=True) + style("TOC20", "toc 2")),
                           document_xml("<w:p>%s</w:p>" % run("a\u2014b")))
        with layout.docx_import_source(source) as path:
            self.assertNotEqual(path, source)
            self.assertTrue(os.path.basename(os.path.dirname(path)).startswith("plovarix-word-import-"))
            with zipfile.ZipFile(source) as original, zipfile.ZipFile(path) as rewritten:
                self.assertEqual([(i.filename, i.compress_type, i.date_time) for i in original.infolist()],
                                 [(i.filename, i.compress_type, i.date_time) for i in rewritten.infolist()])
                self.assertEqual(original.read("word/media/image1.png"), rewritten.read("word/media/image1.png"))
                self.assertIn(b"PlovArix import TOC2", rewritten.read("word/styles.xml"))
                self.assertEqual(len(PunctuationFonts.runs(None, rewritten.read("word/document.xml"))), 3)
        self.assertEqual(self.leftovers(), self.before)

    def test_the_copy_goes_when_the_body_raises(self):
        source = self.make(styles_part(""), document_xml("<w:p>%s</w:p>" % run("a\u2014b")))
        with self.assertRaises(KeyError):
            with layout.docx_import_source(source) as path:
                self.assertNotEqual(path, source)
                raise KeyError("boom")
        self.assertEqual(self.leftovers(), self.before)

    def test_the_source_itself(self):
        plain = self.make(styles_part(""), document_xml("<w:p><w:r><w:t>plain</w:t></w:r></w:p>"))
        with layout.docx_import_source(plain) as path:
            self.assertEqual(path, plain)
        doctype = self.make(b"<!DOCTYPE x>" + styles_part(style("TOC2", "TOC 2", custom=True) + style("T", "toc 2")),
                            document_xml("<w:p>%s</w:p>" % run("a\u2014b")))
        with layout.docx_import_source(doctype) as path:
            self.assertEqual(path, doctype)
        large = self.make(styles_part("<!--%s-->" % ("x" * (4 << 20))), document_xml("<w:p>%s</w:p>" % run("a\u2014b")))
        with layout.docx_import_source(large) as path:
            self.assertEqual(path, large)
        with layout.docx_import_source(os.path.join(self.folder.name, "old.doc")) as path:
            self.assertEqual(path, os.path.join(self.folder.name, "old.doc"))
        self.assertEqual(self.leftovers(), self.before)


if __name__ == "__main__":
    unittest.main()
