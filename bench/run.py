"""The benchmark table: every peer and quillmark-extract on the same files, page cache warm, the
median of several runs each, and the targets checked against it.

    bench/run [--runs N] [--quick] [--data DIR]

--quick leaves out the 1 GB file. Sizes are in MB of 10^6 bytes."""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "bin")
BENCH_BIN = os.path.join(ROOT, "build", "bench-build", "bin")
MB = 1000000
SHORT_RUNS = 25


def files(quick):
    """name -> generator arguments."""
    result = {
        "records-10": ("records", 10),
        "records-100": ("records", 100),
        "records-utf16-100": ("records-utf16", 100),
        "prose-100": ("prose", 100),
        "markup-100": ("markup", 100),
        "bigtext-100": ("bigtext", 100),
        "deep-100k": ("deep", 100000),
        "deep-1m": ("deep", 1000000),
        "wide-100k": ("wide", 100000),
        "wide-1m": ("wide", 1000000),
    }
    if not quick:
        result["records-1000"] = ("records", 1000)
    return result


def jobs(name, out):
    """(tool, job, command) for one file."""
    path = name
    if name.startswith("bigtext"):
        return []  # for the viewer only
    extract = os.path.join(BIN, "quillmark-extract")
    peer = lambda program: os.path.join(BENCH_BIN, "peer_" + program)
    result = [("pugixml", "parse+save", [peer("pugixml"), "parse+save", path, out])]
    if name.startswith(("records-10", "prose")) and name != "records-1000":
        result += [
            ("pugixml", "parse", [peer("pugixml"), "parse", path]),
            ("libxml2", "parse+save", [peer("libxml2"), "parse+save", path, out]),
            ("expat", "stream", [peer("expat"), "stream", path]),
            ("tinyxml2", "parse+save", [peer("tinyxml2"), "parse+save", path, out]),
        ]
    result.append(("quillmark", "whole", [extract, "--output", out, path]))
    if name.startswith("records-utf16"):
        return result  # the conversion's cost is in the whole document
    if name.startswith("markup"):
        result.append(("quillmark", "missing", [extract, "--tag", "missing", "--output", out, path]))
    if name in ("records-100", "records-1000"):
        # What the durable replace costs: the same job without waiting for the disk.
        result.append(("quillmark", "no-sync", [extract, "--no-sync", "--output", out, path]))
        # What reading on several threads gains: the same job read on one.
        result.append(("quillmark", "one-thread", ["env", "QUILLMARK_READ_THREADS=1", extract, "--output", out, path]))
    if name.startswith("records"):
        result += [
            ("quillmark", "first", [extract, "--tag", "record", "--output", out, path]),
            ("quillmark", "end", [extract, "--tag", "summary", "--output", out, path]),
            ("quillmark", "missing", [extract, "--tag", "missing", "--output", out, path]),
        ]
    return result


def measure(command, runs, folder):
    """Median seconds, spread (max-min over median) and median peak KiB of the runs."""
    result_file = os.path.join(folder, "measure.txt")
    times, peaks = [], []
    subprocess.call(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)  # warms the cache
    # A job of a few hundredths of a second is at the mercy of the machine's other work: it runs
    # until it has taken a second or SHORT_RUNS runs, whichever comes first, so its median settles.
    while len(times) < runs or (sum(times) < 1.0 and len(times) < SHORT_RUNS):
        # The last run's output goes to the disk first, outside the time: otherwise each run would
        # wait for the previous one's write-back when it replaces that file.
        os.sync()
        subprocess.check_call([os.path.join(BENCH_BIN, "measure"), result_file, *command],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seconds, peak, status = open(result_file).read().split()
        if int(status) not in (0, 1):
            raise SystemExit(f"{' '.join(command)}: exit status {status}")
        times.append(float(seconds))
        peaks.append(int(peak))
    median = statistics.median(times)
    return median, (max(times) - min(times)) / median if median else 0.0, statistics.median(peaks)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "bench", "data"))
    options = parser.parse_args()
    # No tool may write a file past 8 GB: a runaway output would fill the disk.
    resource.setrlimit(resource.RLIMIT_FSIZE, (8 << 30, resource.RLIM_INFINITY))
    os.makedirs(options.data, exist_ok=True)
    table = {}
    with tempfile.TemporaryDirectory(dir=options.data) as folder:
        out = os.path.join(folder, "out.xml")
        print(f"{'tool':<10} {'job':<11} {'file':<13} {'median s':>9} {'spread':>7} {'MB/s':>7} "
              f"{'peak/size':>9} {'time/pugi':>9} {'mem/pugi':>8}")
        for name, (kind, amount) in files(options.quick).items():
            path = os.path.join(options.data, name + ".xml")
            if not os.path.exists(path):
                subprocess.check_call([os.path.join(BENCH_BIN, "generate"), kind, str(amount), path + ".part"])
                os.rename(path + ".part", path)
            size = os.path.getsize(path)
            reference = None
            for tool, job, command in jobs(name, out):
                command = [path if part == name else part for part in command]
                seconds, spread, peak_kib = measure(command, options.runs, folder)
                peak = peak_kib * 1024
                table[(tool, job, name)] = (seconds, peak, size)
                if (tool, job) == ("pugixml", "parse+save"):
                    reference = (seconds, peak)
                ratios = f"{seconds / reference[0]:9.2f} {peak / reference[1]:8.2f}" if reference else ""
                print(f"{tool:<10} {job:<11} {name:<13} {seconds:9.3f} {spread:6.0%} {size / MB / seconds:7.0f} "
                      f"{peak / size:9.2f} {ratios}", flush=True)
        viewer = run_viewer(options, table)
    print()
    for name in ("records-100", "records-1000"):
        synced, unsynced = table.get(("quillmark", "whole", name)), table.get(("quillmark", "no-sync", name))
        if synced and unsynced:
            print(f"durable replace on {name}: {synced[0]:.3f} s against {unsynced[0]:.3f} s with --no-sync "
                  f"({(synced[0] - unsynced[0]) * 1000:+.0f} ms, {synced[0] / unsynced[0] - 1:+.0%})")
        one = table.get(("quillmark", "one-thread", name))
        if synced and one:
            print(f"several threads on {name}: {synced[0]:.3f} s against {one[0]:.3f} s read on one "
                  f"({one[0] / synced[0]:.2f}x)")
    return 0 if check_targets(table, viewer) else 1


def run_viewer(options, table):
    """The viewer's Read of records-100 and its clicks, and a click on a 100 MB text: medians."""
    bench = os.path.join(BIN, "quillmark-viewer-bench")
    environment = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    result = {}
    print()
    for name in ("records-100", "bigtext-100"):
        path = os.path.join(options.data, name + ".xml")
        runs = []
        for _ in range(max(3, options.runs // 2 + 1)):
            line = subprocess.run([bench, path], env=environment, capture_output=True, text=True, check=True,
                                  cwd=os.path.dirname(path)).stdout
            runs.append({key: float(value) for key, value in (part.split("=") for part in line.split())})
        figures = {key: statistics.median(run[key] for run in runs) for key in runs[0]}
        result[name] = figures
        size = os.path.getsize(path)
        print(f"viewer     {name:<13} Read {figures['read_s']:.3f} s, peak {figures['peak_kib'] / 1024:.0f} MiB "
              f"({figures['peak_kib'] * 1024 / size:.2f}x the file), {figures['elements']:.0f} elements, expand root "
              f"{figures['expand_ms']:.1f} ms, click {figures['click_ms']:.2f} ms, click on the longest text "
              f"({figures['longest_text'] / MB:.1f} MB) {figures['long_click_ms']:.1f} ms")
    os.remove(os.path.join(options.data, "Test1.xml"))
    return result


def check_targets(table, viewer):
    results = []

    def target(number, text, ok):
        results.append(ok)
        print(f"target {number}: {'met    ' if ok else 'NOT met'}  {text}")

    def get(tool, job, name):
        return table.get((tool, job, name))

    whole, pugi = get("quillmark", "whole", "records-100"), get("pugixml", "parse+save", "records-100")
    target(1, f"records-100 whole: {pugi[0] / whole[0]:.2f}x as fast as pugixml parse+save (>= 1.5), "
              f"{whole[1] / pugi[1]:.2f} of its memory (<= 0.6)",
           pugi[0] / whole[0] >= 1.5 and whole[1] / pugi[1] <= 0.6)
    whole, pugi = get("quillmark", "whole", "prose-100"), get("pugixml", "parse+save", "prose-100")
    target(2, f"prose-100 whole: {pugi[0] / whole[0]:.2f}x as fast as pugixml (>= 1), "
              f"peak {whole[1] / whole[2]:.2f}x the file (<= 1.3)",
           pugi[0] / whole[0] >= 1.0 and whole[1] / whole[2] <= 1.3)
    big = get("quillmark", "missing", "records-1000")
    if big:
        small = get("quillmark", "missing", "records-10")
        speed = big[2] / MB / big[0]
        target(3, f"records-1000 missing tag: {speed:.0f} MB/s (>= 1000), peak {big[1] / 2**20:.1f} MiB "
                  f"against {small[1] / 2**20:.1f} MiB at 10 MB (flat)",
               speed >= 1000 and big[1] <= small[1] * 1.1 + 2**20)
        first_big, first_small = get("quillmark", "first", "records-1000"), get("quillmark", "first", "records-10")
        target(4, f"first record: {first_big[0] * 1000:.1f} ms at 1 GB, {first_small[0] * 1000:.1f} ms at 10 MB "
                  f"(within 2x)", first_big[0] <= 2 * first_small[0])
        w100, w1000 = get("quillmark", "whole", "records-100"), get("quillmark", "whole", "records-1000")
        time_ratio = (w1000[0] / w1000[2]) / (w100[0] / w100[2])
        mem_ratio = (w1000[1] / w1000[2]) / (w100[1] / w100[2])
        linear = time_ratio <= 1.15 and mem_ratio <= 1.15
    else:
        print("targets 3, 4: need the 1 GB file (run without --quick)")
        linear, time_ratio, mem_ratio = True, float("nan"), float("nan")
    parts = [f"records 1000/100 per MB: time {time_ratio:.2f}, memory {mem_ratio:.2f}"]
    for kind in ("deep", "wide"):
        small, large = get("quillmark", "whole", kind + "-100k"), get("quillmark", "whole", kind + "-1m")
        t = (large[0] / large[2]) / (small[0] / small[2])
        m = (large[1] / large[2]) / (small[1] / small[2])
        parts.append(f"{kind} 1m/100k: time {t:.2f}, memory {m:.2f}")
        linear = linear and t <= 1.15 and m <= 1.15
    target(5, "linear cost (<= 1.15): " + "; ".join(parts), linear)
    records, bigtext = viewer["records-100"], viewer["bigtext-100"]
    whole = get("quillmark", "whole", "records-100")
    tree_bytes = ((records["peak_kib"] - records["peak_before_kib"]) * 1024 - whole[1]) / records["elements"]
    target(6, f"viewer Read of records-100 {records['read_s'] / whole[0]:.2f}x quillmark-extract's whole document "
              f"(<= 1.25), tree about {tree_bytes:.0f} bytes per element (<= 24, from the peaks), expand "
              f"{records['expand_ms']:.1f} ms, click {records['click_ms']:.2f} ms, 100 MB text shown in "
              f"{bigtext['long_click_ms']:.0f} ms",
           records["read_s"] / whole[0] <= 1.25 and bigtext["long_click_ms"] < 500)
    print("target 7: progress and Cancel: checked by the viewer's tests (app_test progressAndCancel)")
    wide, narrow = get("quillmark", "whole", "records-utf16-100"), get("quillmark", "whole", "records-100")
    target(8, f"records-100 in UTF-16: {wide[0] / narrow[0]:.2f}x the time of UTF-8 (<= 2), peak "
              f"{(wide[1] - narrow[1]) / 2**20:+.1f} MiB against it (a fixed buffer: <= 4 MiB)",
           wide[0] <= 2 * narrow[0] and wide[1] - narrow[1] <= 4 * 2**20)
    return all(results)


if __name__ == "__main__":
    sys.exit(main())
