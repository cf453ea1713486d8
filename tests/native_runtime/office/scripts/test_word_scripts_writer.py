"""The font and layout scripts on documents loaded by a real Writer (the
documents made with python-docx and edited with zipfile): substitutions
and their notices, the line grid on one-line and wrapped paragraphs, and
blank header stories."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

# fontconfig reads its configuration once, at its first use in a process:
# the private font folder (a restricted copy of DejaVu Sans) comes first.
FONT_FOLDER = tempfile.mkdtemp(prefix="word-scripts-fonts-")


def _restricted_font_config():
    from fontTools.ttLib import TTFont

    fonts = os.path.join(FONT_FOLDER, "fonts")
    os.makedirs(fonts)
    font = TTFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
    for record in font["name"].names:
        if record.nameID in (1, 4, 16):
            record.string = "Restricted Test"
        elif record.nameID == 6:
            record.string = "RestrictedTest"
    font["OS/2"].fsType = 0x0002
    font.save(os.path.join(fonts, "RestrictedTest.ttf"))
    config = os.path.join(FONT_FOLDER, "fonts.conf")
    with open(config, "w") as out:
        out.write('<?xml version="1.0"?><fontconfig><include ignore_missing="yes">/etc/fonts/fonts.conf</include>'
                  '<dir>%s</dir><cachedir>%s</cachedir></fontconfig>' % (fonts, os.path.join(FONT_FOLDER, "cache")))
    return config


os.environ["FONTCONFIG_FILE"] = _restricted_font_config()

import docx  # noqa: E402
from docx.oxml.ns import qn  # noqa: E402
from docx.shared import Pt  # noqa: E402
import uno  # noqa: E402

import word_font_metrics  # noqa: E402
import word_layout  # noqa: E402
from script_helpers import replace_part  # noqa: E402
from writer_session import WriterSession  # noqa: E402


def tearDownModule():
    shutil.rmtree(FONT_FOLDER, ignore_errors=True)


def runs_of(document):
    found = []
    for paragraph in word_layout.document_paragraphs(document.getText()):
        for portion in word_layout._elements(paragraph):
            if portion.getString():
                found.append(portion)
    return found


class WriterScripts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = WriterSession({"FONTCONFIG_FILE": os.environ["FONTCONFIG_FILE"]})
        cls.folder = tempfile.mkdtemp(prefix="word-scripts-docs-")

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        word_font_metrics.windows_font_details.cache_clear()
        word_font_metrics.windows_font_line_twips.cache_clear()

    def save(self, document, name):
        path = os.path.join(self.folder, name)
        document.save(path)
        return path

    def latin_document(self, name, font, runs=1, text="Some text "):
        made = docx.Document()
        paragraph = made.add_paragraph()
        for _ in range(runs):
            run = paragraph.add_run(text)
            run.font.name = font
        return self.save(made, name)

    def test_calibri_becomes_carlito(self):
        document = self.session.load(self.latin_document("calibri.docx", "Calibri", runs=30))
        notices = word_font_metrics.substitute_document_fonts(document)
        self.assertEqual(notices, [{"code": "missing-font", "font": "Calibri", "replacement": "Carlito"}])
        names = {portion.getPropertyValue("CharFontName") for portion in runs_of(document)}
        self.assertEqual(names, {"Carlito"})

    def test_installed_and_symbol_fonts(self):
        listed = self.session.load(self.latin_document("list.docx", "Foo;DejaVu Sans"))
        self.assertEqual(word_font_metrics.substitute_document_fonts(listed), [])
        symbols = self.session.load(self.latin_document("wingdings.docx", "Wingdings"))
        self.assertEqual(word_font_metrics.substitute_document_fonts(symbols),
                         [{"code": "missing-font", "font": "Wingdings", "replacement": ""}])
        self.assertEqual({p.getPropertyValue("CharFontName") for p in runs_of(symbols)}, {"Wingdings"})

    def test_simsun_becomes_noto_serif_cjk(self):
        made = docx.Document()
        paragraph = made.add_paragraph()
        for _ in range(3):
            run = paragraph.add_run("中文文本")
            run._element.get_or_add_rPr().get_or_add_rFonts().set(qn("w:eastAsia"), "SimSun")
        document = self.session.load(self.save(made, "simsun.docx"))
        notices = word_font_metrics.substitute_document_fonts(document)
        self.assertEqual(notices, [{"code": "missing-font", "font": "SimSun", "replacement": "Noto Serif CJK SC"}])
        self.assertEqual({p.getPropertyValue("CharFontNameAsian") for p in runs_of(document)}, {"Noto Serif CJK SC"})

    def test_an_embedding_restricted_font(self):
        self.assertEqual(word_font_metrics.windows_font_details("Restricted Test", 12)[1], True)
        document = self.session.load(self.latin_document("restricted.docx", "Restricted Test"))
        family = runs_of(document)[0].getPropertyValue("CharFontFamily")
        notices = word_font_metrics.substitute_document_fonts(document)
        # The replacement follows the family Writer reports for the run: its
        # DOCX import leaves the default style's roman family on every run,
        # which makes the first serif candidate the replacement.
        expected = "Liberation Serif" if family == word_font_metrics.FAMILY_ROMAN else "Liberation Sans"
        self.assertEqual(notices, [{"code": "embedding-restricted", "font": "Restricted Test",
                                    "replacement": expected}])
        self.assertEqual({p.getPropertyValue("CharFontName") for p in runs_of(document)}, {expected})

    def test_the_import_copy_loads_with_the_dash_bound(self):
        made = docx.Document()
        run = made.add_paragraph().add_run("Hello\u2014world")
        fonts = run._element.get_or_add_rPr().get_or_add_rFonts()
        fonts.set(qn("w:hAnsi"), "Carlito")
        fonts.set(qn("w:eastAsia"), "Noto Serif CJK SC")
        path = self.save(made, "dash.docx")
        with word_layout.docx_import_source(path) as source:
            self.assertNotEqual(source, path)
            document = self.session.load(source)
            portions = [(p.getString(), p.getPropertyValue("CharFontNameAsian")) for p in runs_of(document)]
        self.assertEqual(portions, [("Hello", "Noto Serif CJK SC"), ("\u2014", "Carlito"),
                                    ("world", "Noto Serif CJK SC")])

    def grid_document(self, name, header_border=False):
        made = docx.Document()
        one_line = made.add_paragraph()
        run = one_line.add_run("短い段落")
        wrapped = made.add_paragraph()
        wrapped.add_run("長" * 400)
        # Single automatic spacing (the template's Normal has 115 %).
        made.styles["Normal"].paragraph_format.line_spacing = 1.0
        for run in one_line.runs + wrapped.runs:
            fonts = run._element.get_or_add_rPr().get_or_add_rFonts()
            fonts.set(qn("w:eastAsia"), "Noto Serif CJK SC")
            run.font.size = Pt(10.5)
        header = made.sections[0].header
        header.is_linked_to_previous = False
        header_paragraph = header.paragraphs[0]
        header_paragraph.style.font.size = Pt(10.5)
        if header_border:
            header_paragraph._element.get_or_add_pPr().append(docx.oxml.parse_xml(
                '<w:pBdr xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
                '<w:bottom w:val="single" w:sz="6" w:space="1" w:color="000000"/></w:pBdr>'))
        path = self.save(made, name)

        def lines_grid(data):
            return data.replace(b"</w:sectPr>", b'<w:docGrid w:type="lines" w:linePitch="312"/></w:sectPr>')

        replace_part(path, "word/document.xml", lines_grid)
        return path

    def test_the_line_grid(self):
        path = self.grid_document("grid.docx")
        document = self.session.load(path)
        counts = word_layout.apply_docx_layout_compatibility(document, path, uno)
        paragraphs = list(word_layout.text_paragraphs(document.getText()))
        one_line, wrapped = paragraphs[0], paragraphs[1]
        self.assertEqual(one_line.getPropertyValue("ParaLineSpacing").Mode, word_layout.LINE_SPACING_FIXED)
        self.assertEqual(one_line.getPropertyValue("ParaLineSpacing").Height, round(312 * 2540 / 1440))
        bag = {entry.Name: entry.Value for entry in one_line.getPropertyValue("ParaInteropGrabBag")}
        self.assertIs(bag.get("originalAutoLineSpacing"), True)
        self.assertEqual(wrapped.getPropertyValue("ParaLineSpacing").Mode, word_layout.LINE_SPACING_AUTO)
        self.assertGreaterEqual(counts["gridLines"], 1)
        style = document.getStyleFamilies().getByName("PageStyles").getByName(
            document.getCurrentController().getViewCursor().getPropertyValue("PageStyleName"))
        header = style.getPropertyValue("HeaderText").createEnumeration().nextElement()
        self.assertEqual(header.getPropertyValue("ParaLineSpacing").Mode, word_layout.LINE_SPACING_FIXED)
        self.assertEqual(counts["blankStoryLines"], 1)

        bordered_path = self.grid_document("grid-border.docx", header_border=True)
        bordered = self.session.load(bordered_path)
        self.assertEqual(word_layout.apply_docx_layout_compatibility(bordered, bordered_path, uno)["blankStoryLines"],
                         0)


if __name__ == "__main__":
    unittest.main()
