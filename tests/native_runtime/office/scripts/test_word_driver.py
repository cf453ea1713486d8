"""word-to-pdf.py on its own: the package check on archives written with
zipfile, the argument rules, the load and store on UNO stand-ins, the
status file under a fast reader, and the extension cache's refusals."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile
from unittest import mock

from script_helpers import load_script, script_path

DRIVER = script_path("word-to-pdf.py")

driver = load_script("word-to-pdf.py", "word_to_pdf")

CONTENT_TYPES = (b'<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                 b'<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.'
                 b'wordprocessingml.document.main+xml"/></Types>')
ROOT_RELS = (b'<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
             b'<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
             b'officeDocument" Target="word/document.xml"/></Relationships>')
DOCUMENT = b'<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body/></w:document>'


def relationships(*entries):
    inner = "".join('<Relationship Id="r%d" Type="%s" Target="%s"%s/>' % (
        number, kind, target, ' TargetMode="%s"' % mode if mode else "") for number, (kind, target, mode) in
        enumerate(entries))
    return ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">%s'
            '</Relationships>' % inner).encode()


IMAGE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image"
HYPERLINK = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink"


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="word-driver-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def package(self, name, entries, flag_bits=None):
        path = self.path(name)
        with zipfile.ZipFile(path, "w") as archive:
            for entry_name, data in entries:
                info = zipfile.ZipInfo(entry_name, (2024, 1, 2, 3, 4, 6))
                archive.writestr(info, data)
        if flag_bits is not None:
            # Sets general-purpose bit 0 in the central directory of the named entry.
            raw = bytearray(open(path, "rb").read())
            name_bytes = flag_bits.encode()
            at = raw.find(b"PK\x01\x02")
            while at != -1:
                length = int.from_bytes(raw[at + 28:at + 30], "little")
                if bytes(raw[at + 46:at + 46 + length]) == name_bytes:
                    raw[at + 8] |= 1
                at = raw.find(b"PK\x01\x02", at + 4)
            with open(path, "wb") as out:
                out.write(raw)
        return path

    def valid(self, *extra):
        return [("[Content_Types].xml", CONTENT_TYPES), ("_rels/.rels", ROOT_RELS), ("word/document.xml", DOCUMENT)] + \
            list(extra)


class InspectWord(Folder):
    def code(self, path):
        try:
            driver.inspect_word(path)
        except driver.WordError as error:
            return error.code
        return "accepted"

    def test_the_table(self):
        many = self.valid(*[("word/media/%d.bin" % n, b"") for n in range(10001 - 3)])
        rows = [
            (self.package("compound.docx", []), "password-or-invalid-document"),
            (self.package("vba.docx", self.valid(("word/vbaProject.bin", b"x"))), "active-content"),
            (self.package("embedded.docx", self.valid(("word/embeddings/o.bin", b"x"))), "active-content"),
            (self.package("macro.docx", [("[Content_Types].xml", CONTENT_TYPES.replace(
                b"document.main+xml", b"document.macroEnabled.main+xml"))] + self.valid()[1:]), "active-content"),
            (self.package("link.docx", self.valid(("word/_rels/document.xml.rels", relationships(
                (HYPERLINK, "https://example.org/", "External"))))), "accepted"),
            (self.package("image.docx", self.valid(("word/_rels/document.xml.rels", relationships(
                (IMAGE, "https://example.org/a.png", "EXTERNAL"))))), "external-content"),
            (self.package("doctype.docx", self.valid(("word/_rels/document.xml.rels",
                                                      b"<!doctype x><Relationships/>"))), "invalid-document"),
            (self.package("entity.docx", self.valid(("word/_rels/document.xml.rels",
                                                     b"<Relationships><!ENTITY a 'b'></Relationships>"))),
             "invalid-document"),
            (self.package("broken.docx", self.valid(("word/_rels/document.xml.rels", b"<Relationships>"))),
             "invalid-document"),
            (self.package("parent.docx", self.valid(("a/../b.xml", b""))), "invalid-document"),
            (self.package("rooted.docx", self.valid(("/b.xml", b""))), "invalid-document"),
            (self.package("backslash.docx", self.valid(("a\\..\\b.xml", b""))), "invalid-document"),
            (self.package("encrypted.docx", self.valid(("word/x.xml", b"")), flag_bits="word/x.xml"),
             "invalid-document"),
            (self.package("first.docx", self.valid(("word/vbaProject.bin", b"x"),
                                                   ("word/_rels/document.xml.rels", b"<!DOCTYPE x><r/>"))),
             "active-content"),
            (self.package("first-rels.docx", self.valid(("word/_rels/document.xml.rels", b"<!DOCTYPE x><r/>"),
                                                        ("word/vbaProject.bin", b"x"))), "invalid-document"),
            (self.package("many.docx", many), "input-too-large"),
            (self.package("large-rels.docx", self.valid(("word/_rels/big.xml.rels", b" " * (3 * 1024 * 1024)))),
             "input-too-large"),
            (self.package("twice.docx", self.valid(("word/document.xml", DOCUMENT))), "invalid-document"),
            (self.package("nobody.docx", [("[Content_Types].xml", CONTENT_TYPES)]), "invalid-document"),
            (self.package("notypes.docx", [("word/document.xml", DOCUMENT)]), "invalid-document"),
            (self.package("plain.docx", self.valid()), "accepted"),
        ]
        with open(rows[0][0], "wb") as out:
            out.write(driver.COMPOUND_SIGNATURE + b"\0" * 100)
        for path, expected in rows:
            with self.subTest(os.path.basename(path)):
                self.assertEqual(self.code(path), expected)

    def test_files_before_the_package(self):
        text = self.path("notes.doc")
        with open(text, "w") as out:
            out.write("plain text")
        compound = self.path("old.DOC")
        with open(compound, "wb") as out:
            out.write(driver.COMPOUND_SIGNATURE + b"rest")
        empty = self.path("empty.docx")
        open(empty, "wb").close()
        os.symlink(compound, self.path("link.doc"))
        junk = self.path("junk.docx")
        with open(junk, "wb") as out:
            out.write(b"PK\x03\x04 not really an archive")
        not_pk = self.path("text.docx")
        with open(not_pk, "wb") as out:
            out.write(b"hello world")
        big = self.path("big.doc")
        with open(big, "wb") as out:
            out.write(driver.COMPOUND_SIGNATURE)
            out.truncate(driver.MAX_INPUT + 1)
        for path, expected in ((text, "invalid-document"), (compound, "accepted"), (empty, "invalid-input"),
                               (self.path("link.doc"), "invalid-input"), (junk, "invalid-document"),
                               (not_pk, "invalid-document"), (self.path("a.odt"), "invalid-extension"),
                               (self.path("missing.docx"), "invalid-input"), (big, "input-too-large"),
                               (self.folder + "/", "invalid-extension")):
            with self.subTest(path):
                self.assertEqual(self.code(path), expected)


class Arguments(unittest.TestCase):
    def run_driver(self, *arguments):
        return subprocess.run([sys.executable, DRIVER] + list(arguments), capture_output=True, text=True,
                              timeout=60)

    def test_wrong_arguments(self):
        for arguments in (("a", "b", "c", "d", "e"), ("a", "b", "c"), (), ("a", "--manifest"),
                          ("a", "b", "c", "d", "--refresh", "x")):
            with self.subTest(arguments):
                ran = self.run_driver(*arguments)
                self.assertEqual(ran.returncode, 1)
                self.assertEqual(ran.stdout, '{"ok": false, "code": "invalid-options"}\n')

    def test_a_source_refused_before_writer_starts(self):
        ran = self.run_driver("/nonexistent/soffice", "/nonexistent/a.odt", "/tmp/x.pdf", "/tmp/profile")
        self.assertEqual(ran.returncode, 1)
        self.assertEqual(json.loads(ran.stdout.splitlines()[-1]), {"ok": False, "code": "invalid-extension"})


class Struct:
    def __init__(self, **fields):
        self.__dict__.update(fields)


class FakeOffice:
    uno = None

    def __init__(self):
        self.stored = []

    def property(self, name, value):
        return Struct(Name=name, Value=value)

    def file_url(self, path):
        return "file://" + os.path.abspath(path)

    def interaction_handler(self):
        return Struct(asked=False)

    def store_pdf(self, document, url, properties, filter_data):
        self.stored.append((url, {p.Name: p.Value for p in properties}, {p.Name: p.Value for p in filter_data}))
        with open(url[len("file://"):], "wb") as out:
            out.write(b"%PDF-1.4\n" + b"0" * 200 + b"\n%%EOF\n")


class FakeDocument:
    def __init__(self, service="com.sun.star.text.TextDocument"):
        self.service = service
        self.closed = False

    def supportsService(self, name):
        return name == self.service

    def close(self, deliver):
        self.closed = True


class FakeDesktop:
    def __init__(self, answer):
        self.answer = answer
        self.loads = []

    def loadComponentFromURL(self, url, target, flags, properties):
        values = {p.Name: p.Value for p in properties}
        self.loads.append((url, target, flags, values))
        return self.answer(values)


class LoadAndStore(Folder):
    def setUp(self):
        super().setUp()
        self.source = self.package("report.docx", self.valid())
        self.destination = self.path("out.pdf")
        patches = [mock.patch("word_font_metrics.substitute_document_fonts", lambda document: []),
                   mock.patch("word_layout.apply_docx_layout_compatibility", lambda *args: {})]
        for patch in patches:
            patch.start()
            self.addCleanup(patch.stop)

    def convert(self, desktop, office=None, refresh=False):
        return driver.convert_with_writer(office or FakeOffice(), desktop, self.source, self.destination, refresh, {})

    def code(self, desktop):
        try:
            self.convert(desktop)
        except driver.WordError as error:
            return error.code
        return "converted"

    def test_the_load_and_store_properties(self):
        document = FakeDocument()
        desktop = FakeDesktop(lambda values: document)
        office = FakeOffice()
        copy = self.path("copy.docx")
        shutil.copyfile(self.source, copy)

        class ImportCopy:
            def __enter__(self):
                return copy

            def __exit__(self, *error):
                return False

        with mock.patch("word_layout.docx_import_source", lambda source: ImportCopy()):
            self.assertEqual(self.convert(desktop, office), [])
        url, target, flags, values = desktop.loads[0]
        self.assertEqual((url, target, flags), ("file://" + copy, "_blank", 0))
        handler = values.pop("InteractionHandler")
        self.assertFalse(handler.asked)
        self.assertEqual(values, {"Hidden": True, "ReadOnly": True, "MacroExecutionMode": 0, "UpdateDocMode": 0,
                                  "DocumentBaseURL": "file://" + self.source})
        self.assertEqual(office.stored, [("file://" + self.destination,
                                          {"FilterName": "writer_pdf_Export", "Overwrite": False},
                                          {"ExportBookmarks": True, "ExportFormFields": False})])
        self.assertTrue(document.closed)

    def test_what_the_loader_gives(self):
        def asks(values):
            values["InteractionHandler"].asked = True
            return None

        self.assertEqual(self.code(FakeDesktop(asks)), "password-or-invalid-document")
        self.assertEqual(self.code(FakeDesktop(lambda values: None)), "invalid-document")
        calc = FakeDocument("com.sun.star.sheet.SpreadsheetDocument")
        self.assertEqual(self.code(FakeDesktop(lambda values: calc)), "invalid-document")
        self.assertTrue(calc.closed)

        def raises(values):
            raise RuntimeError("cannot open " + self.source)

        self.assertEqual(self.code(FakeDesktop(raises)), "invalid-document")

    def test_a_refresh_option_that_is_not_a_boolean(self):
        with self.assertRaises(driver.WordError) as raised:
            driver.convert_with_writer(FakeOffice(), FakeDesktop(lambda v: FakeDocument()), self.source,
                                       self.destination, "yes", {})
        self.assertEqual(raised.exception.code, "invalid-options")

    def test_rows_never_carry_error_texts(self):
        document = FakeDocument()
        office = FakeOffice()

        def store_fails(*args):
            raise RuntimeError("cannot write " + self.destination + " for " + self.source)

        office.store_pdf = store_fails
        items = [{"index": 4, "source": self.source, "destination": self.destination},
                 {"index": 5, "source": self.source, "destination": self.path("sub/two.pdf"), "refreshFields": "yes"},
                 {"index": 6, "source": self.source, "destination": self.path("sub/three.pdf")}]
        rows = [driver.convert_batch_item(office, FakeDesktop(lambda values: document), item) for item in items[:2]]
        self.assertEqual(rows, [{"index": 4, "status": "failed", "code": "render-failed"},
                                {"index": 5, "status": "failed", "code": "invalid-options"}])
        self.assertEqual(driver.convert_batch_item(FakeOffice(), FakeDesktop(lambda values: document), items[2]),
                         {"index": 6, "status": "success", "code": None, "fontNotices": []})
        self.assertFalse(os.path.exists(self.destination))

    def test_the_written_pdf(self):
        pdf = self.path("check.pdf")
        rows = [(b"", "empty-output"), (b"%PDF-" + b"x" * 122, "empty-output"),
                (b"%PDF-" + b"x" * 200, "render-failed"),
                (b"%PDF-1.4" + b"x" * 200 + b"%%EOF" + b"y" * 8187, "accepted"),
                (b"%PDF-1.4" + b"x" * 200 + b"%%EOF" + b"y" * 8188, "render-failed"),
                (b"%PDX-1.4" + b"x" * 200 + b"%%EOF", "render-failed")]
        for data, expected in rows:
            with open(pdf, "wb") as out:
                out.write(data)
            try:
                driver.validate_pdf(pdf)
                code = "accepted"
            except driver.WordError as error:
                code = error.code
            self.assertEqual(code, expected, data[:20])
        with self.assertRaises(driver.WordError):
            driver.validate_pdf(self.path("missing.pdf"))


class StatusFile(Folder):
    def test_a_fast_reader_never_sees_a_partial_list(self):
        status = self.path("status.json")
        stop = threading.Event()
        seen = []
        failures = []

        def read():
            while not stop.is_set():
                try:
                    with open(status, "rb") as stream:
                        data = stream.read()
                except FileNotFoundError:
                    continue
                try:
                    seen.append(len(json.loads(data)["files"]))
                except ValueError:
                    failures.append(data)
                stop.wait(0.001)

        reader = threading.Thread(target=read)
        reader.start()
        rows = []
        for index in range(300):
            rows.append({"index": index, "status": "success", "code": None, "fontNotices": []})
            driver.write_batch_status(status, rows)
        stop.set()
        reader.join()
        self.assertEqual(failures, [])
        self.assertTrue(seen)
        self.assertEqual(sorted(seen), seen)
        self.assertFalse(os.path.exists(status + ".part"))
        with open(status, "rb") as stream:
            self.assertTrue(stream.read().startswith(b'{"files":[{"index":0,"status":"success","code":null,'))


class ExtensionCache(Folder):
    def setUp(self):
        super().setUp()
        self.temp = self.path("tmp")
        os.makedirs(self.temp)
        patch = mock.patch.object(driver.tempfile, "tempdir", self.temp)
        patch.start()
        self.addCleanup(patch.stop)
        self.launcher = self.path("program/soffice")
        os.makedirs(os.path.dirname(self.launcher))
        with open(self.launcher, "w") as out:
            out.write("#!/bin/sh\n")
        self.user = self.path("profile/user")
        for folder in ("extensions/bundled", "uno_packages/cache"):
            os.makedirs(os.path.join(self.user, folder))
        with open(os.path.join(self.user, "extensions/bundled/registry.xml"), "w") as out:
            out.write("<registry/>")
        with open(os.path.join(self.user, "registrymodifications.xcu"), "w") as out:
            out.write("<settings/>")
        os.makedirs(os.path.join(self.user, "basic"))

    def cache(self):
        return os.path.join(driver.cache_parent(), driver.cache_key(self.launcher))

    def test_seeded_once_with_the_two_folders_only(self):
        driver.remember_extensions(self.launcher, self.user)
        self.assertEqual(driver.cache_parent(), os.path.join(self.temp, "plovarix-word-extensions-v1-%d" % os.getuid()))
        self.assertEqual(os.stat(driver.cache_parent()).st_mode & 0o777, 0o700)
        self.assertEqual(sorted(os.listdir(self.cache())), ["extensions", "uno_packages"])
        self.assertEqual(os.listdir(driver.cache_parent()), [driver.cache_key(self.launcher)])
        # A cache in place is never changed.
        with open(os.path.join(self.user, "extensions/new.txt"), "w") as out:
            out.write("later")
        driver.remember_extensions(self.launcher, self.user)
        self.assertFalse(os.path.exists(os.path.join(self.cache(), "extensions/new.txt")))
        fresh = self.path("fresh/user")
        self.assertIsNone(driver.restore_extension_cache(self.launcher, fresh))
        self.assertEqual(sorted(os.listdir(fresh)), ["extensions", "uno_packages"])
        with open(os.path.join(fresh, "extensions/bundled/registry.xml")) as data:
            self.assertEqual(data.read(), "<registry/>")

    def test_the_key_follows_the_installation(self):
        before = driver.cache_key(self.launcher)
        with open(self.path("program/version.ini"), "w") as out:
            out.write("[Version]\n")
        self.assertNotEqual(driver.cache_key(self.launcher), before)
        os.symlink(self.launcher, self.path("link-soffice"))
        self.assertEqual(driver.cache_key(self.path("link-soffice")), driver.cache_key(self.launcher))
        self.assertRegex(before, "^[0-9a-f]{24}$")

    def test_refused_caches(self):
        driver.remember_extensions(self.launcher, self.user)
        fresh = self.path("fresh/user")
        os.symlink("/etc", os.path.join(self.cache(), "extensions/outside"))
        self.assertEqual(driver.restore_extension_cache(self.launcher, fresh), "cache-link")
        self.assertFalse(os.path.exists(fresh))
        os.remove(os.path.join(self.cache(), "extensions/outside"))
        os.chmod(self.cache(), 0o777)
        self.assertEqual(driver.restore_extension_cache(self.launcher, fresh), "cache-unsafe")
        os.chmod(self.cache(), 0o700)
        os.chmod(driver.cache_parent(), 0o770)
        self.assertEqual(driver.restore_extension_cache(self.launcher, fresh), "cache-unsafe")
        os.chmod(driver.cache_parent(), 0o700)
        if os.getuid() == 0:
            os.chown(self.cache(), 4242, -1)
            self.assertEqual(driver.restore_extension_cache(self.launcher, fresh), "cache-unsafe")
            os.chown(self.cache(), 0, -1)
            os.chown(driver.cache_parent(), 4242, -1)
            self.assertEqual(driver.restore_extension_cache(self.launcher, fresh), "cache-unsafe")
            # Nor is a cache seeded into someone else's folder.
            shutil.rmtree(self.cache())
            driver.remember_extensions(self.launcher, self.user)
            self.assertFalse(os.path.exists(self.cache()))
            os.chown(driver.cache_parent(), 0, -1)
        self.assertFalse(os.path.exists(fresh))
        big = os.path.join(self.user, "uno_packages/big.bin")
        with open(big, "wb") as out:
            out.truncate(driver.CACHE_MAX_BYTES + 1)
        self.assertEqual(driver.copy_extension_cache(self.user, self.path("big")), "cache-large")
        os.remove(big)
        shutil.rmtree(os.path.join(self.user, "uno_packages"))
        self.assertEqual(driver.copy_extension_cache(self.user, self.path("none")), "cache-missing")
        self.assertFalse(os.path.exists(self.path("big")))
        self.assertFalse(os.path.exists(self.path("none")))


if __name__ == "__main__":
    unittest.main()
