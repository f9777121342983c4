"""The benchmark table: every peer and quillmark-extract on the same files, page cache warm, the
median of several runs each, and the targets checked against it.

    bench/run [--runs N] [--quick] [--only PATTERN] [--data DIR]
    bench/run --instructions [--only PATTERN] [--data DIR]

--quick leaves out the 1 GB file (and says which targets that leaves unchecked); --only runs just
the rows whose "tool job file cores" matches the regular expression PATTERN (the viewer's rows are
"viewer read FILE"). --instructions prints, in place of the table, the instructions each byte costs
quillmark-extract and the pugixml peers under callgrind on 10 MB of each shape: the same count on a
busy machine as on an idle one, for comparing two builds. Sizes are in MB of 10^6 bytes. The exit
status is 0 only when every target checked is met."""

import argparse
import collections
import os
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "bin")
BENCH_BIN = os.path.join(ROOT, "build", "bench-build", "bin")
MB = 1000000
SHORT_RUNS = 25
REFERENCE = ("pugixml", "parse+save")
COMPACT = ("pugixml-c", "parse+save")
# The CPUs a pinned row runs on, by the label of its cores column.
PINNED = {"1": "0", "4": "0-3"}
# The shapes that no quillmark-extract run may be behind pugixml on, in time.
SHAPES = ("records-100", "prose-100", "attributes-100", "entities-100", "namespaced-100", "deep-1m", "wide-1m")
VIEWER_READS = 10

File = collections.namedtuple("File", "name kind amount")
Job = collections.namedtuple("Job", "tool job cores command")


def files(quick):
    """The benchmark's files, by the name shown in the table: the file is KIND-AMOUNT.xml."""
    result = [
        File("records-10", "records", 10),
        File("records-100", "records", 100),
        File("records-utf16-100", "records-utf16", 100),
        File("prose-100", "prose", 100),
        File("markup-100", "markup", 100),
        File("attributes-100", "attributes", 100),
        File("entities-100", "entities", 100),
        File("namespaced-100", "namespaced", 100),
        File("bigtext-100", "bigtext", 100),
        File("deep-100k", "deep", 100000),
        File("deep-1m", "deep", 1000000),
        File("wide-100k", "wide", 100000),
        File("wide-1m", "wide", 1000000),
    ]
    if not quick:
        result.append(File("records-1000", "records", 1000))
    return result


def jobs(name, path, out):
    """The rows of one file, the reference first."""
    if name.startswith("bigtext"):
        return []  # for the viewer only
    extract = os.path.join(BIN, "quillmark-extract")
    peer = lambda program: os.path.join(BENCH_BIN, "peer_" + program)
    result = [
        Job("pugixml", "parse+save", "all", [peer("pugixml"), "parse+save", path, out]),
        Job("pugixml-c", "parse+save", "all", [peer("pugixml_compact"), "parse+save", path, out]),
    ]
    if not name.startswith("records-utf16"):  # RapidXML reads UTF-8 only
        result.append(Job("rapidxml", "parse+print", "all", [peer("rapidxml"), "parse+save", path, out]))
    if name in ("records-10", "records-100", "prose-100"):
        result += [
            Job("pugixml", "parse", "all", [peer("pugixml"), "parse", path]),
            Job("libxml2", "parse+save", "all", [peer("libxml2"), "parse+save", path, out]),
            Job("expat", "stream", "all", [peer("expat"), "stream", path]),
            Job("tinyxml2", "parse+save", "all", [peer("tinyxml2"), "parse+save", path, out]),
        ]
    whole = [extract, "--output", out, path]
    result.append(Job("quillmark", "whole", "all", whole))
    if name.startswith("records-utf16"):
        return result  # the conversion's cost is in the whole document
    if name.startswith("markup"):
        result.append(Job("quillmark", "missing", "all", [extract, "--tag", "missing", "--output", out, path]))
    if name in ("records-100", "records-1000"):
        # What the durable replace costs: the same job without waiting for the disk.
        result.append(Job("quillmark", "no-sync", "all", [extract, "--no-sync", "--output", out, path]))
        # What reading on several threads gains: the same job read on one.
        result.append(Job("quillmark", "one-thread", "all",
                          ["/usr/bin/env", "QUILLMARK_READ_THREADS=1", extract, "--output", out, path]))
    if name.startswith("records"):
        result += [
            Job("quillmark", "first", "all", [extract, "--tag", "record", "--output", out, path]),
            Job("quillmark", "end", "all", [extract, "--tag", "summary", "--output", out, path]),
            Job("quillmark", "missing", "all", [extract, "--tag", "missing", "--output", out, path]),
        ]
    if name == "records-100":
        # The whole document on one core and on four, each against pugixml on the same cores.
        for cores in PINNED:
            result += [
                Job("pugixml", "parse+save", cores, [peer("pugixml"), "parse+save", path, out]),
                Job("quillmark", "whole", cores, whole),
            ]
    return result


def run_once(command, folder):
    """(seconds, peak KiB) of one run of command, or the exit status of a failed one."""
    result_file, out = os.path.join(folder, "measure.txt"), os.path.join(folder, "out.xml")
    # The last run's output is removed and the disk brought up to date first, outside the time:
    # otherwise each run would pay for freeing the previous one's output (a second on the 1 GB
    # file) and wait for its write-back.
    if os.path.exists(out):
        os.remove(out)
    os.sync()
    subprocess.check_call([os.path.join(BENCH_BIN, "measure"), result_file, *command],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds, peak, status = open(result_file).read().split()
    # quillmark-extract's 1 is "no such tag"; a peer's is a failure.
    if int(status) != 0 and not (int(status) == 1 and "quillmark-extract" in " ".join(command)):
        return int(status)
    return float(seconds), int(peak)


def measure(commands, runs, folder, warm_all=True):
    """For each command: median seconds, spread (max-min over median) and median peak KiB of its
    runs, or the exit status of a failed run. The commands take turns, one run each a round, so
    that the machine's other work falls on all of them alike and the ratios between them hold."""
    for command in commands if warm_all else commands[:1]:
        subprocess.call(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)  # warms the cache
    series = [[] for _ in commands]
    failed = [None] * len(commands)

    # A job of a few hundredths of a second is at the mercy of the machine's other work: it runs
    # until it has taken a second or SHORT_RUNS runs, whichever comes first, so its median settles.
    def wanted(index):
        times = [seconds for seconds, _ in series[index]]
        return failed[index] is None and (len(times) < runs or (sum(times) < 1.0 and len(times) < SHORT_RUNS))

    while True:
        pending = [index for index in range(len(commands)) if wanted(index)]
        if not pending:
            break
        for index in pending:
            result = run_once(commands[index], folder)
            if isinstance(result, int):
                failed[index] = result
            else:
                series[index].append(result)
    results = []
    for runs_of, status in zip(series, failed):
        if status is not None:
            results.append(status)
            continue
        times = [seconds for seconds, _ in runs_of]
        median = statistics.median(times)
        results.append((median, (max(times) - min(times)) / median if median else 0.0,
                        statistics.median(peak for _, peak in runs_of)))
    return results


def drop_from_cache(path):
    """Has the system write the file out and forget its cached pages, so that the first run that
    reads it reads it back from the disk: a file just written stays cached in blocks of up to 2 MiB,
    which changes what a mapping of it costs (see README)."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def data_file(options, item, make=True):
    """The path of the file, made first if it is not there."""
    path = os.path.join(options.data, f"{item.kind}-{item.amount}.xml")
    if make and not os.path.exists(path):
        subprocess.check_call([os.path.join(BENCH_BIN, "generate"), item.kind, str(item.amount), path + ".part"])
        os.rename(path + ".part", path)
        drop_from_cache(path)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--only", default="", metavar="PATTERN")
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "bench", "data"))
    parser.add_argument("--instructions", action="store_true")
    options = parser.parse_args()
    selected = lambda text: re.search(options.only, text) is not None
    started = time.monotonic()
    # No tool may write a file past 8 GB: a runaway output would fill the disk.
    resource.setrlimit(resource.RLIMIT_FSIZE, (8 << 30, resource.RLIM_INFINITY))
    os.makedirs(options.data, exist_ok=True)
    if options.instructions:
        return count_instructions(options, selected)
    table = {}
    missing = []  # the rows the targets need that did not run
    with tempfile.TemporaryDirectory(dir=options.data) as folder:
        out = os.path.join(folder, "out.xml")
        print(f"{'tool':<10} {'job':<11} {'file':<17} {'cores':>5} {'median s':>9} {'spread':>7} {'MB/s':>7} "
              f"{'peak/size':>9} {'time/pugi':>9} {'mem/pugi':>8} {'mem/pugi-c':>10}")
        for item in files(options.quick):
            rows = [job for job in jobs(item.name, data_file(options, item, make=False), out)
                    if selected(f"{job.tool} {job.job} {item.name} {job.cores}")]
            if not rows:
                continue
            path = data_file(options, item)
            size = os.path.getsize(path)
            # Few runs of a 1 GB job: each takes seconds, so its median settles sooner.
            runs = max(3, options.runs // 2 + 1) if size > 500 * MB else options.runs
            labels = [f"{job.tool:<10} {job.job:<11} {item.name:<17} {job.cores:>5}" for job in rows]
            built = [job for job in rows if os.path.exists(job.command[0])]
            commands = [job.command if job.cores == "all" else ["taskset", "-c", PINNED[job.cores], *job.command]
                        for job in built]
            # The 1 GB file is warmed by the first job alone: a warming run of each would take minutes.
            measured = dict(zip(map(id, built), measure(commands, runs, folder, warm_all=size < 500 * MB)))
            for job, label in zip(rows, labels):
                figures = measured.get(id(job))
                if figures is None or isinstance(figures, int):
                    print(f"{label} {'not built' if figures is None else f'failed (exit status {figures})'}",
                          flush=True)
                    if job.tool in ("quillmark", REFERENCE[0], COMPACT[0]):
                        missing.append(" ".join(label.split()))
                    continue
                seconds, spread, peak_kib = figures
                peak = peak_kib * 1024
                table[(job.tool, job.job, item.name, job.cores)] = (seconds, peak, size)
                reference = table.get((*REFERENCE, item.name, job.cores))
                compact = table.get((*COMPACT, item.name, job.cores))
                ratios = f"{seconds / reference[0]:9.2f} {peak / reference[1]:8.2f}" if reference else f"{'':18}"
                ratios += f" {peak / compact[1]:10.2f}" if compact else ""
                print(f"{label} {seconds:9.3f} {spread:6.0%} {size / MB / seconds:7.0f} {peak / size:9.2f} {ratios}",
                      flush=True)
        viewer = run_viewer(options, selected)
    print()
    for name in ("records-100", "records-1000"):
        synced = table.get(("quillmark", "whole", name, "all"))
        unsynced = table.get(("quillmark", "no-sync", name, "all"))
        if synced and unsynced:
            print(f"durable replace on {name}: {synced[0]:.3f} s against {unsynced[0]:.3f} s with --no-sync "
                  f"({(synced[0] - unsynced[0]) * 1000:+.0f} ms, {synced[0] / unsynced[0] - 1:+.0%})")
        one = table.get(("quillmark", "one-thread", name, "all"))
        if synced and one:
            print(f"several threads on {name}: {synced[0]:.3f} s against {one[0]:.3f} s read on one "
                  f"({one[0] / synced[0]:.2f}x)")
    print()
    met = check_targets(table, viewer)
    if missing:
        print("NOT met: the targets need these rows, which did not run: " + "; ".join(missing))
        met = False
    print(f"\nbench/run took {(time.monotonic() - started) / 60:.1f} minutes")
    return 0 if met else 1


def count_instructions(options, selected):
    """The instructions per byte of each tool's whole-document job on the small files, under callgrind."""
    small = [File("records-10", "records", 10), File("prose-10", "prose", 10), File("markup-10", "markup", 10),
             File("attributes-10", "attributes", 10), File("entities-10", "entities", 10),
             File("namespaced-10", "namespaced", 10), File("deep-100k", "deep", 100000),
             File("wide-100k", "wide", 100000)]
    print(f"{'tool':<10} {'job':<11} {'file':<17} {'instructions':>14} {'per byte':>9} {'/pugi':>6}")
    with tempfile.TemporaryDirectory(dir=options.data) as folder:
        out, counts = os.path.join(folder, "out.xml"), os.path.join(folder, "callgrind.out")
        for item in small:
            rows = [job for job in jobs(item.name, data_file(options, item, make=False), out)
                    if job.job in ("parse+save", "whole") and job.tool != "rapidxml" and job.cores == "all"
                    and selected(f"{job.tool} {job.job} {item.name} {job.cores}")]
            if not rows:
                continue
            size = os.path.getsize(data_file(options, item))
            reference = None
            for job in rows:
                if not os.path.exists(job.command[0]):
                    continue
                subprocess.call(["valgrind", "--tool=callgrind", f"--callgrind-out-file={counts}", *job.command],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                total = None
                for line in open(counts):
                    if line.startswith(("totals:", "summary:")):
                        total = int(line.split()[1])
                if total is None:
                    print(f"{job.tool:<10} {job.job:<11} {item.name:<17} no count", flush=True)
                    continue
                if (job.tool, job.job) == REFERENCE:
                    reference = total
                against = f"{total / reference:6.2f}" if reference else ""
                print(f"{job.tool:<10} {job.job:<11} {item.name:<17} {total:14d} {total / size:9.1f} {against}",
                      flush=True)
    return 0


def viewer_figures(path, reads):
    """One run of the viewer's bench on path: its figures by key, and whether it took --reads (a
    bench without it reads a file named "--reads" and prints no read2_s: then path alone)."""
    bench = os.path.join(BIN, "quillmark-viewer-bench")
    environment = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    figures = {}
    # The bench runs in the file's folder and writes Test1.xml there.
    name = os.path.basename(path)
    for command in ([bench, "--reads", str(reads), name], [bench, name]):
        run = subprocess.run(command, env=environment, capture_output=True, text=True, cwd=os.path.dirname(path))
        if run.returncode != 0:
            raise SystemExit(f"{' '.join(command)}: exit status {run.returncode}\n{run.stderr}")
        figures = {}
        for part in run.stdout.split():
            key, _, value = part.partition("=")
            try:
                figures[key] = float(value)
            except ValueError:
                pass
        if "read2_s" in figures:
            return figures, True
    return figures, False


def run_viewer(options, selected):
    """The viewer's Reads of the 1 GB records file and a click on a 100 MB text: medians by key."""
    result = {}
    names = ["records-1000", "bigtext-100"] if not options.quick else ["records-100", "bigtext-100"]
    for item in files(options.quick):
        if item.name not in names or not selected(f"viewer read {item.name}"):
            continue
        path = data_file(options, item)
        reads = VIEWER_READS if item.name.startswith("records") else 1
        # One run's later Reads of a records file stray from its first by a tenth or more either
        # way, with what fresh memory for the output's cache costs at the moment: their ratios take
        # the median of as many runs as the peers get.
        if item.name.startswith("records"):
            count = max(3, options.runs)
        else:
            count = max(3, options.runs // 2 + 1) if os.path.getsize(path) < 500 * MB else max(2, options.runs // 2)
        if not result:
            print()
        runs = [viewer_figures(path, reads) for _ in range(count)]
        keys = set.intersection(*(set(figures) for figures, _ in runs))
        figures = {key: statistics.median(run[key] for run, _ in runs) for key in keys}
        result[item.name] = figures
        size = os.path.getsize(path)
        shown = " ".join(f"{key}={value:.0f}" if value.is_integer() else f"{key}={value:g}"
                         for key, value in sorted(figures.items()))
        print(f"viewer     {item.name:<17} {len(runs)} runs{'' if runs[0][1] else ' (no --reads)'}: {shown}")
        if len(runs) > 1 and reads > 1 and "read_last_s" in keys:
            spread = " ".join(f"{run['read_s']:.3f}/{run.get('read2_s', 0):.3f}/{run['read_last_s']:.3f}"
                              for run, _ in runs)
            print(f"{'':<28} each run's first/second/last Read, s: {spread}")
        if os.path.exists(os.path.join(os.path.dirname(path), "Test1.xml")):
            os.remove(os.path.join(os.path.dirname(path), "Test1.xml"))
        if "peak_kib" in figures:
            print(f"{'':<28} peak {figures['peak_kib'] / 1024:.0f} MiB ({figures['peak_kib'] * 1024 / size:.2f}x "
                  f"the file)")
    return result


class Target:
    """One target: its parts, each met, not met or not checked (None)."""

    def __init__(self, label, text):
        self.label, self.text, self.parts = label, text, []

    def part(self, text, ok):
        self.parts.append((text, ok))

    def note(self, text):
        """A figure shown beside the parts, never checked."""
        self.parts.append((text, "note"))

    def result(self):
        checked = [ok for _, ok in self.parts if ok in (True, False)]
        return None if not checked else all(checked)

    def partly(self):
        return self.result() is not None and any(ok is None for _, ok in self.parts)

    def show(self):
        ok = self.result()
        state = "not checked" if ok is None else "met" if ok else "NOT met"
        print(f"{self.label}: {state:<11}  {self.text}")
        for text, part in self.parts:
            mark = {None: "-", "note": "", True: "ok", False: "NO"}[part]
            print(f"    {mark:<3} {text}")


def check_targets(table, viewer):
    def get(tool, job, name, cores="all"):
        return table.get((tool, job, name, cores))

    def ratio(a, b, index):
        return a[index] / b[index] if a and b else None

    def limit(text, value, bound, unit="x", absent=None):
        """A part: value <= bound; a value not measured counts as absent says (None: not checked)."""
        if value is None:
            return f"{text}: not measured", absent
        return f"{text}: {value:.2f}{unit} (<= {bound:g}{unit})", value <= bound

    targets = []

    t = Target("target 1", "no shape behind pugixml parse+save in time; records-100 about 1 GB/s")
    for name in SHAPES:
        t.part(*limit(f"{name} time/pugi", ratio(get("quillmark", "whole", name), get(*REFERENCE, name), 0), 1.0))
    for cores, bound in (("all", 0.25), ("4", 0.25), ("1", 0.7)):
        t.part(*limit(f"records-100 time/pugi on {'one core' if cores == '1' else cores + ' cores'}",
                      ratio(get("quillmark", "whole", "records-100", cores),
                            get(*REFERENCE, "records-100", cores), 0), bound))
    targets.append(t)

    t = Target("target 2", "peak memory no more than pugixml's compact build on every shape")
    for item in files(False):
        whole, compact = get("quillmark", "whole", item.name), get(*COMPACT, item.name)
        if item.name.startswith("bigtext"):
            continue
        text, ok = limit(f"{item.name} mem/pugi-c", ratio(whole, compact, 1), 1.0)
        # The small files show the fixed costs more than the shape: shown, not checked.
        if item.name in ("records-10", "deep-100k", "wide-100k"):
            if ok is not None:
                t.note(text.replace(" (<= 1x)", " (shown only)"))
        else:
            t.part(text, ok)
    targets.append(t)

    targets.append("target 3: checked by the tests  the same output bytes, warnings and exit status when the "
                   "document is read by several threads: the parallel reader's fuzz oracle against the sequential "
                   "reader, and the inputs that fall back to it")

    t = Target("target 4", "the missing-tag search at 4 GB/s in flat memory; the first record as fast at 1 GB")
    big, small = get("quillmark", "missing", "records-1000"), get("quillmark", "missing", "records-10")
    if big:
        t.part(f"records-1000 missing tag: {big[2] / MB / big[0]:.0f} MB/s (>= 4000)", big[2] / MB / big[0] >= 4000)
    else:
        t.part("records-1000 missing tag: not run", None)
    if big and small:
        t.part(f"its peak {big[1] / 2**20:.1f} MiB against {small[1] / 2**20:.1f} MiB at records-10 "
               f"(<= 1.1x + 1 MiB)", big[1] <= small[1] * 1.1 + 2**20)
    else:
        t.part("its peak against records-10: not run", None)
    first_big, first_small = get("quillmark", "first", "records-1000"), get("quillmark", "first", "records-10")
    if first_big and first_small:
        t.part(f"first record {first_big[0] * 1000:.1f} ms at 1 GB, {first_small[0] * 1000:.1f} ms at 10 MB "
               f"(<= 1.1x + 2 ms)", first_big[0] <= 1.1 * first_small[0] + 0.002)
    else:
        t.part("first record at 1 GB against 10 MB: not run", None)
    targets.append(t)

    t = Target("target 5", f"the viewer: {VIEWER_READS} Reads of records-1000, expanding the root, its memory")
    records = viewer.get("records-1000")
    if records is None:
        t.part("the viewer on records-1000: not run", None)
    else:
        read = records.get("read_s")
        for key in ("read2_s", "read_last_s"):
            value = records.get(key)
            t.part(*limit(f"{key} / read_s", value / read if value is not None and read else None, 1.1,
                          absent=False))
        expand = records.get("expand_ms")
        t.part(*limit("expanding the root after the last Read", expand, 100, " ms", absent=False))
        whole = get("quillmark", "whole", "records-1000")
        t.part(*limit("read_s / quillmark-extract's whole document", read / whole[0] if read and whole else None,
                      1.25, absent=False if not read else None))
        elements = records.get("elements")
        if "tree_bytes" in records:
            # The viewer's bench counts it per element already.
            t.part(*limit("the tree's own bytes per element", records["tree_bytes"], 24, " B"))
        elif elements and whole and "peak_kib" in records and "peak_before_kib" in records:
            # Without the tree's own count: the peak the Read adds, less what the extractor's whole
            # run holds at its peak, an estimate of the tree alone.
            estimate = ((records["peak_kib"] - records["peak_before_kib"]) * 1024 - whole[1]) / elements
            t.part(*limit("tree bytes per element, from the peaks", estimate, 24, " B"))
        else:
            t.part(*limit("tree bytes per element", None, 24, absent=False))
    targets.append(t)

    t = Target("target 6", "linear cost: time and peak per MB within 1.15x as the file grows")
    for small_name, large_name in (("records-10", "records-100"), ("records-100", "records-1000"),
                                   ("records-10", "records-1000"), ("deep-100k", "deep-1m"), ("wide-100k", "wide-1m")):
        small, large = get("quillmark", "whole", small_name), get("quillmark", "whole", large_name)
        for index, what in ((0, "time"), (1, "peak")):
            value = (large[index] / large[2]) / (small[index] / small[2]) if small and large else None
            t.part(*limit(f"{large_name}/{small_name} {what} per MB", value, 1.15))
    targets.append(t)

    # Older targets that still hold, checked as before.
    t = Target("kept (UTF-16)", "records-100 in UTF-16: at most twice the time of UTF-8, converted in a fixed buffer")
    wide, narrow = get("quillmark", "whole", "records-utf16-100"), get("quillmark", "whole", "records-100")
    t.part(*limit("time against UTF-8", ratio(wide, narrow, 0), 2.0))
    t.part(*limit("peak against UTF-8", (wide[1] - narrow[1]) / 2**20 if wide and narrow else None, 4, " MiB"))
    targets.append(t)
    t = Target("kept (prose)", "prose-100: peak at most 1.3x the file")
    prose = get("quillmark", "whole", "prose-100")
    t.part(*limit("peak/size", prose[1] / prose[2] if prose else None, 1.3))
    targets.append(t)
    t = Target("kept (long text)", "the viewer shows a 100 MB text within half a second of the click")
    bigtext = viewer.get("bigtext-100")
    t.part(*limit("click on the longest text", bigtext.get("long_click_ms") if bigtext else None, 500, " ms"))
    targets.append(t)

    targets.append("kept: checked by the tests  the viewer's progress and Cancel (app_test progressAndCancel)")
    for target in targets:
        if isinstance(target, str):
            print(target)
        else:
            target.show()
    checks = [target for target in targets if not isinstance(target, str)]
    unchecked = [target.label for target in checks if target.result() is None]
    if unchecked:
        print("not checked in this run: " + ", ".join(unchecked))
    partly = [target.label for target in checks if target.partly()]
    if partly:
        print("checked in part (the parts marked -): " + ", ".join(partly))
    return all(target.result() is not False for target in checks)


if __name__ == "__main__":
    sys.exit(main())
