"""excel-to-pdf.py: its decisions on stand-ins for the Calc objects, and the
script as a program against a private office instance listening on a pipe."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import uuid

from script_helpers import load_script, script_path

SCRIPT = script_path("excel-to-pdf.py")

excel = load_script("excel-to-pdf.py", "excel_to_pdf")


class Struct:
    def __init__(self, **fields):
        self.__dict__.update(fields)


class FakeUno:
    def createUnoStruct(self, name):
        return Struct(_type=name)

    def systemPathToFileUrl(self, path):
        return "file://" + path


class PropertyInfo:
    def __init__(self, names):
        self.names = set(names)

    def hasPropertyByName(self, name):
        return name in self.names


class PageStyle:
    PROPERTIES = ("Width", "Height", "IsLandscape", "ScaleToPages", "ScaleToPagesX", "ScaleToPagesY", "PageScale")

    def __init__(self, width=21000, height=29700, landscape=False, missing=()):
        self.values = {"Width": width, "Height": height, "IsLandscape": landscape}
        self.names = [name for name in self.PROPERTIES if name not in missing]
        self.set_calls = []

    def getPropertySetInfo(self):
        return PropertyInfo(self.names)

    def getPropertyValue(self, name):
        return self.values[name]

    def setPropertyValue(self, name, value):
        self.set_calls.append((name, value))
        self.values[name] = value


class Sheet:
    def __init__(self, style, visible=True, stays_hidden=False):
        self._visible = visible
        self.PageStyle = style
        self.stays_hidden = stays_hidden

    @property
    def IsVisible(self):
        return self._visible

    @IsVisible.setter
    def IsVisible(self, value):
        if not self.stays_hidden:
            self._visible = value


class Container:
    def __init__(self, items):
        self.items = items

    def getCount(self):
        return len(self.items)

    def getByIndex(self, index):
        return self.items[index]

    def getByName(self, name):
        return self.items[name]


class Workbook:
    def __init__(self, sheets, styles, spreadsheet=True, log=None):
        self.sheets = sheets
        self.styles = styles
        self.spreadsheet = spreadsheet
        self.log = log if log is not None else []

    def supportsService(self, name):
        return self.spreadsheet and name == excel.SPREADSHEET_SERVICE

    def getImplementationName(self):
        return "SwXTextDocument"

    def getSupportedServiceNames(self):
        return ("com.sun.star.text.TextDocument", "com.sun.star.document.OfficeDocument")

    def dispose(self):
        self.log.append("dispose")

    def close(self, deliver):
        self.log.append(("close", deliver))

    def getSheets(self):
        return Container(self.sheets)

    def getStyleFamilies(self):
        return Container({"PageStyles": Container(self.styles)})

    def calculateAll(self):
        self.log.append("calculateAll")
        raise RuntimeError("recalculation trouble is ignored")

    def storeToURL(self, url, properties):
        self.log.append(("store", url, {prop.Name: prop.Value for prop in properties}))


class Desktop:
    def __init__(self, documents, failures=0, log=None):
        self.documents = list(documents)
        self.failures = failures
        self.loads = []
        self.log = log if log is not None else []

    def loadComponentFromURL(self, url, target, flags, properties):
        self.loads.append((url, target, flags, {prop.Name: prop.Value for prop in properties}))
        if self.failures:
            self.failures -= 1
            raise RuntimeError("cannot load")
        return self.documents.pop(0)

    def terminate(self):
        self.log.append("terminate")


OPTIONS = {"sheetRange": "visible", "orientation": "source", "paper": "auto", "scale": "original"}


class PageSetup(unittest.TestCase):
    def test_a_shared_style_is_configured_once(self):
        shared = PageStyle()
        other = PageStyle()
        hidden = PageStyle()
        book = Workbook([Sheet("Default"), Sheet("Default"), Sheet("Other"), Sheet("Hidden", visible=False)],
                        {"Default": shared, "Other": other, "Hidden": hidden})
        self.assertEqual(excel.apply_page_setup(book, OPTIONS), (4, 3, 3))
        self.assertEqual(shared.set_calls, [("IsLandscape", False), ("Width", 21000), ("Height", 29700),
                                            ("ScaleToPages", 0), ("ScaleToPagesX", 0), ("ScaleToPagesY", 0),
                                            ("PageScale", 100)])
        self.assertEqual(len(other.set_calls), 7)
        self.assertEqual(hidden.set_calls, [])

    def test_all_sheets_shows_the_hidden_ones(self):
        hidden = PageStyle()
        book = Workbook([Sheet("A"), Sheet("H", visible=False)], {"A": PageStyle(), "H": hidden})
        self.assertEqual(excel.apply_page_setup(book, dict(OPTIONS, sheetRange="all")), (2, 1, 2))
        self.assertTrue(book.sheets[1].IsVisible)
        self.assertEqual(len(hidden.set_calls), 7)
        stubborn = Workbook([Sheet("A"), Sheet("H", visible=False, stays_hidden=True)], {"A": PageStyle(), "H": hidden})
        with self.assertRaisesRegex(RuntimeError, "^Calc could not include a hidden worksheet in the export$"):
            excel.apply_page_setup(stubborn, dict(OPTIONS, sheetRange="all"))

    def test_paper_and_orientation(self):
        rows = [
            ("auto", "landscape", PageStyle(21000, 29700, False), (True, 29700, 21000)),
            ("letter", "source", PageStyle(29700, 21000, True), (True, 27940, 21590)),
            ("a4", "portrait", PageStyle(27940, 21590, True), (False, 21000, 29700)),
            ("auto", "source", PageStyle(10000, 5000, False), (False, 5000, 10000)),
        ]
        for paper, orientation, style, expected in rows:
            excel.configure_page_style(style, dict(OPTIONS, paper=paper, orientation=orientation))
            self.assertEqual(tuple(value for _, value in style.set_calls[:3]), expected, (paper, orientation))

    def test_fit_to_one_page_wide(self):
        style = PageStyle()
        excel.configure_page_style(style, dict(OPTIONS, scale="fit"))
        self.assertEqual(style.set_calls[3:], [("ScaleToPages", 0), ("ScaleToPagesX", 1), ("ScaleToPagesY", 0)])

    def test_a_property_the_style_lacks(self):
        style = PageStyle(missing=("ScaleToPagesX",))
        with self.assertRaisesRegex(RuntimeError, "^Calc page style does not expose ScaleToPagesX$"):
            excel.configure_page_style(style, OPTIONS)
        self.assertNotIn("ScaleToPagesX", [name for name, _ in style.set_calls])


class Loading(unittest.TestCase):
    def test_properties_and_the_filter_fallback(self):
        book = Workbook([Sheet("A")], {"A": PageStyle()})
        desktop = Desktop([book], failures=1)
        self.assertIs(excel.load_workbook(FakeUno(), desktop, "file:///w/input.XLSX", ".XLSX", True), book)
        self.assertEqual(desktop.loads[0], ("file:///w/input.XLSX", "_blank", 0,
                                            {"Hidden": True, "ReadOnly": True, "UpdateDocMode": 0,
                                             "MacroExecutionMode": 0}))
        self.assertEqual(desktop.loads[1][3]["FilterName"], "Calc MS Excel 2007 XML")
        for extension, name in ((".xls", "MS Excel 97"), (".ods", "calc8")):
            desktop = Desktop([book], failures=1)
            excel.load_workbook(FakeUno(), desktop, "u", extension, False)
            self.assertEqual(desktop.loads[1][3]["FilterName"], name)
            self.assertFalse(desktop.loads[1][3]["ReadOnly"])
        with self.assertRaisesRegex(RuntimeError, "^cannot load$"):
            excel.load_workbook(FakeUno(), Desktop([book], failures=1), "u", ".csv", True)

    def test_something_other_than_a_spreadsheet(self):
        log = []
        text = Workbook([], {}, spreadsheet=False, log=log)
        message = ("The selected file is not a spreadsheet document (implementation=SwXTextDocument, "
                   "services=com.sun.star.text.TextDocument,com.sun.star.document.OfficeDocument)")
        with self.assertRaises(RuntimeError) as raised:
            excel.load_workbook(FakeUno(), Desktop([text]), "u", ".xlsx", True)
        self.assertEqual(str(raised.exception), message)
        self.assertEqual(log, ["dispose"])
        with self.assertRaises(RuntimeError) as nothing:
            excel.load_workbook(FakeUno(), Desktop([None]), "u", ".xlsx", True)
        self.assertEqual(str(nothing.exception),
                         "The selected file is not a spreadsheet document (implementation=none, services=)")


class Conversion(unittest.TestCase):
    def convert(self, books, options, log):
        desktop = Desktop(books, log=log)
        context = Struct(ServiceManager=Struct(createInstanceWithContext=lambda name, ctx: desktop))
        original = excel.connect
        excel.connect = lambda uno, pipe: context
        try:
            with tempfile.TemporaryDirectory() as folder:
                metadata = os.path.join(folder, "metadata.json")
                try:
                    excel.convert(FakeUno(), ["pipe", "/w/input.xlsx", "/w/out.pdf", json.dumps(options), metadata])
                finally:
                    written = None
                    if os.path.exists(metadata):
                        with open(metadata, "rb") as data:
                            written = data.read()
        finally:
            excel.connect = original
        return desktop, written

    def test_one_read_only_load_and_the_metadata(self):
        log = []
        book = Workbook([Sheet("A"), Sheet("A")], {"A": PageStyle()}, log=log)
        desktop, written = self.convert([book], dict(OPTIONS, sheetRange="all"), log)
        self.assertEqual(len(desktop.loads), 1)
        self.assertTrue(desktop.loads[0][3]["ReadOnly"])
        self.assertEqual(written, b'{"sheetCount": 2, "visibleSheetCount": 2, "exportedSheetCount": 2, '
                                  b'"outputPath": "/w/out.pdf"}')
        store = [entry for entry in log if entry[0] == "store"]
        self.assertEqual(store, [("store", "file:///w/out.pdf", {"FilterName": "calc_pdf_Export", "Overwrite": True})])
        self.assertEqual(log[-2:], [("close", True), "terminate"])
        self.assertIn("calculateAll", log)

    def test_hidden_sheets_for_all_reload_writable(self):
        log = []
        first = Workbook([Sheet("A"), Sheet("A", visible=False)], {"A": PageStyle()}, log=log)
        second = Workbook([Sheet("A"), Sheet("A", visible=False)], {"A": PageStyle()}, log=log)
        desktop, written = self.convert([first, second], dict(OPTIONS, sheetRange="all"), log)
        self.assertEqual([load[3]["ReadOnly"] for load in desktop.loads], [True, False])
        self.assertEqual(json.loads(written)["exportedSheetCount"], 2)
        self.assertEqual(log.count(("close", True)), 2)

    def test_a_failure_still_closes_and_terminates(self):
        log = []
        book = Workbook([Sheet("A")], {"A": PageStyle(missing=("PageScale",))}, log=log)
        with self.assertRaisesRegex(RuntimeError, "PageScale"):
            self.convert([book], OPTIONS, log)
        self.assertEqual(log[-2:], [("close", True), "terminate"])

    def test_a_listener_that_never_answers(self):
        pauses = []

        class Resolver:
            attempts = 0

            def resolve(self, url):
                Resolver.attempts += 1
                self.url = url
                raise RuntimeError("Connector : couldn't connect to pipe")

        resolver = Resolver()
        local = Struct(ServiceManager=Struct(createInstanceWithContext=lambda name, ctx: resolver))
        uno = Struct(getComponentContext=lambda: local)
        with self.assertRaises(RuntimeError) as raised:
            excel.connect(uno, "p1", pause=pauses.append)
        self.assertEqual(str(raised.exception),
                         "LibreOffice listener did not become ready: Connector : couldn't connect to pipe")
        self.assertEqual(Resolver.attempts, 160)
        self.assertEqual(resolver.url, "uno:pipe,name=p1;urp;StarOffice.ComponentContext")
        self.assertEqual(pauses, [0.1] * 159)


def page_size(pdf):
    info = subprocess.run(["pdfinfo", pdf], check=True, capture_output=True, text=True).stdout
    match = re.search(r"Page size:\s+([0-9.]+) x ([0-9.]+) pts", info)
    return float(match.group(1)), float(match.group(2))


class AgainstAListener(unittest.TestCase):
    """The script as a program, against a private office instance."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="excel-script-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def run_script(self, orientation_of_style, options):
        import openpyxl
        workbook = os.path.join(self.folder, "input.xlsx")
        book = openpyxl.Workbook()
        sheet = book.active
        sheet["A1"] = "page"
        sheet.page_setup.paperSize = sheet.PAPERSIZE_A4
        sheet.page_setup.orientation = orientation_of_style
        book.save(workbook)
        pipe = "plovarix_excel_" + uuid.uuid4().hex
        profile = os.path.join(self.folder, "profile-" + orientation_of_style)
        listener = subprocess.Popen(
            ["soffice", "--headless", "--invisible", "--nologo", "--nofirststartwizard", "--nodefault",
             "--nolockcheck", "--norestore", "-env:UserInstallation=file://" + profile,
             "--accept=pipe,name=" + pipe + ";urp;StarOffice.ComponentContext"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
            env=dict(os.environ, SAL_USE_VCLPLUGIN="svp", SAL_DISABLE_PRINTERLIST="1"))
        try:
            # A cold start on a busy machine outlasts the script's own connect
            # attempts; the script is tried once the listener's pipe is there.
            pipe_file = "/tmp/OSL_PIPE_%d_%s" % (os.getuid(), pipe)
            deadline = time.monotonic() + 120
            while not os.path.exists(pipe_file) and listener.poll() is None and time.monotonic() < deadline:
                time.sleep(0.1)
            pdf = os.path.join(self.folder, orientation_of_style + ".pdf")
            metadata = os.path.join(self.folder, orientation_of_style + ".json")
            subprocess.run(["/usr/bin/python3", SCRIPT, pipe, workbook, pdf, json.dumps(options), metadata],
                           check=True, timeout=120)
            self.assertEqual(listener.wait(timeout=60), 0)
        finally:
            if listener.poll() is None:
                os.killpg(listener.pid, 9)
                listener.wait()
        with open(metadata, "rb") as data:
            self.assertEqual(json.loads(data.read()),
                             {"sheetCount": 1, "visibleSheetCount": 1, "exportedSheetCount": 1, "outputPath": pdf})
        return page_size(pdf)

    def test_auto_paper_turned_to_landscape(self):
        size = self.run_script("portrait", dict(OPTIONS, paper="auto", orientation="landscape"))
        self.assertAlmostEqual(size[0], 841.89, places=1)
        self.assertAlmostEqual(size[1], 595.28, places=1)

    def test_letter_keeping_a_landscape_style(self):
        self.assertEqual(self.run_script("landscape", dict(OPTIONS, paper="letter", orientation="source")),
                         (792.0, 612.0))


if __name__ == "__main__":
    unittest.main()
