# Renders one workbook to PDF through a LibreOffice instance that already
# listens on a private pipe, run by LibreOffice's Python with the UNO bridge.
#
# Arguments: pipe name, input path, output PDF path, options JSON, metadata
# path. The workbook is a staged copy: it is loaded hidden with macros off
# and links left as they are, its page styles are set up as asked, and the
# PDF and then metadata.json (sheet counts only) are written. Nothing is
# printed; a failure leaves as an exception, whose last line the caller
# quotes. The office instance is terminated on every way out.

import json
import os
import sys
import time

CONNECT_ATTEMPTS = 160
CONNECT_PAUSE = 0.1

IMPORT_FILTERS = {
    ".xlsx": "Calc MS Excel 2007 XML",
    ".xls": "MS Excel 97",
    ".ods": "calc8",
}

# Short and long edge, hundredths of a millimetre.
PAPER_EDGES = {
    "a4": (21000, 29700),
    "letter": (21590, 27940),
}

SPREADSHEET_SERVICE = "com.sun.star.sheet.SpreadsheetDocument"


def property_value(uno, name, value):
    prop = uno.createUnoStruct("com.sun.star.beans.PropertyValue")
    prop.Name = name
    prop.Value = value
    return prop


def connect(uno, pipe_name, pause=time.sleep):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    url = "uno:pipe,name=" + pipe_name + ";urp;StarOffice.ComponentContext"
    last_error = None
    for attempt in range(CONNECT_ATTEMPTS):
        try:
            return resolver.resolve(url)
        except Exception as error:
            last_error = error
            if attempt + 1 < CONNECT_ATTEMPTS:
                pause(CONNECT_PAUSE)
    raise RuntimeError("LibreOffice listener did not become ready: " + str(last_error))


def load_workbook(uno, desktop, url, extension, read_only):
    properties = [
        property_value(uno, "Hidden", True),
        property_value(uno, "ReadOnly", read_only),
        property_value(uno, "UpdateDocMode", 0),
        property_value(uno, "MacroExecutionMode", 0),
    ]
    try:
        document = desktop.loadComponentFromURL(url, "_blank", 0, tuple(properties))
    except Exception:
        filter_name = IMPORT_FILTERS.get(extension.lower())
        if filter_name is None:
            raise
        properties.append(property_value(uno, "FilterName", filter_name))
        document = desktop.loadComponentFromURL(url, "_blank", 0, tuple(properties))
    if document is None or not document.supportsService(SPREADSHEET_SERVICE):
        implementation = "none"
        services = ""
        if document is not None:
            implementation = document.getImplementationName()
            services = ",".join(document.getSupportedServiceNames())
            document.dispose()
        raise RuntimeError("The selected file is not a spreadsheet document (implementation="
                           + implementation + ", services=" + services + ")")
    return document


def sheets_of(document):
    sheets = document.getSheets()
    return [sheets.getByIndex(index) for index in range(sheets.getCount())]


def has_hidden_sheet(document):
    return any(not sheet.IsVisible for sheet in sheets_of(document))


def set_checked(style, name, value):
    if not style.getPropertySetInfo().hasPropertyByName(name):
        raise RuntimeError("Calc page style does not expose " + name)
    style.setPropertyValue(name, value)


def configure_page_style(style, options):
    width = style.getPropertyValue("Width")
    height = style.getPropertyValue("Height")
    orientation = options["orientation"]
    if orientation == "source":
        landscape = bool(style.getPropertyValue("IsLandscape"))
    else:
        landscape = orientation == "landscape"
    short_edge, long_edge = PAPER_EDGES.get(options["paper"], (min(width, height), max(width, height)))
    set_checked(style, "IsLandscape", landscape)
    set_checked(style, "Width", long_edge if landscape else short_edge)
    set_checked(style, "Height", short_edge if landscape else long_edge)
    if options["scale"] == "fit":
        set_checked(style, "ScaleToPages", 0)
        set_checked(style, "ScaleToPagesX", 1)
        set_checked(style, "ScaleToPagesY", 0)
    else:
        set_checked(style, "ScaleToPages", 0)
        set_checked(style, "ScaleToPagesX", 0)
        set_checked(style, "ScaleToPagesY", 0)
        set_checked(style, "PageScale", 100)


def apply_page_setup(document, options):
    """The visible count as loaded; hidden sheets shown for "all"; each page
    style of a sheet now visible configured once."""
    sheets = sheets_of(document)
    visible = sum(1 for sheet in sheets if sheet.IsVisible)
    if options["sheetRange"] == "all":
        for sheet in sheets:
            if not sheet.IsVisible:
                sheet.IsVisible = True
                if not sheet.IsVisible:
                    raise RuntimeError("Calc could not include a hidden worksheet in the export")
    styles = document.getStyleFamilies().getByName("PageStyles")
    configured = set()
    for sheet in sheets:
        if not sheet.IsVisible:
            continue
        name = sheet.PageStyle
        if name in configured:
            continue
        configured.add(name)
        configure_page_style(styles.getByName(name), options)
    exported = len(sheets) if options["sheetRange"] == "all" else visible
    return len(sheets), visible, exported


def close_document(document):
    if document is None:
        return
    try:
        document.close(True)
    except Exception:
        try:
            document.dispose()
        except Exception:
            pass


def convert(uno, arguments):
    pipe_name, input_path, output_path, options_json, metadata_path = arguments[:5]
    options = json.loads(options_json)
    context = connect(uno, pipe_name)
    desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
    document = None
    try:
        input_url = uno.systemPathToFileUrl(os.path.abspath(input_path))
        extension = os.path.splitext(input_path)[1]
        document = load_workbook(uno, desktop, input_url, extension, True)
        if options["sheetRange"] == "all" and has_hidden_sheet(document):
            # Calc ignores visibility changes on a read-only document; the
            # file is a staged copy, so loading it writable changes nothing.
            close_document(document)
            document = None
            document = load_workbook(uno, desktop, input_url, extension, False)
        sheet_count, visible, exported = apply_page_setup(document, options)
        try:
            document.calculateAll()
        except Exception:
            pass
        absolute_output = os.path.abspath(output_path)
        document.storeToURL(uno.systemPathToFileUrl(absolute_output),
                            (property_value(uno, "FilterName", "calc_pdf_Export"),
                             property_value(uno, "Overwrite", True)))
        metadata = {
            "sheetCount": sheet_count,
            "visibleSheetCount": visible,
            "exportedSheetCount": exported,
            "outputPath": absolute_output,
        }
        with open(metadata_path, "w", encoding="utf-8") as out:
            out.write(json.dumps(metadata, ensure_ascii=True))
    finally:
        close_document(document)
        try:
            desktop.terminate()
        except Exception:
            pass


def main(argv):
    if len(argv) < 6:
        raise SystemExit("usage: excel-to-pdf.py PIPE INPUT OUTPUT OPTIONS METADATA")
    import uno
    convert(uno, argv[1:])


if __name__ == "__main__":
    main(sys.argv)
