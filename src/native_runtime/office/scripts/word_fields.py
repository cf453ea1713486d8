# Brings the fields and indexes whose values come from the document itself
# up to date before the PDF export: page numbers and counts, references,
# chapters, tables of contents, alphabetical indexes without a concordance
# file and label-driven tables of figures. Run inside LibreOffice's Python
# next to word-to-pdf.py.
#
# Each field and index is updated on its own; nothing ever refreshes the
# whole document or the whole field collection, so dates, file names, DDE
# links, database fields and linked sections keep their imported values.
# Passes repeat until the page count and the index texts settle. The report
# carries counts only, and an office error never passes through as text.

import hashlib

INTERNAL_FIELDS = ("PageNumber", "PageCount", "GetReference", "Chapter", "ReferencePageGet", "ReferencePageSet")
FIELD_SERVICE_PREFIX = "com.sun.star.text.textfield"

MAX_FIELDS = 20000
MAX_INDEXES = 128
MAX_INDEX_TEXT = 2 * 1024 * 1024
MAX_PASSES = 3

FIELD_UPDATE_LIMIT = "field-update-limit"
FIELD_UPDATE_UNSTABLE = "field-update-unstable"
FIELD_UPDATE_FAILED = "field-update-failed"


class FieldUpdateError(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


def is_internal_field(field):
    for name in field.getSupportedServiceNames():
        prefix, _, last = name.rpartition(".")
        if prefix.lower().startswith(FIELD_SERVICE_PREFIX) and last in INTERNAL_FIELDS:
            return True
    return False


def is_internal_index(document, index):
    if index.supportsService("com.sun.star.text.ContentIndex"):
        return True
    if index.supportsService("com.sun.star.text.DocumentIndex"):
        # A concordance file would bring outside words into the index.
        try:
            return document.getPropertyValue("IndexAutoMarkFileURL") == ""
        except Exception:
            return False
    if index.supportsService("com.sun.star.text.IllustrationsIndex"):
        return index.getPropertyValue("CreateFromLabels") is True
    return False


def collect(document):
    """The internal fields and indexes, and how many others were left alone."""
    fields, skipped_fields = [], 0
    enumeration = document.getTextFields().createEnumeration()
    seen = 0
    while enumeration.hasMoreElements():
        seen += 1
        if seen > MAX_FIELDS:
            raise FieldUpdateError(FIELD_UPDATE_LIMIT)
        field = enumeration.nextElement()
        if is_internal_field(field):
            fields.append(field)
        else:
            skipped_fields += 1
    container = document.getDocumentIndexes()
    count = container.getCount()
    if count > MAX_INDEXES:
        raise FieldUpdateError(FIELD_UPDATE_LIMIT)
    indexes, skipped_indexes = [], 0
    for position in range(count):
        index = container.getByIndex(position)
        if is_internal_index(document, index):
            indexes.append(index)
        else:
            skipped_indexes += 1
    return fields, indexes, skipped_fields, skipped_indexes


def index_fingerprint(indexes):
    digest = hashlib.sha256()
    total = 0
    for index in indexes:
        text = index.getAnchor().getString()
        total += len(text)
        if total > MAX_INDEX_TEXT:
            raise FieldUpdateError(FIELD_UPDATE_LIMIT)
        data = text.encode("utf-8")
        digest.update(len(data).to_bytes(8, "big"))
        digest.update(data)
    return digest.hexdigest()


def refresh_internal_fields(document):
    """The report of the pass that settled; raises FieldUpdateError."""
    try:
        previous = None
        for pass_number in range(1, MAX_PASSES + 1):
            fields, indexes, skipped_fields, skipped_indexes = collect(document)
            report = {
                "enabled": True,
                "fields": len(fields),
                "indexes": len(indexes),
                "skippedFields": skipped_fields,
                "skippedIndexes": skipped_indexes,
                "passes": pass_number,
                "stabilized": True,
            }
            if not fields and not indexes:
                report["passes"] = 0
                return report
            for field in fields:
                field.update()
            for index in indexes:
                index.update()
            # Laying the document out is what moves page numbers; asking for
            # the page count does it without exporting or updating anything.
            document.getRendererCount(document, ())
            for field in fields:
                field.update()
            pages = document.getRendererCount(document, ())
            pair = (pages, index_fingerprint(indexes))
            report["pages"] = pages
            if pair == previous:
                return report
            previous = pair
        raise FieldUpdateError(FIELD_UPDATE_UNSTABLE)
    except FieldUpdateError:
        raise
    except Exception:
        # Office errors can carry names, paths and field contents.
        raise FieldUpdateError(FIELD_UPDATE_FAILED) from None
