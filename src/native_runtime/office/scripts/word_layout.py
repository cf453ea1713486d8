# Layout settings of Word documents that Writer imports differently from
# Word, run inside LibreOffice's Python next to word-to-pdf.py.
#
# The compatibility pass works on the loaded document in memory, after font
# substitution and before the export: East Asian documents keep Word's line
# grid (single automatic spacing on a line-grid page becomes the grid's
# fixed pitch), first-line indents given in characters, blank header and
# footer stories, and the document-wide punctuation compression. It never
# saves, never refreshes fields and leaves fixed spacing, margins, font sizes
# and story content alone.
#
# The import copy is made before loading: styles whose names differ only in
# case are kept apart, and General Punctuation takes the run's hAnsi font as
# in Word. Only a disposable copy changes; the user's file is never written.

import contextlib
import copy
import io
import math
import os
import re
import shutil
import tempfile
import unicodedata
import xml.etree.ElementTree as ElementTree
import zipfile

from word_font_metrics import windows_font_line_twips

TWIP_TO_MM100 = 2540 / 1440
LINE_SPACING_AUTO = 0
LINE_SPACING_FIXED = 3
GRID_LINES = 1
UNIT_CHARACTER = 20
INVISIBLE_MARKS = ("Bookmark", "ReferenceMark", "DocumentIndexMark", "SoftPageBreak")
WORD_XML = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
XML_NAMESPACE = "http://www.w3.org/XML/1998/namespace"

ASIAN_RANGES = (
    (0x2E80, 0x9FFF),
    (0xAC00, 0xD7AF),
    (0xF900, 0xFAFF),
    (0xFF00, 0xFFEF),
    (0x20000, 0x323AF),
)

MAX_SETTINGS_PART = 2 * 1024 * 1024
MAX_DOCUMENT_PART = 32 * 1024 * 1024
MAX_STYLES_PART = 4 * 1024 * 1024
MAX_LINE_HEIGHT = 32767
ORIGINAL_AUTO_LINE_SPACING = "originalAutoLineSpacing"
COMPRESSION_VALUES = {"doNotCompress": 0, "compressPunctuation": 1, "compressPunctuationAndJapaneseKana": 2}
PARAGRAPH_TYPOGRAPHY = ("kinsoku", "wordWrap", "overflowPunct", "topLinePunct")

HEADER_STORIES = ("HeaderText", "HeaderTextFirst", "HeaderTextLeft", "HeaderTextRight")
FOOTER_STORIES = ("FooterText", "FooterTextFirst", "FooterTextLeft", "FooterTextRight")
BORDERS = ("TopBorder", "BottomBorder", "LeftBorder", "RightBorder")

CONTENT_PART = re.compile(r"word/(document|header[0-9]*|footer[0-9]*|footnotes|endnotes|comments)\.xml")
IMPORT_FOLDER_PREFIX = "plovarix-word-import-"
IMPORT_COPY_NAME = "source.docx"
STYLES_PART = "word/styles.xml"
IMPORT_STYLE_PREFIX = "PlovArix import "
TRUE_WORDS = ("1", "true", "on")
FALSE_WORDS = ("0", "false", "off")
PUNCTUATION_CATEGORIES = ("Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po")
NEW_PREFIX = "pvWord"


def w(name):
    return "{%s}%s" % (WORD_XML, name)


def has_asian_text(text):
    for character in text or "":
        code = ord(character)
        for first, last in ASIAN_RANGES:
            if first <= code <= last:
                return True
    return False


def strip_asian(text):
    return "".join(c for c in text or "" if not has_asian_text(c))


def optional_property(target, name, default=None):
    try:
        return target.getPropertyValue(name)
    except Exception:
        return default


def _elements(text):
    enumeration = text.createEnumeration()
    while enumeration.hasMoreElements():
        yield enumeration.nextElement()


def _is_table(element):
    try:
        return bool(element.supportsService("com.sun.star.text.TextTable"))
    except Exception:
        return False


def text_paragraphs(text):
    """The top-level paragraphs of a text; tables are skipped."""
    for element in _elements(text):
        if not _is_table(element):
            yield element


def document_paragraphs(text):
    """Every paragraph of a text in order, inside table cells (nested tables too)."""
    for element in _elements(text):
        if _is_table(element):
            for name in element.getCellNames():
                yield from document_paragraphs(element.getCellByName(name))
        else:
            yield element


def plain_text_portions(paragraph):
    """The paragraph's text portions, or None when it holds anything but text."""
    portions = []
    for portion in _elements(paragraph):
        kind = optional_property(portion, "TextPortionType")
        if kind in INVISIBLE_MARKS and not portion.getString():
            continue
        if kind != "Text":
            return None
        portions.append(portion)
    return portions


def _pair(value):
    """The two members of a unit pair, whichever way the bridge gives it."""
    if hasattr(value, "First") and hasattr(value, "Second"):
        return value.First, value.Second
    first, second = value
    return first, second


def _same_object(a, b):
    try:
        return a == b
    except Exception:
        return False


class FontMeasurements:
    """Line heights in twips of the fonts met in one pass, each measured once."""

    def __init__(self, document, uno_module):
        self.uno = uno_module
        self.cache = {}
        try:
            window = document.getCurrentController().getFrame().getContainerWindow()
            self.device = window.getToolkit().createScreenCompatibleDevice(1, 1)
        except Exception:
            self.device = None
        try:
            settings = document.createInstance("com.sun.star.document.Settings")
            self.native_auto_grid_baseline = settings.getPropertyValue("SupportsWordAutoGridBaseline") is True
        except Exception:
            self.native_auto_grid_baseline = False

    def line_height(self, target, asian):
        suffix = "Asian" if asian else ""
        name = optional_property(target, "CharFontName" + suffix)
        size = optional_property(target, "CharHeight" + suffix)
        if not name or size is None or not 0 < size * 20 < MAX_LINE_HEIGHT:
            return None
        weight = optional_property(target, "CharWeight" + suffix, 100)
        if weight is None:
            weight = 100
        posture = optional_property(target, "CharPosture" + suffix)
        italic = getattr(posture, "value", None) in ("ITALIC", "OBLIQUE")
        key = (name, size, weight >= 150, italic)
        if key not in self.cache:
            height = windows_font_line_twips(*key)
            if height is None:
                height = self._device_height(name, size, weight, posture)
            self.cache[key] = height if height is not None and height > 0 else None
        return self.cache[key]

    def _device_height(self, name, size, weight, posture):
        if self.device is None:
            return None
        try:
            descriptor = self.uno.createUnoStruct("com.sun.star.awt.FontDescriptor")
            descriptor.Name = name
            descriptor.Height = round(size * 20)
            descriptor.Weight = weight
            if posture is not None:
                descriptor.Slant = posture
            metric = self.device.getFont(descriptor).getFontMetric()
            return metric.Ascent + metric.Descent + metric.Leading
        except Exception:
            return None


def _page_styles(document):
    return document.getStyleFamilies().getByName("PageStyles")


def line_grid_styles(document):
    """Page style name -> grid pitch in twips, for the styles with a lines grid and no ruby."""
    grids = {}
    styles = _page_styles(document)
    for name in styles.getElementNames():
        style = styles.getByName(name)
        if optional_property(style, "GridMode") != GRID_LINES or optional_property(style, "GridRubyHeight"):
            continue
        base = optional_property(style, "GridBaseHeight")
        if base is None:
            continue
        pitch = round(base / TWIP_TO_MM100)
        if pitch > 0:
            grids[name] = pitch
    return grids


def has_wrapped_body_paragraph(document):
    """Whether some East Asian body paragraph takes more than one line."""
    try:
        cursor = document.getCurrentController().getViewCursor()
        for paragraph in text_paragraphs(document.getText()):
            if not has_asian_text(paragraph.getString()):
                continue
            cursor.gotoRange(paragraph.getStart(), False)
            cursor.gotoEndOfLine(False)
            if document.getText().compareRegionEnds(cursor.getEnd(), paragraph.getEnd()) != 0:
                return True
        return False
    except Exception:
        return True


def _refused_xml(data):
    upper = data.upper()
    return b"<!DOCTYPE" in upper or b"<!ENTITY" in upper


def _read_part(archive, name, limit):
    info = archive.getinfo(name)
    if info.file_size > limit:
        raise ValueError("part too large")
    data = archive.read(info)
    if len(data) > limit or _refused_xml(data):
        raise ValueError("part refused")
    return data


def source_character_compression(source_path):
    """The punctuation compression the user's .docx declares (0, 1 or 2), or None."""
    try:
        with zipfile.ZipFile(source_path) as archive:
            settings = _read_part(archive, "word/settings.xml", MAX_SETTINGS_PART)
            document = _read_part(archive, "word/document.xml", MAX_DOCUMENT_PART)
            parts = [document]
            if STYLES_PART in archive.namelist():
                parts.append(_read_part(archive, STYLES_PART, MAX_STYLES_PART))
        control = ElementTree.fromstring(settings).find(w("characterSpacingControl"))
        if control is None:
            return None
        for data in parts:
            for properties in ElementTree.fromstring(data).iter(w("pPr")):
                if any(properties.find(w(name)) is not None for name in PARAGRAPH_TYPOGRAPHY):
                    return None
        return COMPRESSION_VALUES.get(control.get(w("val")))
    except (OSError, KeyError, ValueError, zipfile.BadZipFile, ElementTree.ParseError, RuntimeError,
            EOFError, NotImplementedError):
        return None


def resolve_character_compression(document, source_path):
    compression = source_character_compression(source_path)
    if compression is None:
        return False
    try:
        settings = document.createInstance("com.sun.star.document.Settings")
        if settings.getPropertyValue("CharacterCompressionType") == compression:
            return False
        settings.setPropertyValue("CharacterCompressionType", compression)
        return True
    except Exception:
        return False


def resolve_character_indent(paragraph, portion):
    """A first-line indent in characters, measured with the first visible portion's East Asian size."""
    unit = optional_property(paragraph, "ParaFirstLineIndentUnit")
    if unit is None:
        return False
    try:
        count, kind = _pair(unit)
    except (TypeError, ValueError):
        return False
    if kind != UNIT_CHARACTER or not has_asian_text(paragraph.getString()):
        return False
    em = optional_property(portion, "CharHeightAsian")
    mark = optional_property(paragraph, "CharHeightAsian")
    if em is None or mark is None or abs(em - mark) <= 0.01:
        return False
    paragraph.setPropertyValue("ParaFirstLineIndent", round(count * em * 20 * TWIP_TO_MM100))
    return True


def set_fixed_line(paragraph, twips, uno_module):
    height = round(twips * TWIP_TO_MM100)
    if not 0 < height < MAX_LINE_HEIGHT:
        return False
    spacing = optional_property(paragraph, "ParaLineSpacing")
    if spacing is not None and spacing.Mode == LINE_SPACING_AUTO:
        bag = optional_property(paragraph, "ParaInteropGrabBag") or ()
        marker = uno_module.createUnoStruct("com.sun.star.beans.PropertyValue")
        marker.Name = ORIGINAL_AUTO_LINE_SPACING
        marker.Value = True
        entries = tuple(entry for entry in bag if entry.Name != ORIGINAL_AUTO_LINE_SPACING) + (marker,)
        # A sequence of structs in an `any` property reaches Writer typed only through invoke.
        uno_module.invoke(paragraph, "setPropertyValue",
                          ("ParaInteropGrabBag", uno_module.Any("[]com.sun.star.beans.PropertyValue", entries)))
    fixed = uno_module.createUnoStruct("com.sun.star.style.LineSpacing")
    fixed.Mode = LINE_SPACING_FIXED
    fixed.Height = height
    paragraph.setPropertyValue("ParaLineSpacing", fixed)
    return True


def resolve_grid_line(document, paragraph, visible, grids, measurements, uno_module):
    spacing = optional_property(paragraph, "ParaLineSpacing")
    if spacing is None or spacing.Mode != LINE_SPACING_AUTO or spacing.Height < 100:
        return False
    if optional_property(paragraph, "SnapToGrid") is not True:
        return False
    cursor = document.getCurrentController().getViewCursor()
    cursor.gotoRange(paragraph.getStart(), False)
    style = optional_property(cursor, "PageStyleName")
    if style not in grids:
        return False
    cursor.gotoEndOfLine(False)
    if paragraph.getText().compareRegionEnds(cursor.getEnd(), paragraph.getEnd()) != 0:
        return False
    pitch = grids[style]
    heights = []
    for portion in visible:
        text = portion.getString()
        if has_asian_text(text):
            heights.append(measurements.line_height(portion, True))
        if strip_asian(text).strip():
            heights.append(measurements.line_height(portion, False))
    if not visible:
        heights.append(measurements.line_height(paragraph, True))
    if not heights or any(height is None for height in heights):
        return False
    multiple = spacing.Height / 100
    tallest = max(heights)
    if multiple == 1:
        return set_fixed_line(paragraph, pitch, uno_module) if tallest <= pitch else False
    if tallest <= pitch:
        if measurements.native_auto_grid_baseline and _same_object(paragraph.getText(), document.getText()):
            return set_fixed_line(paragraph, pitch * multiple, uno_module)
        return False
    expected = math.ceil(tallest * multiple / pitch) * pitch
    imported = math.ceil(tallest / pitch) * pitch * multiple
    if expected < imported:
        return set_fixed_line(paragraph, expected, uno_module)
    return False


def _has_border(paragraph):
    for name in BORDERS:
        line = optional_property(paragraph, name)
        if line is not None and (getattr(line, "OuterLineWidth", 0) or getattr(line, "InnerLineWidth", 0)):
            return True
    return False


def _anchored_in(document, story):
    try:
        page = document.getDrawPage()
        count = page.getCount()
    except Exception:
        return True
    for index in range(count):
        try:
            if _same_object(page.getByIndex(index).getAnchor().getText(), story):
                return True
        except Exception:
            return True
    return False


def _blank_story_paragraphs(story):
    if story is None:
        return None
    if story.getString().strip("\r\n"):
        return None
    paragraphs = []
    for element in _elements(story):
        if _is_table(element):
            return None
        if element.getString() or plain_text_portions(element) is None:
            return None
        paragraphs.append(element)
    return paragraphs


def resolve_blank_stories(document, grids, measurements, uno_module):
    """Fixed heights for the blank dynamic header and footer stories of the line-grid page styles."""
    count = 0
    styles = _page_styles(document)
    for name in grids:
        style = styles.getByName(name)
        for switch, dynamic, stories in (("HeaderIsOn", "HeaderIsDynamicHeight", HEADER_STORIES),
                                         ("FooterIsOn", "FooterIsDynamicHeight", FOOTER_STORIES)):
            if optional_property(style, switch) is not True or optional_property(style, dynamic) is not True:
                continue
            for story_name in stories:
                story = optional_property(style, story_name)
                paragraphs = _blank_story_paragraphs(story)
                if paragraphs is None or _anchored_in(document, story):
                    continue
                for paragraph in paragraphs:
                    if _has_border(paragraph):
                        continue
                    spacing = optional_property(paragraph, "ParaLineSpacing")
                    if spacing is None or spacing.Mode != LINE_SPACING_AUTO:
                        continue
                    height = measurements.line_height(paragraph, True)
                    if height is not None and set_fixed_line(paragraph, height * spacing.Height / 100, uno_module):
                        count += 1
    return count


def apply_docx_layout_compatibility(document, source_path, uno_module):
    """Word's East Asian layout settings on the loaded document; the change counts."""
    counts = {"gridLines": 0, "blankStoryLines": 0, "characterIndents": 0, "characterCompression": 0}
    if not str(source_path).lower().endswith(".docx"):
        return counts
    # Without a lines grid nothing below applies: a few page-style reads
    # spare the walk over every paragraph.
    try:
        grids = line_grid_styles(document)
    except Exception:
        grids = None
    if grids == {}:
        return counts
    paragraphs = list(document_paragraphs(document.getText()))
    if not any(has_asian_text(paragraph.getString()) for paragraph in paragraphs):
        return counts
    if grids is None:
        grids = line_grid_styles(document)
    if not grids:
        return counts
    if not has_wrapped_body_paragraph(document) and resolve_character_compression(document, source_path):
        counts["characterCompression"] = 1
    measurements = FontMeasurements(document, uno_module)
    for paragraph in paragraphs:
        portions = plain_text_portions(paragraph)
        if portions is None:
            continue
        visible = [portion for portion in portions if portion.getString()]
        if visible and resolve_character_indent(paragraph, visible[0]):
            counts["characterIndents"] += 1
        if resolve_grid_line(document, paragraph, visible, grids, measurements, uno_module):
            counts["gridLines"] += 1
    counts["blankStoryLines"] = resolve_blank_stories(document, grids, measurements, uno_module)
    if any(counts.values()):
        document.reformat()
    return counts


# ---- XML parts, read with ElementTree and written back with their own prefixes ----

class XmlPart:
    """A parsed part that remembers where each namespace was declared and with which prefix."""

    def __init__(self, data):
        self.declarations = {}
        pending = []
        events = ElementTree.iterparse(io.BytesIO(data), events=("start-ns", "start"))
        for event, value in events:
            if event == "start-ns":
                pending.append(value)
            else:
                self.declarations[value] = pending
                pending = []
        self.root = events.root
        self.new_elements = set()
        self.extra_prefix = None

    def element(self, tag, attributes=None):
        made = ElementTree.Element(tag, attributes or {})
        self.new_elements.add(made)
        return made

    def root_prefix_for(self, uri):
        """A prefix for `uri` on the root: NEW_PREFIX, with "_" added until it names nothing else."""
        if self.extra_prefix is None:
            taken = {prefix: bound for prefix, bound in self.declarations.get(self.root, [])}
            prefix = NEW_PREFIX
            while prefix in taken and taken[prefix] != uri:
                prefix += "_"
            if taken.get(prefix) != uri:
                self.declarations.setdefault(self.root, []).append((prefix, uri))
            self.extra_prefix = prefix
        return self.extra_prefix

    def serialize(self):
        out = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n']
        self._write(self.root, {}, None, out)
        return "".join(out).encode("utf-8")

    def _name(self, tag, prefixes, default, attribute, new):
        if not tag.startswith("{"):
            return tag
        uri, local = tag[1:].split("}", 1)
        if uri == XML_NAMESPACE:
            return "xml:" + local
        if uri == default and not attribute and not new:
            return local
        for prefix, bound in prefixes.items():
            if bound == uri:
                return prefix + ":" + local
        if uri == default:
            return local
        raise ValueError("namespace without a prefix")

    def _write(self, node, prefixes, default, out):
        declared = self.declarations.get(node, [])
        if declared:
            prefixes = dict(prefixes)
            for prefix, uri in declared:
                if prefix:
                    prefixes[prefix] = uri
                else:
                    default = uri
        new = node in self.new_elements
        name = self._name(node.tag, prefixes, default, False, new)
        out.append("<" + name)
        for prefix, uri in declared:
            out.append(' xmlns%s="%s"' % (":" + prefix if prefix else "", _escape_attribute(uri)))
        for key, value in node.attrib.items():
            out.append(' %s="%s"' % (self._name(key, prefixes, default, True, False), _escape_attribute(value)))
        if len(node) == 0 and not node.text:
            out.append("/>")
        else:
            out.append(">")
            if node.text:
                out.append(_escape_text(node.text))
            for child in node:
                self._write(child, prefixes, default, out)
                if child.tail:
                    out.append(_escape_text(child.tail))
            out.append("</" + name + ">")


def _escape_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("\r", "&#13;")


def _escape_attribute(text):
    return (_escape_text(text).replace('"', "&quot;").replace("\n", "&#10;").replace("\t", "&#9;"))


def _part_refused(data, limit):
    return data is None or len(data) > limit or _refused_xml(data)


def distinct_style_names(styles):
    """Styles whose names differ only in case get names of their own; the new part, or None."""
    if _part_refused(styles, MAX_STYLES_PART):
        return None
    part = XmlPart(styles)
    used = set()
    groups = {}
    for style in part.root.iter(w("style")):
        names = style.findall(w("name"))
        if len(names) != 1:
            continue
        value = (names[0].get(w("val")) or "").casefold()
        used.add(value)
        groups.setdefault((style.get(w("type")), value), []).append((style, names[0]))
    changes = 0
    for members in groups.values():
        if len(members) < 2:
            continue
        ordered = sorted(members, key=lambda member: (member[0].get(w("customStyle")) or "") in TRUE_WORDS)
        for style, name in ordered[1:]:
            stem = IMPORT_STYLE_PREFIX + (style.get(w("styleId")) or "")
            candidate = stem
            number = 2
            while candidate.casefold() in used:
                candidate = "%s %d" % (stem, number)
                number += 1
            if name.get(w("val")) is None:
                continue
            name.set(w("val"), candidate)
            used.add(candidate.casefold())
            changes += 1
    return part.serialize() if changes else None


def run_font_properties(properties):
    """The font properties one rPr declares (a literal family cancels an inherited theme)."""
    found = {}
    if properties is None:
        return found
    fonts = properties.find(w("rFonts"))
    if fonts is not None:
        for key in ("ascii", "asciiTheme", "hAnsi", "hAnsiTheme", "eastAsia", "eastAsiaTheme", "hint"):
            value = fonts.get(w(key))
            if value is not None:
                found[key] = value
        for slot in ("ascii", "hAnsi", "eastAsia"):
            if slot in found and slot + "Theme" not in found:
                found[slot + "Theme"] = None
    for flag in ("cs", "rtl"):
        element = properties.find(w(flag))
        if element is not None:
            found[flag] = (element.get(w("val")) or "") not in FALSE_WORDS
    return found


class _StyleFonts:
    def __init__(self, styles):
        self.defaults = {}
        self.styles = {}
        self.default_paragraph = None
        if _part_refused(styles, MAX_STYLES_PART):
            return
        root = ElementTree.fromstring(styles)
        defaults = root.find("%s/%s/%s" % (w("docDefaults"), w("rPrDefault"), w("rPr")))
        self.defaults = run_font_properties(defaults)
        for style in root.findall(w("style")):
            based = style.find(w("basedOn"))
            self.styles[style.get(w("styleId"))] = (None if based is None else based.get(w("val")),
                                                    run_font_properties(style.find(w("rPr"))))
            if style.get(w("type")) == "paragraph" and (style.get(w("default")) or "") in TRUE_WORDS:
                self.default_paragraph = style.get(w("styleId"))

    def inherited(self, style_id):
        chain = []
        seen = set()
        current = style_id
        while current is not None and current in self.styles:
            if current in seen:
                return {}
            seen.add(current)
            based, properties = self.styles[current]
            chain.append(properties)
            current = based
        merged = {}
        for properties in reversed(chain):
            merged.update(properties)
        return merged


def _eligible(character):
    return 0x2000 <= ord(character) <= 0x206F and unicodedata.category(character) in PUNCTUATION_CATEGORIES


def _run_text(run):
    return "".join(t.text or "" for t in run.findall(w("t")))


def _pieces(text):
    pieces = []
    for character in text:
        kind = _eligible(character)
        if pieces and pieces[-1][0] == kind:
            pieces[-1][1].append(character)
        else:
            pieces.append((kind, [character]))
    return [(kind, "".join(characters)) for kind, characters in pieces]


def _chunks(run):
    chunks = []

    def add(kind, node):
        if chunks and chunks[-1][0] == kind:
            chunks[-1][1].append(node)
        else:
            chunks.append((kind, [node]))

    for child in run:
        if child.tag == w("rPr"):
            continue
        if child.tag == w("t") and child.text:
            pieces = _pieces(child.text)
            for index, (kind, text) in enumerate(pieces):
                piece = ElementTree.Element(child.tag, dict(child.attrib))
                piece.text = text
                if text[0].isspace() or text[-1].isspace():
                    piece.set("{%s}space" % XML_NAMESPACE, "preserve")
                if index == len(pieces) - 1:
                    piece.tail = child.tail
                add(kind, piece)
        else:
            if not chunks:
                chunks.append((False, []))
            chunks[-1][1].append(copy.deepcopy(child))
    return chunks


def _same_binding(effective, slot, family, theme):
    if theme is not None:
        return effective.get(slot + "Theme") == theme
    return effective.get(slot + "Theme") is None and effective.get(slot) == family


def bind_docx_punctuation_fonts(part_bytes, styles):
    """General Punctuation in each run bound to the run's hAnsi font; the new part, or None."""
    if _part_refused(part_bytes, MAX_DOCUMENT_PART):
        return None
    fonts = _StyleFonts(styles)
    part = XmlPart(part_bytes)
    parents = {child: parent for parent in part.root.iter() for child in parent}
    changes = 0
    for run in list(part.root.iter(w("r"))):
        if not any(_eligible(c) for c in _run_text(run)):
            continue
        paragraph_style = fonts.default_paragraph
        ancestor = parents.get(run)
        while ancestor is not None and ancestor.tag != w("p"):
            ancestor = parents.get(ancestor)
        if ancestor is not None:
            style = ancestor.find("%s/%s" % (w("pPr"), w("pStyle")))
            if style is not None:
                paragraph_style = style.get(w("val"))
        properties = run.find(w("rPr"))
        effective = dict(fonts.defaults)
        if paragraph_style is not None:
            effective.update(fonts.inherited(paragraph_style))
        run_style = None if properties is None else properties.find(w("rStyle"))
        if run_style is not None:
            effective.update(fonts.inherited(run_style.get(w("val"))))
        effective.update(run_font_properties(properties))
        hint = effective.get("hint")
        if (hint is not None and hint != "default") or effective.get("cs") or effective.get("rtl"):
            continue
        theme = effective.get("hAnsiTheme")
        family = effective.get("hAnsi")
        if theme is None and family is None:
            continue
        if _same_binding(effective, "ascii", family, theme) and _same_binding(effective, "eastAsia", family, theme):
            continue
        parent = parents[run]
        position = list(parent).index(run)
        made = []
        for eligible, nodes in _chunks(run):
            piece = ElementTree.Element(run.tag, dict(run.attrib))
            if properties is not None:
                piece.append(copy.deepcopy(properties))
            piece.extend(nodes)
            if eligible:
                run_properties = piece.find(w("rPr"))
                if run_properties is None:
                    run_properties = part.element(w("rPr"))
                    piece.insert(0, run_properties)
                run_fonts = run_properties.find(w("rFonts"))
                if run_fonts is None:
                    run_fonts = part.element(w("rFonts"))
                    run_properties.insert(0, run_fonts)
                for key in ("ascii", "asciiTheme", "eastAsia", "eastAsiaTheme"):
                    run_fonts.attrib.pop(w(key), None)
                if theme is not None:
                    run_fonts.set(w("asciiTheme"), theme)
                    run_fonts.set(w("eastAsiaTheme"), theme)
                else:
                    run_fonts.set(w("ascii"), family)
                    run_fonts.set(w("eastAsia"), family)
            made.append(piece)
        if made:
            made[-1].tail = run.tail
        for offset, piece in enumerate(made):
            parent.insert(position + offset, piece)
        parent.remove(run)
        changes += 1
    if not changes:
        return None
    if _default_names(part, WORD_XML):
        part.root_prefix_for(WORD_XML)
    return part.serialize()


def _default_names(part, uri):
    """Whether the main namespace has no prefix of its own on the root (elements written unprefixed)."""
    declared = part.declarations.get(part.root, [])
    return any(not prefix and bound == uri for prefix, bound in declared) and not any(
        prefix and bound == uri for prefix, bound in declared)


@contextlib.contextmanager
def docx_import_source(source_path):
    """The path Writer should load: the source, or a rewritten copy removed when the scope ends."""
    path = str(source_path)
    if not path.lower().endswith(".docx"):
        yield path
        return
    replacements = {}
    with zipfile.ZipFile(path) as archive:
        names = archive.namelist()
        styles = None
        if STYLES_PART in names:
            if archive.getinfo(STYLES_PART).file_size > MAX_STYLES_PART:
                yield path
                return
            styles = archive.read(STYLES_PART)
            if _refused_xml(styles):
                yield path
                return
        if styles is not None:
            renamed = distinct_style_names(styles)
            if renamed is not None:
                replacements[STYLES_PART] = renamed
        for info in archive.infolist():
            if not CONTENT_PART.fullmatch(info.filename) or info.file_size > MAX_DOCUMENT_PART:
                continue
            bound = bind_docx_punctuation_fonts(archive.read(info), styles)
            if bound is not None:
                replacements[info.filename] = bound
        if not replacements:
            yield path
            return
        folder = tempfile.mkdtemp(prefix=IMPORT_FOLDER_PREFIX)
        try:
            copy_path = os.path.join(folder, IMPORT_COPY_NAME)
            with zipfile.ZipFile(copy_path, "w") as target:
                for info in archive.infolist():
                    data = replacements.get(info.filename)
                    target.writestr(info, data if data is not None else archive.read(info))
        except BaseException:
            shutil.rmtree(folder, ignore_errors=True)
            raise
    try:
        yield copy_path
    finally:
        shutil.rmtree(folder, ignore_errors=True)
