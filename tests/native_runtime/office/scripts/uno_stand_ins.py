"""Plain-Python stand-ins for the few UNO objects the Word scripts touch, so
their arithmetic and decisions can be tested without LibreOffice."""


class Struct:
    def __init__(self, **fields):
        self.__dict__.update(fields)


class FakeUno:
    """What the scripts take from the uno module."""

    def __init__(self):
        self.invoked = []

    def createUnoStruct(self, name):
        return Struct(_type=name)

    def Any(self, type_name, value):
        return Struct(type_name=type_name, value=value)

    def invoke(self, target, method, arguments):
        self.invoked.append((method, arguments))
        unwrapped = [argument.value if isinstance(argument, Struct) and hasattr(argument, "type_name") else argument
                     for argument in arguments]
        return getattr(target, method)(*unwrapped)


class PropertySet:
    def __init__(self, **properties):
        self.properties = dict(properties)
        self.set_calls = []

    def getPropertyValue(self, name):
        if name not in self.properties:
            raise KeyError(name)
        return self.properties[name]

    def setPropertyValue(self, name, value):
        self.set_calls.append((name, value))
        self.properties[name] = value


class Enumeration:
    def __init__(self, items):
        self.items = list(items)

    def hasMoreElements(self):
        return bool(self.items)

    def nextElement(self):
        return self.items.pop(0)


class Range:
    """A place in a text, compared by its own end position."""

    def __init__(self, text, position):
        self.text = text
        self.position = position

    def getText(self):
        return self.text

    def getEnd(self):
        return self


class Text:
    def __init__(self, elements=()):
        self.elements = list(elements)
        for element in self.elements:
            element.text = self

    def createEnumeration(self):
        return Enumeration(self.elements)

    def getString(self):
        return "\n".join(element.getString() for element in self.elements)

    def compareRegionEnds(self, first, second):
        return (first.position > second.position) - (first.position < second.position)


class Portion(PropertySet):
    def __init__(self, string, kind="Text", **properties):
        super().__init__(TextPortionType=kind, **properties)
        self.string = string

    def getString(self):
        return self.string


class Paragraph(PropertySet):
    """`lines` is how many lines the paragraph takes on the page."""

    def __init__(self, portions=(), lines=1, page_style="Standard", **properties):
        super().__init__(**properties)
        self.portions = list(portions)
        self.lines = lines
        self.page_style = page_style
        self.text = None

    def supportsService(self, name):
        return False

    def createEnumeration(self):
        return Enumeration(self.portions)

    def getString(self):
        return "".join(portion.getString() for portion in self.portions)

    def getText(self):
        return self.text

    def getStart(self):
        return Range(self.text, (id(self), 0))

    def getEnd(self):
        return Range(self.text, (id(self), self.lines))


class ViewCursor(PropertySet):
    def __init__(self):
        super().__init__()
        self.range = None

    def gotoRange(self, place, expand):
        self.paragraph_key = place.position[0]
        self.line_end = None
        self.text = place.text
        paragraph = next(p for p in self.text.elements if id(p) == self.paragraph_key)
        self.properties["PageStyleName"] = paragraph.page_style

    def gotoEndOfLine(self, expand):
        self.line_end = (self.paragraph_key, 1)

    def getEnd(self):
        return Range(self.text, self.line_end)


class Controller:
    def __init__(self):
        self.cursor = ViewCursor()

    def getViewCursor(self):
        return self.cursor

    def getFrame(self):
        raise RuntimeError("no window in a stand-in")


class NamedCollection:
    def __init__(self, items):
        self.items = dict(items)

    def getElementNames(self):
        return tuple(self.items)

    def getByName(self, name):
        return self.items[name]

    def hasByName(self, name):
        return name in self.items


class Document:
    def __init__(self, paragraphs, page_styles=None, settings=None):
        self.body = Text(paragraphs)
        self.controller = Controller()
        self.page_styles = NamedCollection(page_styles or {})
        self.settings = PropertySet(**(settings or {}))
        self.reformatted = 0

    def getText(self):
        return self.body

    def getCurrentController(self):
        return self.controller

    def getStyleFamilies(self):
        return NamedCollection({"PageStyles": self.page_styles})

    def createInstance(self, name):
        return self.settings

    def getDrawPage(self):
        return Struct(getCount=lambda: 0)

    def reformat(self):
        self.reformatted += 1
