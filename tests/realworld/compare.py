"""The real-world check: every well-formed XML file in the given folders (by default the ones that the
system's packages fill, /usr/share and /etc) must load in quillmark into the tree that expat gives.

    compare.py --quillmark DUMP --expat DUMP [--jobs N] [--show FILE] [--extract TOOL]
               [--variants N] [FOLDER...]

Both dump programs print a file's tree in one canonical form (tests/realworld/dump.h): element names
in document order with their depth, attribute names and values (each tab, line feed and carriage
return of a value read as a space, since a conforming parser normalises values and quillmark keeps
their bytes), and each element's own character data without its blanks (bytes up to 0x20), CDATA
sections included. quillmark loads the file as quillmark-extract does without a tag, under a UTF-8
locale, and must give no warning. Files that expat finds not well-formed are left out, and so are
files whose tree needs entities that only a DTD gives. The report counts the files compared and
left out, by class, and names every file that differs with its first difference, those in another
encoding than UTF-8 apart. Exit status 1 when any file differs.

--show FILE prints both dumps of one file side by side from their first difference, for triage.

--extract TOOL also has quillmark-extract write each file whose tree is the same and reads what it
wrote with expat: the same tree again, with each attribute value trimmed, as the writer trims them.

--variants N also writes N variants of each file compared (variants.py: the same tree in other legal
forms of markup, from seeds 1 to N) into --variant-folder and compares quillmark's tree of each
with expat's, loaded without a tag and from a tag drawn from the document's element names (its
first element of that name). Differing variants are kept there; the others are removed."""

import argparse
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile
import threading

sys.dont_write_bytecode = True  # the check runs from the source folder, which it leaves as it was
import variants  # noqa: E402

TIMEOUT = 120
BYTE_ORDER_MARKS = (b"\xef\xbb\xbf", b"\xfe\xff", b"\xff\xfe")


def looks_like_xml(path):
    """True when the file's first byte that is not blank, after any byte-order mark, is "<"."""
    try:
        with open(path, "rb") as stream:
            head = stream.read(512)
    except OSError:
        return False
    for mark in BYTE_ORDER_MARKS:
        if head.startswith(mark):
            head = head[len(mark):]
            break
    head = head.replace(b"\0", b"").lstrip(b" \t\r\n")
    return head.startswith(b"<")


def candidates(folders):
    """Each regular file under the folders once (hard links and links to files are passed over)."""
    seen = set()
    for top in folders:
        for folder, subfolders, names in os.walk(top):
            subfolders.sort()
            for name in sorted(names):
                path = os.path.join(folder, name)
                try:
                    status = os.lstat(path)
                except OSError:
                    continue
                if not os.path.isfile(path) or os.path.islink(path) or status.st_size == 0:
                    continue
                key = (status.st_dev, status.st_ino)
                if key in seen:
                    continue
                seen.add(key)
                if looks_like_xml(path):
                    yield path


def run(command):
    """(exit status, standard output lines, standard error) of a dump program."""
    environment = dict(os.environ, LC_ALL="C.UTF-8")
    try:
        done = subprocess.run(command, capture_output=True, timeout=TIMEOUT, env=environment)
    except subprocess.TimeoutExpired:
        return -1, [], f"no end after {TIMEOUT} s"
    return done.returncode, done.stdout.decode("utf-8", "backslashreplace").splitlines(), \
        done.stderr.decode("utf-8", "backslashreplace")


def shorten(text, limit=160):
    return text if len(text) <= limit else text[:limit] + "..."


def excerpts(a, b, limit=120):
    """a and b cut to about limit characters each, from a little before their first differing character."""
    start = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    start = 0 if start < limit // 3 else start - limit // 3
    cut = lambda text: ("..." if start else "") + shorten(text[start:], limit)
    return cut(a), cut(b)


def line_at(lines, index):
    return lines[index] if index < len(lines) else "(end)"


def first_difference(ours, theirs):
    """The index of the first line where the dumps differ."""
    for index, (a, b) in enumerate(zip(ours, theirs)):
        if a != b:
            return index
    return min(len(ours), len(theirs))


def element_path(lines, index):
    """The names of the element at lines[index] (or the one whose facts it is among) and its ancestors."""
    path = []
    for line in lines[:index + 1]:
        if line.startswith("E "):
            _, depth, name = line.split(" ", 2)
            del path[int(depth):]
            path.append(name)
    return "/".join(path)


def check(options, path):
    """('skip', class, detail), ('same',), ('differ', encoding, text) or ('error', text) for one file."""
    status, theirs, errors = run([options.expat, path])
    if status == 3:
        kind, _, detail = theirs[0][5:].partition(": ") if theirs else ("unknown", "", "")
        # Left out of the comparison, but quillmark still reads it and must end as usual.
        status, _, errors = run([options.quillmark, path])
        if status not in (0, 1):
            return ("error", f"quillmark dump exit status {status} on a file left out ({kind}): "
                             f"{shorten(errors.strip())}")
        return ("skip", kind, detail)
    if status != 0:
        return ("error", f"expat dump exit status {status}: {shorten(errors.strip())}")
    encoding = theirs[0][len("# encoding "):] if theirs and theirs[0].startswith("# encoding ") else "?"
    theirs = [line for line in theirs if not line.startswith("#")]
    status, ours, errors = run([options.quillmark, path])
    if status not in (0, 1):
        return ("error", f"quillmark dump exit status {status}: {shorten(errors.strip())}")
    warnings = [line for line in errors.splitlines() if line.strip()]
    if ours == theirs and not warnings:
        return check_written(options, path, theirs, encoding) if options.extract else ("same",)
    if ours == theirs:
        return ("differ", encoding, f"the same tree, but {len(warnings)} warning(s) on a well-formed file, the first: "
                                    f"{shorten(warnings[0])}")
    index = first_difference(ours, theirs)
    ours_line = line_at(ours, index)
    theirs_line = line_at(theirs, index)
    elements = lambda lines: sum(1 for line in lines if line.startswith("E "))
    ours_line, theirs_line = excerpts(ours_line, theirs_line)
    text = (f"at {element_path(theirs, index) or '(root)'}: quillmark <{ours_line}>, expat <{theirs_line}>; "
            f"elements {elements(ours)} against {elements(theirs)}")
    if warnings:
        text += f"; {len(warnings)} warning(s), the first: {shorten(warnings[0])}"
    return ("differ", encoding, text)


def trimmed_values(lines):
    """The dump with each attribute value trimmed of spaces, as quillmark's writer trims values."""
    result = []
    for line in lines:
        if line.startswith("A "):
            _, name, value = (line + " ").split(" ", 2)
            line = f"A {name} {value.strip(' ')}"
        result.append(line)
    return result


def check_written(options, path, theirs, encoding):
    """('same',) when the document that quillmark-extract writes of path reads in expat as the tree of
    path, attribute values trimmed; otherwise ('differ', encoding, text)."""
    output = os.path.join(options.scratch, f"{threading.get_ident()}.xml")
    environment = dict(os.environ, LC_ALL="C.UTF-8")
    try:
        done = subprocess.run([options.extract, "--quiet", "--no-sync", "--output", output, path],
                              capture_output=True, timeout=TIMEOUT, env=environment)
    except subprocess.TimeoutExpired:
        return ("differ", encoding, f"quillmark-extract: no end after {TIMEOUT} s")
    if done.returncode != 0:
        return ("differ", encoding, f"quillmark-extract: exit status {done.returncode}")
    status, written, _ = run([options.expat, output])
    os.remove(output)
    if status != 0:
        return ("differ", encoding, f"the document quillmark-extract writes: {written[0] if written else status}")
    written, theirs = trimmed_values(dump_lines(written)), trimmed_values(theirs)
    if written == theirs:
        return ("same",)
    index = first_difference(written, theirs)
    a, b = excerpts(line_at(written, index), line_at(theirs, index))
    return ("differ", encoding, f"the document quillmark-extract writes, at {element_path(theirs, index) or '(root)'}: "
                                f"<{a}>, the file's own <{b}>")


def needs_conversion(path, encoding):
    """True for a file whose bytes are not their UTF-8 form: another encoding, and bytes that are not
    ASCII (a zero byte of UTF-16, or one from 0x80 up)."""
    declared = encoding.rpartition("declared ")[2].lower()
    if declared.startswith(("utf-8", "us-ascii", "ascii")):
        return False
    with open(path, "rb") as stream:
        return any(byte >= 0x80 or byte == 0 for byte in stream.read())


def dump_lines(lines):
    return [line for line in lines if not line.startswith("#")]


def check_variant(options, number, path, seed):
    """None when the variant of path from seed loads the same; otherwise (variant, text). The variant's
    file is named after the number of the job, the seed and the original's name."""
    variant = os.path.join(options.variant_folder, f"{number}-{seed}-{os.path.basename(path)}")
    if not variants.write_variant(path, variant, seed):
        return None
    _, original, _ = run([options.expat, path])
    status, theirs, _ = run([options.expat, variant])
    structure = lambda lines: [line for line in dump_lines(lines) if not line.startswith("T ")]
    if status != 0 or structure(theirs) != structure(original):
        return (variant, "?", "the variant writer changed the tree: " + (theirs[0] if status else "a different dump"))
    encoding = theirs[0][len("# encoding "):] if theirs[0].startswith("# encoding ") else "?"
    theirs = variant_tree = dump_lines(theirs)
    status, ours, errors = run([options.quillmark, variant])
    how = "without a tag"
    if status in (0, 1) and ours == theirs and not errors.strip():
        # The loader's search too: from an element named as one of the document's, drawn by the seed.
        names = sorted({line.split(" ", 2)[2] for line in theirs if line.startswith("E ")})
        tag = random.Random(seed).choice(names)
        _, theirs, _ = run([options.expat, variant, tag])
        theirs = dump_lines(theirs)
        status, ours, errors = run([options.quillmark, variant, tag])
        how = f"from the tag {tag}"
        if status in (0, 1) and ours == theirs and not errors.strip():
            written = check_written(options, variant, variant_tree, encoding) if options.extract else ("same",)
            if written[0] == "same":
                os.remove(variant)
                return None
            return (variant, encoding, written[2])
    index = first_difference(ours, theirs)
    a, b = excerpts(line_at(ours, index), line_at(theirs, index))
    warnings = [line for line in errors.splitlines() if line.strip()]
    return (variant, encoding, f"{how}, at {element_path(theirs, index) or '(root)'}: quillmark <{a}>, expat <{b}>"
                     + (f"; first warning: {shorten(warnings[0])}" if warnings else ""))


def show(options, path):
    _, theirs, _ = run([options.expat, path])
    theirs = [line for line in theirs if not line.startswith("#")]
    _, ours, errors = run([options.quillmark, path])
    index = first_difference(ours, theirs)
    print(f"first difference at dump line {index + 1} of {len(theirs)} (expat) / {len(ours)} (quillmark)")
    for number in range(max(0, index - 3), index + 12):
        a = ours[number] if number < len(ours) else ""
        b = theirs[number] if number < len(theirs) else ""
        print(f"{'!' if a != b else ' '} quillmark {shorten(a, 70):<75} | expat {shorten(b, 70)}")
    if errors.strip():
        print("quillmark's warnings:\n" + errors.rstrip())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quillmark", required=True)
    parser.add_argument("--expat", required=True)
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--show")
    parser.add_argument("--extract")
    parser.add_argument("--variants", type=int, default=0)
    parser.add_argument("--variant-folder", default=os.path.join("build", "realworld-variants"))
    parser.add_argument("folders", nargs="*", default=["/usr/share", "/etc"])
    options = parser.parse_args()
    if options.show:
        show(options, options.show)
        return 0

    paths = list(candidates(options.folders))
    with tempfile.TemporaryDirectory() as options.scratch, concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        results = list(pool.map(lambda path: check(options, path), paths))

    skipped, same, differ, errors = {}, 0, [], []
    for path, result in zip(paths, results):
        if result[0] == "skip":
            skipped.setdefault(result[1], []).append((path, result[2]))
        elif result[0] == "same":
            same += 1
        elif result[0] == "error":
            errors.append((path, result[1]))
        else:
            differ.append((path, result[1], result[2]))
    compared = same + len(differ) + len(errors)
    print(f"{len(paths)} files under {', '.join(options.folders)} begin with '<'; {compared} compared, "
          f"{same} the same, {len(differ)} differ, {len(errors)} stopped a dump program; "
          f"{sum(len(files) for files in skipped.values())} left out:")
    for kind, files in sorted(skipped.items(), key=lambda item: -len(item[1])):
        example = f" (e.g. {files[0][0]}: {files[0][1]})" if kind != "not well-formed" else ""
        print(f"  {len(files):6}  {kind}{example}")
    print("Attribute values are compared with each tab, line feed and carriage return read as a space.")
    converted = [d for d in differ if needs_conversion(d[0], d[1])]
    groups = [("in an encoding other than UTF-8", converted),
              ("in UTF-8 or ASCII", [d for d in differ if d not in converted])]
    for title, files in groups:
        if files:
            print(f"\n{len(files)} differing files {title}:")
            for path, encoding, text in files:
                print(f"  {path} [{encoding}]\n      {text}")
    if errors:
        print(f"\n{len(errors)} files on which a dump program failed:")
        for path, text in errors:
            print(f"  {path}\n      {text}")
    variant_faults = []
    if options.variants:
        os.makedirs(options.variant_folder, exist_ok=True)
        compared_paths = [path for path, result in zip(paths, results) if result[0] in ("same", "differ")]
        work = [(number, path, seed) for number, path in enumerate(compared_paths, 1)
                for seed in range(1, options.variants + 1)]
        with tempfile.TemporaryDirectory() as options.scratch, \
                concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
            variant_faults = [fault for fault in pool.map(lambda job: check_variant(options, *job), work) if fault]
        converted = [fault for fault in variant_faults if needs_conversion(fault[0], fault[1])]
        print(f"\n{len(work)} variants of the {len(compared_paths)} files compared, {len(variant_faults)} differ"
              f", {len(converted)} of them in an encoding other than UTF-8{':' if variant_faults else ''}")
        for variant, encoding, text in converted + [fault for fault in variant_faults if fault not in converted]:
            print(f"  {variant} [{encoding}]\n      {text}")
    return 1 if differ or errors or variant_faults else 0


if __name__ == "__main__":
    sys.exit(main())
