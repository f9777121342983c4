"""Variants of a real file: the same tree written in other legal forms of XML, drawn at random from a
seed. The tree that a conforming parser gives of a variant is the original's; what changes is the
markup around it: quotation marks of either kind, white space and line ends between attributes and
before the end of tags (now and then a run longer than the reader's buffer), empty elements written
out or closed at once, text as references or in CDATA sections, comments, processing instructions
and a document type declaration that hold quotation marks, "<" and ">" in between, CR LF line ends,
and an encoding other than UTF-8 where the document fits it. The one change to the tree: CDATA
sections put in between add their text, which may look like the element's own start tag."""

import random
import xml.parsers.expat

# Markup that a reader must pass over whole, put in between the content.
NOISE = [
    "<!-- it's a comment -->",
    '<!-- a "quoted <b> in a comment -->',
    "<!--<item id='x'>-->",
    "<!---->",
    "<!-- > -->",
    "<?pi it's <a> \"odd ?>",
    "<?pi?>",
    "<![CDATA[]]>",
    # the next element's own start tag, where a search for it must not stop
    "<!--<{name}>-->",
    "<![CDATA[<{name} a='1'>]]>",
    "<?pi <{name}/> ?>",
    # longer than the reader's buffer of 8192 bytes
    "<!--" + "it's \"<x>\" - " * 700 + "<{name}>-->",
    "<![CDATA[" + "<{name}> ]] ] > '\" " * 500 + "]]>",
]
DOCTYPES = [
    "<!DOCTYPE {root}>",
    "<!DOCTYPE {root} SYSTEM \"x'y.dtd\">",
    "<!DOCTYPE {root} [\n  <!-- it's ]> here -->\n  <!ENTITY e \"a'>b]\">\n  <!ATTLIST {root} z CDATA #IMPLIED>\n]>",
    "<!DOCTYPE {root} PUBLIC \"-//x//y\" 'a\"b.dtd' [ <?pi ]> ?> ]>",
]


def escape_text(text, rng):
    out = []
    for c in text:
        if c == "&":
            out.append("&amp;")
        elif c == "<":
            out.append("&lt;")
        elif c == ">":
            out.append("&gt;" if rng.random() < 0.5 or out[-2:] == ["]", "]"] else ">")
        elif c == "\r":
            out.append("&#13;")
        elif ord(c) > 0x7F and rng.random() < 0.1:
            out.append(f"&#x{ord(c):X};" if rng.random() < 0.5 else f"&#{ord(c)};")
        else:
            out.append(c)
    return "".join(out)


def escape_value(value, quote, rng):
    out = []
    for c in value:
        if c == "&":
            out.append("&amp;")
        elif c == "<":
            out.append("&lt;")
        elif c == quote:
            out.append("&quot;" if c == '"' else "&apos;")
        elif c in "\t\n\r":
            out.append(f"&#{ord(c)};")
        elif c == ">" and rng.random() < 0.5:
            out.append("&gt;")
        else:
            out.append(c)
    return "".join(out)


class Writer:
    def __init__(self, rng):
        self.rng = rng
        self.out = []
        self.pending = None  # a start tag not yet closed: (name, text of the tag)
        self.depth = 0
        self.cdata = False
        self.texts = []

    def chance(self, p):
        return self.rng.random() < p

    def padding(self):
        """White space of any length up to a little more than the reader's buffer, so that the tags
        around it are cut at every place."""
        return self.rng.choice([" ", "\n", "\t"]) * self.rng.randrange(1, 9000)

    def flush_start(self, empty):
        if self.pending is None:
            return
        name, tag = self.pending
        self.pending = None
        if empty and self.chance(0.7):
            self.out.append(tag + self.rng.choice(["/>", " />", "\n/>"]))
            return True
        self.out.append(tag + self.rng.choice([">", ">", " >", "\n  >"]))
        return False

    def noise(self, name="x"):
        if self.depth > 0 and self.chance(0.15):
            self.flush_start(False)
            self.out.append(self.rng.choice(NOISE).replace("{name}", name))

    def start(self, name, attributes):
        self.flush_text()
        self.flush_start(False)
        self.noise(name)
        parts = ["<" + name]
        for key, value in zip(attributes[::2], attributes[1::2]):
            quote = self.rng.choice("\"'")
            if quote in value and self.chance(0.5):
                quote = "'" if quote == '"' else '"'
            separator = self.rng.choice([" ", " ", "\n    ", "\t", "\r\n  ", "  "])
            if self.chance(0.02):
                separator = self.padding()
            equals = self.rng.choice(["=", "=", " = ", "\n=\n"])
            parts.append(f"{separator}{key}{equals}{quote}{escape_value(value, quote, self.rng)}{quote}")
        self.pending = (name, "".join(parts))
        self.depth += 1
        self.noise()

    def end(self, name):
        self.flush_text()
        self.depth -= 1
        if self.pending is not None and self.flush_start(True):
            return
        self.flush_start(False)
        self.noise()
        space = self.padding() if self.chance(0.02) else self.rng.choice(["", "", " ", "\n"])
        self.out.append(f"</{name}{space}>")

    def text(self, data):
        if self.depth > 0:
            self.texts.append(data)

    def flush_text(self):
        if not self.texts:
            return
        data = "".join(self.texts)
        self.texts = []
        self.flush_start(False)
        if self.chance(0.2) and "]]>" not in data and "\r" not in data:
            cut = self.rng.randrange(len(data) + 1)
            self.out.append(escape_text(data[:cut], self.rng) + "<![CDATA[" + data[cut:] + "]]>")
        else:
            self.out.append(escape_text(data, self.rng))

    def comment(self, data):
        if self.depth == 0 and not self.out:
            return  # before the root: the prolog is made anew
        self.flush_text()
        self.flush_start(False)
        self.out.append(f"<!--{data}-->")

    def instruction(self, target, data):
        if self.depth == 0 and not self.out:
            return
        self.flush_text()
        self.flush_start(False)
        self.out.append(f"<?{target} {data}?>" if data else f"<?{target}?>")


# The encodings a variant is written in: (weight, name in the declaration, Python's codec, byte-order
# mark). A document that an encoding cannot hold is written in UTF-8.
ENCODINGS = [
    (55, "UTF-8", "utf-8", b""),
    (8, "UTF-8", "utf-8", b"\xef\xbb\xbf"),
    (10, "UTF-16", "utf-16-le", b"\xff\xfe"),
    (7, "UTF-16", "utf-16-be", b"\xfe\xff"),
    (10, "ISO-8859-1", "latin-1", b""),
    (4, "windows-1252", "cp1252", b""),
    (3, "KOI8-R", "koi8-r", b""),
    (3, "EUC-JP", "euc_jp", b""),
]


def declaration(rng, encoding, needed):
    """An XML declaration naming encoding, or sometimes none where the file can do without."""
    if not needed and rng.random() < 0.3:
        return ""
    quote = rng.choice("\"'")
    named = needed or rng.random() < 0.7
    return (f"<?xml version={quote}1.0{quote}" + (f" encoding={quote}{encoding}{quote}" if named else "")
            + rng.choice(["", f" standalone={quote}yes{quote}"]) + rng.choice(["?>", " ?>"]) + "\n")


def write_variant(source, destination, seed):
    """Writes a variant of the file source to destination; False when expat cannot read source."""
    rng = random.Random(seed)
    writer = Writer(rng)
    parser = xml.parsers.expat.ParserCreate()
    parser.specified_attributes = True
    parser.ordered_attributes = True
    root = []

    def start(name, attributes):
        if not root:
            root.append(name)
            prolog = []
            if rng.random() < 0.5:
                prolog.append(rng.choice([n for n in NOISE if not n.startswith("<![")]).replace("{name}", name))
            if rng.random() < 0.6:
                prolog.append(rng.choice(DOCTYPES).format(root=name))
            writer.out.append("\n".join(prolog) + ("\n" if prolog else ""))
        writer.start(name, attributes)

    parser.StartElementHandler = start
    parser.EndElementHandler = writer.end
    parser.CharacterDataHandler = writer.text
    parser.CommentHandler = writer.comment
    parser.ProcessingInstructionHandler = writer.instruction
    try:
        with open(source, "rb") as stream:
            parser.ParseFile(stream)
    except (xml.parsers.expat.ExpatError, ValueError):
        return False
    document = "".join(writer.out)
    if rng.random() < 0.3:
        document = document.replace("\n", "\r\n")
    _, name, codec, mark = rng.choices(ENCODINGS, weights=[e[0] for e in ENCODINGS])[0]
    eight_bit = not name.startswith("UTF")
    try:
        data = mark + (declaration(rng, name, eight_bit) + document).encode(codec)
    except UnicodeEncodeError:
        data = (declaration(rng, "UTF-8", False) + document).encode("utf-8")
    with open(destination, "wb") as stream:
        stream.write(data)
    return True
