# Font measurement and substitution for the Word conversion, run inside
# LibreOffice's Python next to word-to-pdf.py.
#
# Measurement answers two facts about an installed font: its line height in
# twips with the external leading (which Writer's own metrics leave out), and
# whether its licence forbids embedding. On Linux fontconfig finds the file
# and the font's own tables answer; a font that fontconfig substitutes for
# the requested one is never taken for it.
#
# Substitution replaces, in the loaded copy only, each font the document asks
# for that is missing or may not be embedded by an installed open font, and
# reports it as a notice. Only codes and font names are ever reported.

import ctypes
import functools
import struct

EAST_ASIAN_RANGES = (
    (0x2E80, 0x9FFF),
    (0xAC00, 0xD7AF),
    (0xF900, 0xFAFF),
    (0xFF00, 0xFFEF),
    (0x20000, 0x3134F),
)
COMPLEX_RANGES = (
    (0x0590, 0x109F),
    (0x1780, 0x17FF),
    (0xFB1D, 0xFEFF),
)

SYMBOL_CHARSET = 10
FAMILY_MODERN = 2
FAMILY_ROMAN = 3

FAMILY_NAME_IDS = (1, 4, 6, 16)
MAX_FACE_NAME = 31
MAX_POINTS = 1638
MAX_NAME_TABLE = 1048576
EMBEDDING_RESTRICTED = 0x0002
EMBEDDING_BITMAP_ONLY = 0x0200

MISSING_FONT = "missing-font"
EMBEDDING_RESTRICTED_NOTICE = "embedding-restricted"
REPLACEMENT_FAILED = "font-replacement-failed"
CHECK_UNAVAILABLE = "font-check-unavailable"
CHECK_INCOMPLETE = "font-check-incomplete"

SYMBOL_WORDS = ("symbol", "wingding", "webding", "dingbat")
SERIF_WORDS = ("宋", "明朝", "明體", "明体", "simsun", "mincho", "times", "cambria")
JAPANESE_WORDS = ("mincho", "gothic", "meiryo", "yu ")
KOREAN_WORDS = ("batang", "gulim", "malgun")
MONO_WORDS = ("courier", "consolas", "mono")

MONO_CANDIDATES = ("Liberation Mono", "Noto Sans Mono", "DejaVu Sans Mono", "Cascadia Mono", "Ubuntu Mono")
CALIBRI_CANDIDATES = ("Carlito", "Liberation Sans", "Noto Sans", "DejaVu Sans", "Noto Sans SC")
CAMBRIA_CANDIDATES = ("Caladea", "Liberation Serif", "Noto Serif", "DejaVu Serif", "Noto Serif SC")
SERIF_CANDIDATES = ("Liberation Serif", "Noto Serif", "DejaVu Serif", "Noto Serif SC")
SANS_CANDIDATES = ("Liberation Sans", "Noto Sans", "DejaVu Sans", "Noto Sans SC")

HEADER_STORIES = ("HeaderText", "HeaderTextLeft", "HeaderTextRight", "HeaderTextFirst")
FOOTER_STORIES = ("FooterText", "FooterTextLeft", "FooterTextRight", "FooterTextFirst")

# fontconfig's values for the match pattern.
FC_WEIGHT_REGULAR = 80
FC_WEIGHT_BOLD = 200
FC_SLANT_ROMAN = 0
FC_SLANT_ITALIC = 100
FC_MATCH_PATTERN = 0
FC_RESULT_MATCH = 0


def in_ranges(character, ranges):
    code = ord(character)
    for first, last in ranges:
        if first <= code <= last:
            return True
    return False


def has_east_asian(text):
    return any(in_ranges(c, EAST_ASIAN_RANGES) for c in text)


def has_complex(text):
    return any(in_ranges(c, COMPLEX_RANGES) for c in text)


def font_family_aliases(data):
    """The family names of a "name" table, case-folded."""
    names = set()
    if len(data) < 6:
        return names
    _, count, storage = struct.unpack_from(">HHH", data, 0)
    for index in range(min(count, (len(data) - 6) // 12)):
        platform, _, _, name_id, length, offset = struct.unpack_from(">HHHHHH", data, 6 + 12 * index)
        if name_id not in FAMILY_NAME_IDS:
            continue
        start = storage + offset
        if start + length > len(data):
            continue
        raw = data[start:start + length]
        try:
            text = raw.decode("utf-16-be") if platform in (0, 3) else raw.decode("mac_roman")
        except UnicodeDecodeError:
            continue
        names.add(text.casefold())
    return names


# ---- fontconfig and the font's own tables (the measurement stand-in) ----

_FONTCONFIG = []


def _fontconfig_library():
    if not _FONTCONFIG:
        library = ctypes.CDLL("libfontconfig.so.1")
        library.FcPatternCreate.restype = ctypes.c_void_p
        library.FcPatternAddString.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
        library.FcPatternAddInteger.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        library.FcConfigSubstitute.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
        library.FcDefaultSubstitute.argtypes = [ctypes.c_void_p]
        library.FcFontMatch.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
        library.FcFontMatch.restype = ctypes.c_void_p
        library.FcPatternGetString.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int,
                                               ctypes.POINTER(ctypes.c_char_p)]
        library.FcPatternGetInteger.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int,
                                                ctypes.POINTER(ctypes.c_int)]
        library.FcPatternDestroy.argtypes = [ctypes.c_void_p]
        _FONTCONFIG.append(library)
    return _FONTCONFIG[0]


def fontconfig_match(name, bold, italic):
    """The file and face index fontconfig chooses for the family; None when it chooses none."""
    library = _fontconfig_library()
    pattern = library.FcPatternCreate()
    if not pattern:
        return None
    matched = None
    try:
        library.FcPatternAddString(pattern, b"family", name.encode("utf-8"))
        library.FcPatternAddInteger(pattern, b"weight", FC_WEIGHT_BOLD if bold else FC_WEIGHT_REGULAR)
        library.FcPatternAddInteger(pattern, b"slant", FC_SLANT_ITALIC if italic else FC_SLANT_ROMAN)
        library.FcConfigSubstitute(None, pattern, FC_MATCH_PATTERN)
        library.FcDefaultSubstitute(pattern)
        result = ctypes.c_int(0)
        matched = library.FcFontMatch(None, pattern, ctypes.byref(result))
        if not matched:
            return None
        path = ctypes.c_char_p()
        if library.FcPatternGetString(matched, b"file", 0, ctypes.byref(path)) != FC_RESULT_MATCH or not path.value:
            return None
        index = ctypes.c_int(0)
        if library.FcPatternGetInteger(matched, b"index", 0, ctypes.byref(index)) != FC_RESULT_MATCH:
            index.value = 0
        return path.value.decode("utf-8", "surrogateescape"), index.value
    finally:
        if matched:
            library.FcPatternDestroy(matched)
        library.FcPatternDestroy(pattern)


def _read_exact(stream, offset, length):
    stream.seek(offset)
    data = stream.read(length)
    if len(data) != length:
        raise ValueError("short table")
    return data


def font_tables(stream, face_index, wanted):
    """The wanted tables of one face of a TrueType/OpenType file or collection."""
    header = _read_exact(stream, 0, 12)
    start = 0
    if header[:4] == b"ttcf":
        count = struct.unpack_from(">I", header, 8)[0]
        if not 0 <= face_index < count:
            raise ValueError("no such face")
        start = struct.unpack(">I", _read_exact(stream, 12 + 4 * face_index, 4))[0]
        header = _read_exact(stream, start, 12)
    tables = struct.unpack_from(">H", header, 4)[0]
    directory = _read_exact(stream, start + 12, 16 * tables)
    found = {}
    for index in range(tables):
        tag, _, offset, length = struct.unpack_from(">4sIII", directory, 16 * index)
        tag = tag.decode("latin-1")
        if tag in wanted:
            if tag == "name" and not 1 <= length <= MAX_NAME_TABLE:
                raise ValueError("name table size")
            found[tag] = _read_exact(stream, offset, length)
    return found


def line_height_twips(points, units_per_em, win_ascent, win_descent, ascender, descender, line_gap):
    """The cell height plus the external leading, for an em of points x 20 units."""
    scale = points * 20 / units_per_em
    cell = win_ascent + win_descent
    external = line_gap - (cell - (ascender - descender))
    return round(cell * scale) + max(0, round(scale * external))


@functools.lru_cache(maxsize=128)
def windows_font_details(name, points=12, bold=False, italic=False):
    """(line height in twips, embedding restricted) of an installed family, or None."""
    try:
        if not name or len(name) > MAX_FACE_NAME or not 0 < points < MAX_POINTS:
            return None
        matched = fontconfig_match(name, bool(bold), bool(italic))
        if matched is None:
            return None
        path, face_index = matched
        with open(path, "rb") as stream:
            tables = font_tables(stream, face_index, ("name", "head", "OS/2", "hhea"))
        if name.casefold() not in font_family_aliases(tables["name"]):
            return None
        units_per_em = struct.unpack_from(">H", tables["head"], 18)[0]
        os2 = tables["OS/2"]
        fs_type = struct.unpack_from(">H", os2, 8)[0]
        win_ascent, win_descent = struct.unpack_from(">HH", os2, 74)
        ascender, descender, line_gap = struct.unpack_from(">hhh", tables["hhea"], 4)
        if units_per_em <= 0:
            return None
        height = line_height_twips(points, units_per_em, win_ascent, win_descent, ascender, descender, line_gap)
        if height <= 0:
            return None
        return height, bool(fs_type & (EMBEDDING_RESTRICTED | EMBEDDING_BITMAP_ONLY))
    except (OSError, KeyError, ValueError, TypeError, AttributeError, struct.error, UnicodeError):
        return None


@functools.lru_cache(maxsize=128)
def windows_font_line_twips(name, points, bold, italic):
    details = windows_font_details(name, points, bold, italic)
    return None if details is None else details[0]


# ---- candidates ----

def free_font_candidates(requested, suffix, family):
    """Open families to put in place of `requested`, best first."""
    lower = (requested or "").casefold()
    if any(word in lower for word in SYMBOL_WORDS):
        return []
    serif = family == FAMILY_ROMAN or any(word in lower for word in SERIF_WORDS) or (
        "serif" in lower and "sans" not in lower)
    if suffix == "Asian":
        if any(word in lower for word in JAPANESE_WORDS):
            region = "JP"
        elif any(word in lower for word in KOREAN_WORDS):
            region = "KR"
        else:
            region = "SC"
        kind = "Serif" if serif else "Sans"
        chinese = "宋体" if serif else "黑体"
        return [
            "Noto %s CJK %s" % (kind, region),
            "Noto %s %s" % (kind, region),
            "Source Han %s %s" % (kind, region),
            "思源" + chinese,
            "Noto %s CJK SC" % kind,
            "Noto %s SC" % kind,
            "WenQuanYi Zen Hei",
        ]
    if suffix == "Complex":
        return []
    if family == FAMILY_MODERN or any(word in lower for word in MONO_WORDS):
        return list(MONO_CANDIDATES)
    if "calibri" in lower:
        return list(CALIBRI_CANDIDATES)
    if "cambria" in lower:
        return list(CAMBRIA_CANDIDATES)
    return list(SERIF_CANDIDATES if serif else SANS_CANDIDATES)


# ---- the document ----

def _named_items(collection):
    try:
        names = collection.getElementNames()
    except Exception:
        names = None
    if names:
        for name in names:
            yield collection.getByName(name)
        return
    for index in range(collection.getCount()):
        yield collection.getByIndex(index)


def _item_text(item):
    try:
        text = item.getText()
    except Exception:
        text = None
    return text if text is not None else item


def _style_in_use(style):
    try:
        return bool(style.isInUse())
    except Exception:
        return True


def document_texts(document):
    """The body, frames, notes, and the switched-on header and footer stories of the page styles in use."""
    from word_layout import optional_property

    yield document.getText()
    for getter in ("getTextFrames", "getFootnotes", "getEndnotes"):
        collection = optional_property_call(document, getter)
        if collection is None:
            continue
        for item in _named_items(collection):
            yield _item_text(item)
    families = document.getStyleFamilies()
    if not families.hasByName("PageStyles"):
        return
    styles = families.getByName("PageStyles")
    for style in _named_items(styles):
        if not _style_in_use(style):
            continue
        for switch, stories in (("HeaderIsOn", HEADER_STORIES), ("FooterIsOn", FOOTER_STORIES)):
            if not optional_property(style, switch, False):
                continue
            for story in stories:
                text = optional_property(style, story)
                if text is not None:
                    yield text


def optional_property_call(target, method):
    try:
        return getattr(target, method)()
    except Exception:
        return None


def document_font_ranges(document):
    """Every text portion whose font counts for rendering, and each paragraph without portions."""
    from word_layout import document_paragraphs

    for text in document_texts(document):
        for paragraph in document_paragraphs(text):
            portions = []
            try:
                enumeration = paragraph.createEnumeration()
                while enumeration.hasMoreElements():
                    portions.append(enumeration.nextElement())
            except Exception:
                portions = []
            if not portions:
                yield paragraph
            else:
                yield from portions


def font_catalogue(document):
    """Case-folded name -> name of every font the screen-compatible device lists."""
    window = document.getCurrentController().getFrame().getContainerWindow()
    device = window.getToolkit().createScreenCompatibleDevice(1, 1)
    catalogue = {}
    for descriptor in device.getFontDescriptors():
        if descriptor.Name:
            catalogue.setdefault(descriptor.Name.casefold(), descriptor.Name)
    return catalogue


def script_suffixes(text):
    suffixes = []
    if has_east_asian(text):
        suffixes.append("Asian")
    if has_complex(text):
        suffixes.append("Complex")
    rest = "".join(c for c in text if not in_ranges(c, EAST_ASIAN_RANGES) and not in_ranges(c, COMPLEX_RANGES))
    if not text or rest.strip():
        suffixes.append("")
    return suffixes


def _font_of(font_range, suffix, optional_property):
    """The range's font name and family, read in one call over the bridge where it can."""
    try:
        name, family = font_range.getPropertyValues(("CharFontName" + suffix, "CharFontFamily" + suffix))
    except Exception:
        name = optional_property(font_range, "CharFontName" + suffix)
        if not name:
            return "", 0
        family = optional_property(font_range, "CharFontFamily" + suffix, 0)
    return name or "", family or 0


class _Notices:
    def __init__(self):
        self.items = []
        self._seen = set()

    def add(self, code, font="", replacement=""):
        key = (code, font, replacement)
        if key in self._seen:
            return
        self._seen.add(key)
        self.items.append({"code": code, "font": font, "replacement": replacement})


def substitute_document_fonts(document):
    """Replaces missing and embedding-restricted fonts in the loaded copy; the notices."""
    from word_layout import optional_property

    try:
        catalogue = font_catalogue(document)
    except Exception:
        catalogue = {}
    if not catalogue:
        return [{"code": CHECK_UNAVAILABLE, "font": "", "replacement": ""}]

    def installed(name):
        return name.casefold() in catalogue or windows_font_details(name) is not None

    def restricted(name):
        details = windows_font_details(name)
        return details is not None and details[1]

    decisions = {}

    def decide(name_text, suffix, family):
        key = (name_text, suffix, family)
        if key not in decisions:
            names = [part.strip() for part in name_text.split(";") if part.strip()]
            present = next((name for name in names if installed(name)), None)
            if present is None:
                reason = MISSING_FONT
            elif restricted(present):
                reason = EMBEDDING_RESTRICTED_NOTICE
            else:
                reason = None
            replacement = ""
            if reason is not None:
                for candidate in free_font_candidates(name_text, suffix, family):
                    own = catalogue.get(candidate.casefold())
                    if own is not None and not restricted(own):
                        replacement = own
                        break
            decisions[key] = (reason, replacement)
        return decisions[key]

    notices = _Notices()
    try:
        for font_range in document_font_ranges(document):
            text = font_range.getString() or ""
            for suffix in script_suffixes(text):
                name_text, family = _font_of(font_range, suffix, optional_property)
                if not name_text:
                    continue
                reason, replacement = decide(name_text, suffix, family)
                if reason is None:
                    continue
                charset = optional_property(font_range, "CharFontCharSet" + suffix)
                if replacement and charset != SYMBOL_CHARSET:
                    try:
                        font_range.setPropertyValue("CharFontName" + suffix, replacement)
                    except Exception:
                        notices.add(REPLACEMENT_FAILED, name_text, "")
                        continue
                    notices.add(reason, name_text, replacement)
                else:
                    notices.add(reason, name_text, "")
    except Exception:
        notices.add(CHECK_INCOMPLETE)
    return notices.items
