"""word_fields.py on stand-ins for a Writer document: which fields and
indexes count as the document's own, the passes until pages and index
texts settle, the limits, and that nothing collection-wide is refreshed."""

import hashlib
import unittest

import word_fields


class Forbidden(AssertionError):
    pass


class Field:
    def __init__(self, kind, log):
        self.kind = kind
        self.log = log

    def getSupportedServiceNames(self):
        return ("com.sun.star.text.TextContent", "com.sun.star.text.TextField." + self.kind,
                "com.sun.star.text.textfield." + self.kind)

    def update(self):
        self.log.append("field " + self.kind)


class Anchor:
    def __init__(self, texts):
        self.texts = texts

    def getString(self):
        return self.texts.pop(0) if len(self.texts) > 1 else self.texts[0]


class Index:
    def __init__(self, service, log, texts=("",), labels=None):
        self.service = service
        self.log = log
        self.anchor = Anchor(list(texts))
        self.labels = labels

    def supportsService(self, name):
        return name in (self.service, "com.sun.star.text.BaseIndex")

    def getPropertyValue(self, name):
        if name != "CreateFromLabels":
            raise KeyError(name)
        return self.labels

    def update(self):
        self.log.append("index " + self.service.rsplit(".", 1)[1])

    def getAnchor(self):
        return self.anchor

    def refresh(self):
        raise Forbidden("index refresh")


class Enumeration:
    def __init__(self, items, counter):
        self.items = list(items)
        self.counter = counter

    def hasMoreElements(self):
        return bool(self.items)

    def nextElement(self):
        self.counter.append(1)
        return self.items.pop(0)


class Fields:
    def __init__(self, document):
        self.document = document

    def createEnumeration(self):
        return Enumeration(self.document.fields, self.document.taken)

    def refresh(self):
        raise Forbidden("collection refresh")


class Indexes:
    def __init__(self, items):
        self.items = items

    def getCount(self):
        return len(self.items)

    def getByIndex(self, position):
        return self.items[position]


class Document:
    def __init__(self, fields=(), indexes=(), pages=(1,), concordance=""):
        self.log = []
        self.taken = []
        self.fields = [Field(kind, self.log) if isinstance(kind, str) else kind for kind in fields]
        self.indexes = list(indexes)
        for index in self.indexes:
            index.log = self.log
        self.pages = list(pages)
        self.renderer_calls = []
        self.concordance = concordance

    def getTextFields(self):
        return Fields(self)

    def getDocumentIndexes(self):
        return Indexes(self.indexes)

    def getPropertyValue(self, name):
        if name != "IndexAutoMarkFileURL":
            raise KeyError(name)
        if isinstance(self.concordance, Exception):
            raise self.concordance
        return self.concordance

    def getRendererCount(self, selection, options):
        self.renderer_calls.append(options)
        self.log.append("layout")
        # Each pass asks twice; the second answer is the pass's count.
        return self.pages[min(len(self.renderer_calls) // 2 - 1, len(self.pages) - 1)] \
            if len(self.renderer_calls) % 2 == 0 else 0

    def refresh(self):
        raise Forbidden("document refresh")

    def updateAll(self):
        raise Forbidden("update all")


def content_index(texts=("Contents",)):
    return Index("com.sun.star.text.ContentIndex", None, texts)


class Kinds(unittest.TestCase):
    def test_fields_of_the_document_itself(self):
        document = Document(fields=["PageNumber", "PageCount", "GetReference", "Chapter", "ReferencePageGet",
                                    "ReferencePageSet", "DateTime", "FileName", "DDE", "Database", "Unknown"])
        report = word_fields.refresh_internal_fields(document)
        self.assertEqual((report["fields"], report["skippedFields"]), (6, 5))
        self.assertNotIn("field DateTime", document.log)
        self.assertNotIn("field FileName", document.log)

    def test_indexes_of_the_document_itself(self):
        alphabetical = Index("com.sun.star.text.DocumentIndex", None)
        figures = Index("com.sun.star.text.IllustrationsIndex", None, labels=True)
        tables = Index("com.sun.star.text.IllustrationsIndex", None, labels=False)
        user = Index("com.sun.star.text.UserIndex", None)
        report = word_fields.refresh_internal_fields(Document(indexes=[content_index(), alphabetical, figures, tables,
                                                                       user]))
        self.assertEqual((report["indexes"], report["skippedIndexes"]), (3, 2))
        with_concordance = word_fields.refresh_internal_fields(
            Document(indexes=[Index("com.sun.star.text.DocumentIndex", None)], concordance="file:///words.sdi"))
        self.assertEqual((with_concordance["indexes"], with_concordance["skippedIndexes"], with_concordance["passes"]),
                         (0, 1, 0))
        unreadable = word_fields.refresh_internal_fields(
            Document(indexes=[Index("com.sun.star.text.DocumentIndex", None)], concordance=RuntimeError("gone")))
        self.assertEqual(unreadable["skippedIndexes"], 1)

    def test_nothing_to_update(self):
        document = Document(fields=["DateTime"])
        self.assertEqual(word_fields.refresh_internal_fields(document),
                         {"enabled": True, "fields": 0, "indexes": 0, "skippedFields": 1, "skippedIndexes": 0,
                          "passes": 0, "stabilized": True})
        self.assertEqual(document.log, [])


class Passes(unittest.TestCase):
    def run_passes(self, pages, texts):
        document = Document(fields=["PageNumber"], indexes=[content_index(texts)], pages=pages)
        return document, word_fields.refresh_internal_fields(document)

    def test_settles_in_the_second_pass(self):
        document, report = self.run_passes((4, 4), ("A", "A"))
        self.assertEqual(report, {"enabled": True, "fields": 1, "indexes": 1, "skippedFields": 0,
                                  "skippedIndexes": 0, "passes": 2, "stabilized": True, "pages": 4})
        self.assertEqual(list(report), ["enabled", "fields", "indexes", "skippedFields", "skippedIndexes", "passes",
                                        "stabilized", "pages"])
        # Fields, then indexes, a layout, the fields again, the count.
        self.assertEqual(document.log[:5], ["field PageNumber", "index ContentIndex", "layout", "field PageNumber",
                                            "layout"])
        self.assertEqual(document.renderer_calls, [()] * 4)

    def test_settles_in_the_third_pass(self):
        self.assertEqual(self.run_passes((4, 5, 5), ("A", "B", "B"))[1]["passes"], 3)
        self.assertEqual(self.run_passes((4, 4, 4), ("A", "B", "B"))[1]["passes"], 3)

    def test_never_settles(self):
        for pages, texts in (((4, 4, 4), ("A", "B", "C")), ((3, 4, 5), ("A", "A", "A"))):
            with self.assertRaises(word_fields.FieldUpdateError) as raised:
                self.run_passes(pages, texts)
            self.assertEqual(raised.exception.code, "field-update-unstable")

    def test_the_fingerprint(self):
        index = content_index(("ab", "ab"))
        self.assertEqual(word_fields.index_fingerprint([index, content_index(("€",))]),
                         hashlib.sha256(b"\0" * 7 + b"\x02ab" + b"\0" * 7 + b"\x03" + "€".encode()).hexdigest())


class Limits(unittest.TestCase):
    def expect(self, document, code):
        with self.assertRaises(word_fields.FieldUpdateError) as raised:
            word_fields.refresh_internal_fields(document)
        self.assertEqual(raised.exception.code, code)

    def test_too_many_fields_or_indexes(self):
        fields = Document(fields=["PageNumber"] * 20001)
        self.expect(fields, "field-update-limit")
        self.assertEqual(fields.log, [])
        self.assertEqual(len(fields.taken), 20000)
        self.assertEqual(word_fields.refresh_internal_fields(Document(fields=["DateTime"] * 20000))["skippedFields"],
                         20000)
        indexes = Document(indexes=[content_index() for _ in range(129)])
        self.expect(indexes, "field-update-limit")
        self.assertEqual(indexes.log, [])

    def test_too_much_index_text(self):
        self.expect(Document(indexes=[content_index(("a" * (2 * 1024 * 1024 + 1),))]), "field-update-limit")
        report = word_fields.refresh_internal_fields(
            Document(indexes=[content_index(("a" * (1024 * 1024),)), content_index(("b" * (1024 * 1024),))],
                     pages=(2, 2)))
        self.assertEqual(report["passes"], 2)

    def test_an_office_error(self):
        class Broken(Field):
            def update(self):
                raise RuntimeError("field in /home/user/secret.docx")

        document = Document(fields=[Broken("PageNumber", [])])
        self.expect(document, "field-update-failed")


if __name__ == "__main__":
    unittest.main()
