"""A private Writer for the tests of the Word scripts: started with the
program's start rules (headless, the seven flags, a private profile, the
two variables), listening on a pipe of its own; documents are loaded hidden
and read only, never saved. Run with the python3 that has the UNO bridge."""

import os
import shutil
import subprocess
import tempfile
import time
import urllib.parse
import uuid

import uno
from com.sun.star.beans import PropertyValue

START_FLAGS = ["--headless", "--invisible", "--nologo", "--nofirststartwizard", "--nodefault", "--nolockcheck",
               "--norestore"]
CONNECT_SECONDS = 60


def file_url(path):
    return "file://" + urllib.parse.quote(os.path.abspath(path))


def property_value(name, value):
    item = PropertyValue()
    item.Name = name
    item.Value = value
    return item


class WriterSession:
    def __init__(self, extra_environment=None):
        self.root = tempfile.mkdtemp(prefix="word-scripts-writer-")
        self.home = os.path.join(self.root, "home")
        self.profile = os.path.join(self.root, "profile")
        os.makedirs(self.home)
        environment = dict(os.environ)
        environment.update({"HOME": self.home, "SAL_USE_VCLPLUGIN": "svp", "SAL_DISABLE_PRINTERLIST": "1"})
        environment.update(extra_environment or {})
        pipe = "plovarix_test_" + uuid.uuid4().hex
        arguments = ["soffice"] + START_FLAGS + [
            "-env:UserInstallation=" + file_url(self.profile),
            "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % pipe]
        self.process = subprocess.Popen(arguments, env=environment, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        deadline = time.monotonic() + CONNECT_SECONDS
        while True:
            try:
                context = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                break
            except Exception:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    self.close()
                    raise RuntimeError("Writer did not start")
                time.sleep(0.1)
        self.desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
        self.documents = []

    def load(self, path):
        document = self.desktop.loadComponentFromURL(
            file_url(path), "_blank", 0,
            (property_value("Hidden", True), property_value("ReadOnly", True), property_value("MacroExecutionMode", 0),
             property_value("UpdateDocMode", 0)))
        if document is None:
            raise RuntimeError("no document")
        self.documents.append(document)
        return document

    def close(self):
        for document in getattr(self, "documents", []):
            try:
                document.close(True)
            except Exception:
                pass
        try:
            self.desktop.terminate()
        except Exception:
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, 9)
            self.process.wait(5)
        shutil.rmtree(self.root, ignore_errors=True)
