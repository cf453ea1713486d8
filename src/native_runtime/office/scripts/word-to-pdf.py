# Converts Word documents (.doc, .docx) to PDF in one private, headless
# Writer, run by LibreOffice's Python with the UNO bridge from the batch
# folder that also holds word_layout.py, word_font_metrics.py and
# word_fields.py.
#
#   word-to-pdf.py LAUNCHER --manifest MANIFEST PROFILE STATUS   (batch)
#   word-to-pdf.py LAUNCHER SOURCE DESTINATION PROFILE [--refresh-fields]
#
# Each package is checked before Writer sees it: macros, embedded objects,
# external content, encrypted or malformed packages are refused with a
# stable code. What leaves the script is codes, counts and font names,
# never document text, file names, paths or error texts. The last line on
# standard output is the run's JSON answer.

import contextlib
import hashlib
import json
import os
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import uuid
import zipfile
import xml.etree.ElementTree as ElementTree

MAX_INPUT = 52428800
MAX_EXPANDED = 209715200
MAX_OUTPUT = 157286400
MAX_ENTRIES = 10000
MAX_RELATIONSHIP_PART = 2 * 1024 * 1024
START_DEADLINE = 25.0
CONNECT_PAUSE = 0.1
KILL_WAIT = 5.0
STOP_WAIT = 3.0
CACHE_MAX_BYTES = 8 * 1024 * 1024
CACHE_MAX_FILES = 2000
MIN_PDF = 128
PDF_END_WINDOW = 8192

COMPOUND_SIGNATURE = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"
PIPE_PREFIX = "plovarix_word_"
CACHE_PREFIX = "plovarix-word-extensions-v1-"
CACHE_FOLDERS = ("extensions", "uno_packages")
CACHE_KEY_FILES = ("version.ini", "fundamental.ini")
SETTINGS_FILE = "registrymodifications.xcu"

# Macros at the highest security level, printer settings never loaded from
# documents, and nothing a document links to loaded (a linked picture of a
# .doc would otherwise come from another file of the user's, or from an
# address). Both printer items are written: the office program drops the
# items its schema does not know (LoadSave/General/LoadPrinterSettings
# among them) when it writes the file back, and only its own
# Save/Document/LoadPrinter keeps a document's printer settings out.
PROFILE_SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" \
xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Security/Scripting">\
<prop oor:name="MacroSecurityLevel" oor:op="fuse"><value>3</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting">\
<prop oor:name="BlockUntrustedRefererLinks" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/LoadSave/General">\
<prop oor:name="LoadPrinterSettings" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Save/Document">\
<prop oor:name="LoadPrinter" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
"""

START_FLAGS = ("--headless", "--invisible", "--nologo", "--nodefault", "--norestore", "--nofirststartwizard")


class WordError(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


# ---- the package check ----

def _refuse_relationship_part(data):
    upper = data.upper()
    if b"<!DOCTYPE" in upper or b"<!ENTITY" in upper:
        raise WordError("invalid-document")
    try:
        root = ElementTree.fromstring(data)
    except ElementTree.ParseError:
        raise WordError("invalid-document") from None
    for element in root.iter():
        mode = element.get("TargetMode")
        if mode is not None and mode.lower() == "external" and not element.get("Type", "").endswith("/hyperlink"):
            raise WordError("external-content")
        content_type = element.get("ContentType")
        if content_type is not None and "macroenabled" in content_type.lower():
            raise WordError("active-content")


def inspect_word(source):
    """Raises WordError for a source Writer must not see."""
    extension = os.path.splitext(source)[1].lower()
    if extension not in (".doc", ".docx"):
        raise WordError("invalid-extension")
    try:
        info = os.lstat(source)
    except OSError:
        raise WordError("invalid-input") from None
    if not stat.S_ISREG(info.st_mode) or info.st_size == 0:
        raise WordError("invalid-input")
    if info.st_size > MAX_INPUT:
        raise WordError("input-too-large")
    try:
        with open(source, "rb") as stream:
            head = stream.read(8)
    except OSError:
        raise WordError("invalid-input") from None
    if extension == ".doc":
        if head != COMPOUND_SIGNATURE:
            raise WordError("invalid-document")
        return
    if head == COMPOUND_SIGNATURE:
        raise WordError("password-or-invalid-document")
    if not head.startswith(b"PK"):
        raise WordError("invalid-document")
    try:
        with zipfile.ZipFile(source) as archive:
            entries = archive.infolist()
            if len(entries) > MAX_ENTRIES or sum(entry.file_size for entry in entries) > MAX_EXPANDED:
                raise WordError("input-too-large")
            names = [entry.filename for entry in entries]
            if len(set(names)) != len(names) or "word/document.xml" not in names \
                    or "[Content_Types].xml" not in names:
                raise WordError("invalid-document")
            # One pass in archive order: the first offending entry decides.
            for entry in entries:
                name = entry.filename.lower().replace("\\", "/")
                if name.startswith("/") or ".." in name.split("/") or entry.flag_bits & 1:
                    raise WordError("invalid-document")
                if "vbaproject" in name or name.startswith("word/embeddings/"):
                    raise WordError("active-content")
                if name.endswith(".rels") or name == "[content_types].xml":
                    if entry.file_size > MAX_RELATIONSHIP_PART:
                        raise WordError("input-too-large")
                    _refuse_relationship_part(archive.read(entry))
    except (zipfile.BadZipFile, KeyError, EOFError):
        raise WordError("invalid-document") from None


# ---- the extension cache ----

def _is_private_folder(path):
    """A real folder of this user that nobody else may write into."""
    try:
        info = os.lstat(path)
    except OSError:
        return False
    return stat.S_ISDIR(info.st_mode) and info.st_uid == os.getuid() and not info.st_mode & 0o022


def cache_key(launcher):
    real = os.path.realpath(launcher)
    folder = os.path.dirname(real)
    parts = [folder]
    executable = "soffice.bin" if os.path.exists(os.path.join(folder, "soffice.bin")) else os.path.basename(real)
    for name in (executable,) + CACHE_KEY_FILES:
        try:
            info = os.stat(os.path.join(folder, name))
        except OSError:
            continue
        parts.append("%s\0%d\0%d" % (name, info.st_size, info.st_mtime_ns))
    return hashlib.sha256("\n".join(parts).encode("utf-8", "surrogateescape")).hexdigest()[:24]


# The system's temporary folder, as it was before the run moved its own
# temporary files into its profile folder.
SYSTEM_TEMP = None


def cache_parent():
    owner = str(os.getuid()) if hasattr(os, "getuid") else "user"
    return os.path.join(SYSTEM_TEMP or tempfile.gettempdir(), CACHE_PREFIX + owner)


def use_private_temp(profile):
    """Sends what this run and its office program put into the temporary
    folder (the office program's own folder with its key and certificate
    databases, adjusted copies of documents) into the run's profile folder,
    which the caller removes however the run ends, also after a kill."""
    global SYSTEM_TEMP
    SYSTEM_TEMP = tempfile.gettempdir()
    private = os.path.join(os.path.abspath(profile), "temp")
    os.makedirs(private, mode=0o700, exist_ok=True)
    os.environ["TMPDIR"] = private
    tempfile.tempdir = private


def copy_extension_cache(source, destination):
    """Copies the two folders whole, or nothing: the reason it gave up, or None."""
    folders, files = [], []
    total = 0
    for top_name in CACHE_FOLDERS:
        top = os.path.join(source, top_name)
        try:
            if not stat.S_ISDIR(os.lstat(top).st_mode):
                return "cache-missing"
        except OSError:
            return "cache-missing"
        folders.append(top_name)
        for root, subfolders, names in os.walk(top, followlinks=False):
            for name in subfolders + names:
                path = os.path.join(root, name)
                info = os.lstat(path)
                if stat.S_ISLNK(info.st_mode):
                    return "cache-link"
                relative = os.path.relpath(path, source)
                if stat.S_ISDIR(info.st_mode):
                    folders.append(relative)
                    continue
                if not stat.S_ISREG(info.st_mode):
                    return "cache-link"
                total += info.st_size
                files.append(relative)
                if total > CACHE_MAX_BYTES or len(files) > CACHE_MAX_FILES:
                    return "cache-large"
    # Nothing is written before every check has passed.
    for relative in folders:
        os.makedirs(os.path.join(destination, relative), exist_ok=True)
    for relative in files:
        shutil.copyfile(os.path.join(source, relative), os.path.join(destination, relative), follow_symlinks=False)
    return None


def restore_extension_cache(launcher, user_folder):
    parent = cache_parent()
    cache = os.path.join(parent, cache_key(launcher))
    try:
        # Someone else's folder could hand code to this user's office program.
        if not _is_private_folder(parent) or not _is_private_folder(cache):
            return "cache-unsafe"
        return copy_extension_cache(cache, user_folder)
    except OSError:
        return "cache-error"


def remember_extensions(launcher, user_folder):
    parent = cache_parent()
    cache = os.path.join(parent, cache_key(launcher))
    seed = None
    try:
        if os.path.lexists(cache) or os.path.islink(parent):
            return
        os.makedirs(parent, mode=0o700, exist_ok=True)
        if not _is_private_folder(parent):
            return
        seed = tempfile.mkdtemp(prefix="seed-", dir=parent)
        if copy_extension_cache(user_folder, seed) is not None:
            return
        os.rename(seed, cache)
        seed = None
    except OSError:
        pass
    finally:
        if seed is not None:
            shutil.rmtree(seed, ignore_errors=True)


# ---- the Writer instance ----

def write_profile_settings(profile):
    user = os.path.join(profile, "user")
    os.makedirs(user, exist_ok=True)
    with open(os.path.join(user, SETTINGS_FILE), "w", encoding="utf-8") as out:
        out.write(PROFILE_SETTINGS)


def _ended(process):
    """Whether the launcher has ended, without reaping it: its process group
    id stays ours to signal until it is reaped."""
    try:
        return os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
    except ChildProcessError:
        return True


def _await_end(process, seconds):
    """Blocks until the launcher has ended or `seconds` passed, leaving it unreaped."""
    deadline = time.monotonic() + seconds
    try:
        watch = os.pidfd_open(process.pid)
    except (AttributeError, OSError):
        watch = None
    try:
        while not _ended(process):
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            if watch is None:
                time.sleep(min(left, 0.02))
            else:
                # The descriptor turns readable when the process exits.
                select.select([watch], [], [], left)
        return True
    finally:
        if watch is not None:
            os.close(watch)


def _kill_group(process):
    # The launcher is a script that starts oosplash and soffice.bin: only
    # the whole group takes Writer down.
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except OSError:
        pass


def stop_writer(process, desktop):
    if desktop is not None:
        try:
            desktop.terminate()
        except Exception:
            pass
    if not _await_end(process, STOP_WAIT):
        _kill_group(process)
        _await_end(process, STOP_WAIT)
    # Still unreaped, so the group is ours: what the launcher left in it goes.
    _kill_group(process)
    try:
        process.wait(STOP_WAIT)
    except subprocess.TimeoutExpired:
        pass


def connect_writer(office, process, pipe_name):
    local = office.uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    url = "uno:pipe,name=" + pipe_name + ";urp;StarOffice.ComponentContext"
    deadline = time.monotonic() + START_DEADLINE
    while True:
        try:
            return resolver.resolve(url)
        except Exception:
            pass
        if time.monotonic() >= deadline or _ended(process):
            _kill_group(process)
            _await_end(process, KILL_WAIT)
            raise WordError("runtime-start-failed")
        time.sleep(CONNECT_PAUSE)


@contextlib.contextmanager
def writer_session(office, launcher, profile):
    write_profile_settings(profile)
    user = os.path.join(profile, "user")
    restore_extension_cache(launcher, user)
    pipe_name = PIPE_PREFIX + uuid.uuid4().hex
    arguments = [launcher] + list(START_FLAGS) + [
        "-env:UserInstallation=" + office.file_url(profile),
        "--accept=pipe,name=" + pipe_name + ";urp;StarOffice.ComponentContext"]
    try:
        process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
    except OSError:
        raise WordError("runtime-start-failed") from None
    desktop = None
    try:
        context = connect_writer(office, process, pipe_name)
        desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
        remember_extensions(launcher, user)
        yield desktop
    finally:
        stop_writer(process, desktop)


# ---- one document ----

def validate_pdf(destination):
    try:
        info = os.lstat(destination)
    except OSError:
        raise WordError("render-failed") from None
    if not stat.S_ISREG(info.st_mode):
        raise WordError("render-failed")
    if info.st_size < MIN_PDF:
        raise WordError("empty-output")
    if info.st_size > MAX_OUTPUT:
        raise WordError("output-too-large")
    with open(destination, "rb") as stream:
        head = stream.read(5)
        stream.seek(max(0, info.st_size - PDF_END_WINDOW))
        tail = stream.read()
    if head != b"%PDF-" or b"%%EOF" not in tail:
        raise WordError("render-failed")


def convert_with_writer(office, desktop, source, destination, refresh_fields, field_update):
    """The document's font notices; fills field_update when refresh was asked."""
    from word_font_metrics import substitute_document_fonts
    from word_layout import apply_docx_layout_compatibility, docx_import_source

    if not isinstance(refresh_fields, bool):
        raise WordError("invalid-options")
    inspect_word(source)
    with docx_import_source(source) as import_path:
        handler = office.interaction_handler()
        properties = (
            office.property("Hidden", True),
            office.property("ReadOnly", True),
            office.property("MacroExecutionMode", 0),
            office.property("DocumentBaseURL", office.file_url(source)),
            office.property("UpdateDocMode", 0),
            office.property("InteractionHandler", handler),
        )
        try:
            document = desktop.loadComponentFromURL(office.file_url(import_path), "_blank", 0, properties)
        except Exception:
            document = None
        if document is None:
            raise WordError("password-or-invalid-document" if handler.asked else "invalid-document")
        try:
            if not document.supportsService("com.sun.star.text.TextDocument"):
                raise WordError("invalid-document")
            notices = substitute_document_fonts(document)
            apply_docx_layout_compatibility(document, source, office.uno)
            if refresh_fields:
                from word_fields import FieldUpdateError, refresh_internal_fields
                try:
                    field_update.update(refresh_internal_fields(document))
                except FieldUpdateError as error:
                    raise WordError(error.code) from None
            office.store_pdf(document, office.file_url(destination),
                             (office.property("FilterName", "writer_pdf_Export"),
                              office.property("Overwrite", False)),
                             (office.property("ExportBookmarks", True),
                              office.property("ExportFormFields", False)))
        finally:
            try:
                document.close(True)
            except Exception:
                pass
    validate_pdf(destination)
    return notices


def write_batch_status(status_path, rows):
    part = status_path + ".part"
    data = json.dumps({"files": rows}, separators=(",", ":")).encode("utf-8")
    with open(part, "wb") as out:
        out.write(data)
        out.flush()
        os.fsync(out.fileno())
    os.replace(part, status_path)


def convert_batch_item(office, desktop, item):
    row = {"index": int(item["index"]), "status": "failed", "code": "render-failed"}
    destination = item["destination"]
    refresh = item.get("refreshFields", False)
    try:
        folder = os.path.dirname(destination)
        if folder:
            os.makedirs(folder, exist_ok=True)
        if os.path.lexists(destination):
            os.remove(destination)
        field_update = {}
        notices = convert_with_writer(office, desktop, item["source"], destination, refresh, field_update)
        row = {"index": row["index"], "status": "success", "code": None, "fontNotices": notices}
        if refresh is True:
            row["fieldUpdate"] = field_update
        return row
    except WordError as error:
        row["code"] = error.code
    except Exception:
        pass
    try:
        os.remove(destination)
    except OSError:
        pass
    return row


def convert_batch(office, launcher, manifest_path, profile, status_path):
    with open(manifest_path, "rb") as stream:
        manifest = json.loads(stream.read())
    items = manifest.get("items", [])
    rows = []
    with writer_session(office, launcher, profile) as desktop:
        for item in items:
            rows.append(convert_batch_item(office, desktop, item))
            write_batch_status(status_path, rows)
    return {"files": rows}


def convert(office, launcher, source, destination, profile, refresh):
    inspect_word(source)
    with writer_session(office, launcher, profile) as desktop:
        field_update = {}
        notices = convert_with_writer(office, desktop, source, destination, refresh, field_update)
    result = {"fontNotices": notices}
    if refresh:
        result["fieldUpdate"] = field_update
    return result


# ---- the office bridge ----

class Office:
    """What the conversion takes from the UNO bridge."""

    def __init__(self):
        import uno
        import unohelper
        from com.sun.star.task import XInteractionHandler

        self.uno = uno

        class AbortingHandler(unohelper.Base, XInteractionHandler):
            def __init__(self):
                self.asked = False

            def handle(self, request):
                self.asked = True
                for continuation in request.getContinuations():
                    if continuation.queryInterface(uno.getTypeByName("com.sun.star.task.XInteractionAbort")):
                        continuation.select()

        self._handler = AbortingHandler

    def property(self, name, value):
        prop = self.uno.createUnoStruct("com.sun.star.beans.PropertyValue")
        prop.Name = name
        prop.Value = value
        return prop

    def file_url(self, path):
        return self.uno.systemPathToFileUrl(os.path.abspath(path))

    def interaction_handler(self):
        return self._handler()

    def store_pdf(self, document, url, properties, filter_data):
        sequence = "[]com.sun.star.beans.PropertyValue"
        data = self.property("FilterData", self.uno.Any(sequence, tuple(filter_data)))
        self.uno.invoke(document, "storeToURL", (url, self.uno.Any(sequence, tuple(properties) + (data,))))


def main(argv):
    arguments = argv[1:]
    try:
        if len(arguments) == 5 and arguments[1] == "--manifest":
            use_private_temp(arguments[3])
            result = convert_batch(Office(), arguments[0], arguments[2], arguments[3], arguments[4])
        elif len(arguments) == 4 or (len(arguments) == 5 and arguments[4] == "--refresh-fields"):
            use_private_temp(arguments[3])
            result = convert(Office(), arguments[0], arguments[1], arguments[2], arguments[3], len(arguments) == 5)
        else:
            raise WordError("invalid-options")
    except WordError as error:
        print(json.dumps({"ok": False, "code": error.code}), flush=True)
        return 1
    except Exception:
        print(json.dumps({"ok": False, "code": "render-failed"}), flush=True)
        return 1
    answer = {"ok": True}
    answer.update(result)
    print(json.dumps(answer), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
