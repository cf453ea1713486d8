"""word-to-pdf.py as a program with the machine's Writer: single and batch
mode on documents made with python-docx, the status file under a fast
reader, the extension cache carried to the next fresh profile, field
refresh over a table of contents, and launchers that never listen."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import docx

from script_helpers import SCRIPTS, load_script, replace_part

SOFFICE = shutil.which("soffice") or "/usr/bin/soffice"
FONT = "DejaVu Sans"
RFONTS = re.compile(rb"<w:rFonts [^>]*/>")
START_DEADLINE = "START_DEADLINE = 25.0"


def installed_fonts_only(path):
    """Every font of the styles set to one installed family, themes dropped."""
    fonts = ('<w:rFonts w:ascii="%s" w:hAnsi="%s" w:eastAsia="%s" w:cs="%s"/>' % ((FONT,) * 4)).encode()
    replace_part(path, "word/styles.xml", lambda data: RFONTS.sub(fonts, data))


def field_paragraph(document, instruction):
    paragraph = document.add_paragraph()
    xml = ('<w:fldSimple xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" w:instr="%s">'
           '<w:r><w:t>0</w:t></w:r></w:fldSimple>' % instruction)
    from docx.oxml import parse_xml
    paragraph._p.append(parse_xml(xml))
    return paragraph


def table_of_contents(document):
    from docx.oxml import parse_xml
    namespace = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
    paragraph = document.add_paragraph()
    for xml in ('<w:r %s><w:fldChar w:fldCharType="begin"/></w:r>' % namespace,
                '<w:r %s><w:instrText xml:space="preserve"> TOC \\o "1-3" \\h \\z \\u </w:instrText></w:r>' % namespace,
                '<w:r %s><w:fldChar w:fldCharType="separate"/></w:r>' % namespace,
                '<w:r %s><w:t>Stale contents</w:t></w:r>' % namespace,
                '<w:r %s><w:fldChar w:fldCharType="end"/></w:r>' % namespace):
        paragraph._p.append(parse_xml(xml))


def pdf_pages(path):
    info = subprocess.run(["pdfinfo", path], check=True, capture_output=True, text=True).stdout
    return int(re.search(r"Pages:\s+(\d+)", info).group(1))


def pids_mentioning(marker):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(os.path.join("/proc", entry, "cmdline"), "rb") as stream:
                if marker.encode() in stream.read():
                    found.append(int(entry))
        except OSError:
            pass
    return found


def processes_mentioning(marker):
    return len(pids_mentioning(marker))


class WithWriter(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="word-driver-writer-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.temp = os.path.join(self.folder, "tmp")
        self.home = os.path.join(self.folder, "home")
        os.makedirs(self.temp)
        os.makedirs(self.home)
        self.environment = dict(os.environ, TMPDIR=self.temp, HOME=self.home, SAL_USE_VCLPLUGIN="svp",
                                SAL_DISABLE_PRINTERLIST="1", PYTHONDONTWRITEBYTECODE="1")

    def path(self, *names):
        return os.path.join(self.folder, *names)

    def document(self, name, build=None):
        document = docx.Document()
        document.add_paragraph("A short report.")
        if build:
            build(document)
        path = self.path(name)
        document.save(path)
        installed_fonts_only(path)
        return path

    def run_driver(self, *arguments, launcher=SOFFICE):
        # The driver imports its neighbours from its own folder, as in a batch folder.
        batch = self.path("batch")
        if not os.path.isdir(batch):
            os.makedirs(batch)
            for name in ("word_layout.py", "word_font_metrics.py", "word_fields.py"):
                shutil.copyfile(os.path.join(SCRIPTS, name), os.path.join(batch, name))
            # A cold first start under a loaded test run can outlast the
            # product's 25 s; StartFailures holds that deadline to account.
            with open(os.path.join(SCRIPTS, "word-to-pdf.py"), encoding="utf-8") as stream:
                driver = stream.read()
            self.assertEqual(driver.count(START_DEADLINE), 1)
            with open(os.path.join(batch, "word-to-pdf.py"), "w", encoding="utf-8") as out:
                out.write(driver.replace(START_DEADLINE, "START_DEADLINE = 120.0"))
        environment = dict(self.environment)
        environment.pop("PYTHONPATH", None)
        return subprocess.run(["/usr/bin/python3", os.path.join(batch, "word-to-pdf.py"), launcher] + list(arguments),
                              capture_output=True, text=True, env=environment, timeout=240)


class SingleMode(WithWriter):
    def test_converts_and_leaves_nothing_running(self):
        source = self.document("report.docx")
        out = self.path("out.pdf")
        profile = self.path("profile")
        ran = self.run_driver(source, out, profile)
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        lines = ran.stdout.splitlines()
        self.assertEqual(json.loads(lines[-1]), {"ok": True, "fontNotices": []})
        with open(out, "rb") as stream:
            data = stream.read()
        self.assertTrue(data.startswith(b"%PDF-"))
        self.assertGreaterEqual(len(data), 128)
        self.assertIn(b"%%EOF", data[-8192:])
        self.assertEqual(processes_mentioning(profile), 0)
        with open(os.path.join(profile, "user", "registrymodifications.xcu"), encoding="utf-8") as stream:
            settings = stream.read()
        self.assertRegex(settings, r'oor:name="MacroSecurityLevel" oor:op="fuse"><value>3</value>')
        self.assertRegex(settings, r'oor:name="LoadPrinter" oor:op="fuse"><value>false</value>')
        # Kept by Writer as written: linked content from outside the document stays unloaded.
        self.assertRegex(settings, r'oor:name="BlockUntrustedRefererLinks" oor:op="fuse"><value>true</value>')
        # The first run left the installation's extension registrations.
        parent = os.path.join(self.temp, "plovarix-word-extensions-v1-%d" % os.getuid())
        caches = os.listdir(parent)
        self.assertEqual(len(caches), 1)
        self.assertEqual(sorted(os.listdir(os.path.join(parent, caches[0]))), ["extensions", "uno_packages"])
        self.assertEqual(os.stat(parent).st_mode & 0o777, 0o700)

    def test_the_cache_reaches_the_next_fresh_profile(self):
        # A launcher of its own (so a cache of its own) that tells what the
        # profile held when it started.
        seen = self.path("seen")
        launcher = self.path("launcher", "soffice")
        os.makedirs(os.path.dirname(launcher))
        with open(launcher, "w") as out:
            out.write('#!/bin/sh\nfor a; do case "$a" in -env:UserInstallation=file://*) p=${a#*file://};; esac; done\n'
                      'ls "$p/user" > "%s"\ncp "$p/user/registrymodifications.xcu" "%s.xcu"\n'
                      'exec "%s" "$@"\n' % (seen, seen, SOFFICE))
        os.chmod(launcher, 0o700)
        source = self.document("report.docx")
        first = self.run_driver(source, self.path("one.pdf"), self.path("profile-one"), launcher=launcher)
        self.assertEqual(first.returncode, 0, first.stdout)
        with open(seen) as listing:
            self.assertNotIn("extensions", listing.read().split())
        # The settings as written before the start: every item fused.
        with open(seen + ".xcu", encoding="utf-8") as written:
            settings = written.read()
        self.assertIn('<prop oor:name="MacroSecurityLevel" oor:op="fuse"><value>3</value></prop>', settings)
        self.assertIn('<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name='
                      '"BlockUntrustedRefererLinks" oor:op="fuse"><value>true</value></prop></item>', settings)
        self.assertIn('<item oor:path="/org.openoffice.Office.Common/LoadSave/General"><prop oor:name='
                      '"LoadPrinterSettings" oor:op="fuse"><value>false</value></prop></item>', settings)
        second = self.run_driver(source, self.path("two.pdf"), self.path("profile-two"), launcher=launcher)
        self.assertEqual(second.returncode, 0, second.stdout)
        with open(seen) as listing:
            self.assertEqual(sorted(listing.read().split()), ["extensions", "registrymodifications.xcu",
                                                              "uno_packages"])
        # A poisoned cache is left alone and the conversion goes on.
        parent = os.path.join(self.temp, "plovarix-word-extensions-v1-%d" % os.getuid())
        cache = os.path.join(parent, os.listdir(parent)[0])
        os.symlink("/etc", os.path.join(cache, "uno_packages", "outside"))
        third = self.run_driver(source, self.path("three.pdf"), self.path("profile-three"), launcher=launcher)
        self.assertEqual(third.returncode, 0, third.stdout)
        with open(seen) as listing:
            self.assertEqual(listing.read().split(), ["registrymodifications.xcu"])

    def test_field_refresh(self):
        def contents(document):
            table_of_contents(document)
            for number in range(3):
                document.add_page_break()
                document.add_heading("Heading %d" % (number + 1), level=1)
                field_paragraph(document, "PAGE")
                field_paragraph(document, "NUMPAGES")

        source = self.document("contents.docx", contents)
        out = self.path("contents.pdf")
        ran = self.run_driver(source, out, self.path("profile"), "--refresh-fields")
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        answer = json.loads(ran.stdout.splitlines()[-1])
        update = answer["fieldUpdate"]
        self.assertTrue(update["enabled"])
        self.assertTrue(update["stabilized"])
        self.assertIn(update["passes"], (2, 3))
        self.assertEqual(update["indexes"], 1)
        self.assertGreaterEqual(update["fields"], 6)
        self.assertEqual(update["pages"], pdf_pages(out))
        text = subprocess.run(["pdftotext", out, "-"], check=True, capture_output=True, text=True).stdout
        self.assertNotIn("Stale contents", text)
        self.assertIn("Heading 3", text.split("A short report.")[1] if "A short report." in text else text)

        dated = self.document("dated.docx", lambda document: field_paragraph(document, "DATE"))
        ran = self.run_driver(dated, self.path("dated.pdf"), self.path("profile-dated"), "--refresh-fields")
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        self.assertEqual(json.loads(ran.stdout.splitlines()[-1])["fieldUpdate"],
                         {"enabled": True, "fields": 0, "indexes": 0, "skippedFields": 1, "skippedIndexes": 0,
                          "passes": 0, "stabilized": True})


class BatchMode(WithWriter):
    def test_three_items_and_a_fast_reader(self):
        notes = self.path("notes.doc")
        with open(notes, "w") as out:
            out.write("plain text, not a Word document")
        valid = self.document("valid.docx")
        external = self.document("external.docx")
        replace_part(external, "word/_rels/document.xml.rels", lambda data: data.replace(
            b"</Relationships>",
            b'<Relationship Id="rIdX" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image"'
            b' Target="https://example.org/a.png" TargetMode="External"/></Relationships>'))
        manifest = self.path("manifest.json")
        with open(manifest, "w") as out:
            json.dump({"items": [
                {"index": 0, "source": notes, "destination": self.path("out", "0.pdf"), "refreshFields": False},
                {"index": 1, "source": valid, "destination": self.path("out", "1.pdf"), "refreshFields": False},
                {"index": 2, "source": external, "destination": self.path("out", "2.pdf"), "refreshFields": False},
            ]}, out)
        status = self.path("status.json")
        stop = threading.Event()
        partial = []

        def poll():
            while not stop.is_set():
                try:
                    with open(status, "rb") as stream:
                        data = stream.read()
                    json.loads(data)
                except FileNotFoundError:
                    pass
                except ValueError:
                    partial.append(data)
                time.sleep(0.001)

        reader = threading.Thread(target=poll)
        reader.start()
        try:
            ran = self.run_driver("--manifest", manifest, self.path("profile"), status)
        finally:
            stop.set()
            reader.join()
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        with open(status, "rb") as stream:
            self.assertEqual(stream.read(),
                             b'{"files":[{"index":0,"status":"failed","code":"invalid-document"},'
                             b'{"index":1,"status":"success","code":null,"fontNotices":[]},'
                             b'{"index":2,"status":"failed","code":"external-content"}]}')
        self.assertFalse(os.path.exists(status + ".part"))
        self.assertEqual(partial, [])
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["1.pdf"])
        self.assertEqual(json.loads(ran.stdout.splitlines()[-1])["files"][1]["status"], "success")


class StartFailures(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="word-driver-start-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.driver = load_script("word-to-pdf.py", "word_to_pdf")
        self.office = self.driver.Office()
        patch_temp = tempfile.tempdir
        tempfile.tempdir = self.folder
        self.addCleanup(setattr, tempfile, "tempdir", patch_temp)

    def launcher(self, body):
        path = os.path.join(self.folder, "soffice")
        with open(path, "w") as out:
            out.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, 0o700)
        return path

    def start(self, launcher):
        started = time.monotonic()
        with self.assertRaises(self.driver.WordError) as raised:
            with self.driver.writer_session(self.office, launcher, os.path.join(self.folder, "profile")):
                self.fail("no Writer should have answered")
        self.assertEqual(raised.exception.code, "runtime-start-failed")
        return time.monotonic() - started

    def test_a_launcher_that_exits_at_once(self):
        self.assertLess(self.start(self.launcher("exit 3")), 5)

    def test_a_launcher_that_never_listens(self):
        marker = "3%d.25" % os.getpid()
        elapsed = self.start(self.launcher("sleep %s & sleep %s & wait" % (marker, marker)))
        self.assertGreaterEqual(elapsed, 25)
        self.assertLess(elapsed, 40)
        self.assertEqual(processes_mentioning(marker), 0)



class KilledRun(WithWriter):
    def test_a_killed_batch_leaves_its_temporary_files_in_its_profile(self):
        # The native side ends a run that is cancelled or too long by killing
        # its whole process tree; the batch folder it removes afterwards must
        # hold everything the run put into the temporary folder.
        def long(document):
            for number in range(4000):
                document.add_paragraph("Line %d of a long report that keeps Writer busy." % number)

        source = self.document("long.docx", long)
        manifest = self.path("manifest.json")
        with open(manifest, "w") as out:
            json.dump({"items": [{"index": i, "source": source, "destination": self.path("out", "%d.pdf" % i),
                                  "refreshFields": False} for i in range(3)]}, out)
        profile = self.path("profile")
        self.run_driver("--manifest", manifest, self.path("profile-warm"), self.path("warm.json"),
                        launcher="/bin/false")
        batch = self.path("batch")
        environment = dict(self.environment)
        environment.pop("PYTHONPATH", None)
        driver = subprocess.Popen(["/usr/bin/python3", os.path.join(batch, "word-to-pdf.py"), SOFFICE, "--manifest",
                                   manifest, profile, self.path("status.json")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment,
                                  start_new_session=True)
        try:
            # Killed once the office program has made its temporary folder.
            made = lambda: [n for n in self.listing(os.path.join(profile, "temp")) + self.listing(self.temp)
                            if n.startswith("lu")]
            deadline = time.monotonic() + 180
            while time.monotonic() < deadline and not made():
                time.sleep(0.1)
            self.assertTrue(made())
        finally:
            # A process the office start forks while the first kills land is
            # listed on the next pass, as the native side's tree kill finds it.
            deadline = time.monotonic() + 10
            while True:
                for pid in pids_mentioning(profile) + [driver.pid]:
                    try:
                        os.killpg(os.getpgid(pid), signal.SIGKILL)
                    except OSError:
                        pass
                if not pids_mentioning(profile) or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            driver.wait(30)
        self.assertEqual(processes_mentioning(profile), 0)
        # At most the extension cache, which outlives runs by design.
        self.assertLessEqual(set(os.listdir(self.temp)), {"plovarix-word-extensions-v1-%d" % os.getuid()})

    @staticmethod
    def listing(folder):
        try:
            return os.listdir(folder)
        except OSError:
            return []


if __name__ == "__main__":
    unittest.main()
