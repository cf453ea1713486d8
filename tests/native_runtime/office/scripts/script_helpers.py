"""What the script suites share: an embedded script loaded as a module from
its own file (the file names hold dashes), and a package part rewritten in
place."""

import importlib.util
import os
import zipfile

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "src", "native_runtime",
                       "office", "scripts")


def script_path(file_name):
    return os.path.join(SCRIPTS, file_name)


def load_script(file_name, module_name):
    spec = importlib.util.spec_from_file_location(module_name, script_path(file_name))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def replace_part(path, name, change):
    with zipfile.ZipFile(path) as archive:
        entries = [(info, archive.read(info)) for info in archive.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for info, data in entries:
            archive.writestr(info, change(data) if info.filename == name else data)
