#!/usr/bin/env python3
"""Side-by-side runs of the kit's format and recovery on a virtual host
against tools that do the same work on image files.

Every side runs as a whole process of its own; the sides take turns within
each round (the order rotates), so that a slow moment of the machine falls
on all of them alike. Ratios are paired: one per round, ours over the peer,
and the median of them is printed. Wall and CPU time come from the parent,
peak memory from the child's own resource usage.

    bench/compare.py [--runs N] [--sizes 256M,4G,...] [--dir DIR] [--build DIR]
                     [--only format,recover,sim,verify,probe,older,start]
                     [--verify-size 1G]

Every figure is a median with the least and the most beside it; the last
table holds the targets of docs/performance.md, each with its spread.

See docs/performance.md for what each figure means.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
BLOCK = 256  # sectors in a flash block of the virtual drive
SIZES = {
    "256M": 524288,
    "1G": 2097152,
    "4G": 8388608,
    "32G": 67108864,
    "256G": 536870912,
    "2T-1blk": 2**32 - BLOCK,
}
REQUEST = 16384  # bytes the format sends in one request (32 sectors)
CHECK_REQUEST = 65536  # bytes in one command of the verify (128 sectors)
OLDER_SECTORS = 2097152  # the older family's read: 1 GiB
SCAN_DRIVES = 8
FORMAT_SIZES = "256M,4G,32G,256G,2T-1blk"

# The target rows: (label, target ratio or None), filled in as the parts run.
TARGETS = []
PEAKS = []  # (what, peak KiB of our side)


class Sample:
    def __init__(self, wall, cpu, peak_kib):
        self.wall, self.cpu, self.peak_kib = wall, cpu, peak_kib


def run(argv, peak_file):
    """Runs one process; returns its wall and CPU seconds and peak memory.

    The peak comes from /usr/bin/time: a child forked from this script would
    count this script's own memory as its peak.
    """
    start = time.perf_counter()
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_file] + argv,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise RuntimeError("failed (%d): %s" % (code, " ".join(argv)))
    with open(peak_file) as f:
        peak = int(f.read().split()[-1])
    return Sample(wall, usage.ru_utime + usage.ru_stime, peak)


def disk_bytes(path):
    total = 0
    for root, dirs, files in os.walk(path):
        for name in dirs + files:
            total += os.lstat(os.path.join(root, name)).st_blocks * 512
    return total + os.lstat(path).st_blocks * 512


def fresh_host(trennic, path, sectors):
    shutil.rmtree(path, ignore_errors=True)
    subprocess.run([trennic, "sim", "create", path, "--capacity", str(sectors)],
                   check=True, stdout=subprocess.DEVNULL)


def fresh_image(path, sectors):
    if os.path.exists(path):
        os.unlink(path)
    with open(path, "wb") as f:
        f.truncate(sectors * 512)


def layout(trennic, work, sectors):
    """What our format lays out, and how many bytes it sends to the drive."""
    host = os.path.join(work, "layout")
    fresh_host(trennic, host, sectors)
    trace = os.path.join(work, "layout.trace")
    if os.path.exists(trace):
        os.unlink(trace)
    out = subprocess.run([trennic, "--sim", host, "--trace", trace, "--json", "format", "--yes"],
                         check=True, capture_output=True, text=True).stdout
    plan = json.loads(out)
    written = 0
    with open(trace) as f:
        for line in f:
            parts = line.split()
            # "E: d8 08 ... out LENGTH ok": logical writes
            if len(parts) >= 14 and parts[1:3] in (["d8", "08"], ["2a", "00"]) \
                    and parts[11] == "out":
                written += int(parts[12])
    shutil.rmtree(host, ignore_errors=True)
    os.unlink(trace)
    return plan, written


class Spread:
    """Median, least and most of a list of figures."""

    def __init__(self, values):
        self.median, self.low, self.high = statistics.median(values), min(values), max(values)

    def ratio(self):
        return "%.2fx [%.2f-%.2f]" % (self.median, self.low, self.high)

    def seconds(self):
        return "%.3f [%.3f-%.3f]" % (self.median, self.low, self.high)


def paired(ours, theirs, key):
    """The per-round ratios, ours over the peer."""
    return Spread([getattr(a, key) / max(getattr(b, key), 1e-9) for a, b in zip(ours, theirs)])


def median_ratio(ours, theirs, key):
    return paired(ours, theirs, key).median


def summary(samples):
    return (statistics.median(s.wall for s in samples),
            statistics.median(s.cpu for s in samples),
            max(s.peak_kib for s in samples))


def rounds(args, work, sides):
    """Runs the sides in turns for args.runs rounds; the order rotates."""
    samples = {label: [] for label, _, _ in sides}
    for r in range(args.runs):
        turn = sides[r % len(sides):] + sides[:r % len(sides)]
        for label, setup, argv in turn:
            setup()
            samples[label].append(run(argv, os.path.join(work, "peak")))
    return samples


def print_sides(sides, samples, ours_label):
    """One line a side: wall and CPU with their spread, peak, and the paired
    ratios of ours over it."""
    ours = samples[ours_label]
    print("  %-24s %-22s %-22s %9s %-20s %-20s" % ("", "wall s [min-max]", "CPU s [min-max]",
                                                    "peak KiB", "ours/wall", "ours/CPU"))
    for label, _, _ in sides:
        mine = samples[label]
        wall, cpu = Spread([s.wall for s in mine]), Spread([s.cpu for s in mine])
        peak = max(s.peak_kib for s in mine)
        extra = "" if label == ours_label else " %-20s %-20s" % (
            paired(ours, mine, "wall").ratio(), paired(ours, mine, "cpu").ratio())
        print("  %-24s %-22s %-22s %9d%s" % (label, wall.seconds(), cpu.seconds(), peak, extra))


def note_target(label, ours, theirs, target):
    TARGETS.append((label, paired(ours, theirs, "wall"), paired(ours, theirs, "cpu"), target))


def bench_format(args, trennic, work, name, sectors):
    plan, written = layout(trennic, work, sectors)
    spc = str(plan["clusterSectors"])
    fat32 = plan["type"] == "FAT32"
    host = os.path.join(work, "host")
    image = os.path.join(work, "image")
    requests = (written + REQUEST - 1) // REQUEST
    mkfs = ["mkfs.fat", "-F", "32" if fat32 else "16", "-S", "512", "-s", spc, "-R", "32",
            "-f", "2", image]
    mformat = ["mformat", "-i", image, "-c", spc, "-T", str(sectors)] + (["-F"] if fat32 else []) \
        + ["::"]
    sides = [
        ("trennic format", lambda: fresh_host(trennic, host, sectors),
         [trennic, "--sim", host, "format", "--yes"]),
        ("mformat", lambda: fresh_image(image, sectors), mformat),
        ("mkfs.fat", lambda: fresh_image(image, sectors), mkfs),
        ("mkfs.fat, no fsync", lambda: fresh_image(image, sectors), ["eatmydata"] + mkfs),
        ("dd %d x 16 KiB" % requests, lambda: fresh_image(image, sectors),
         ["dd", "if=/dev/zero", "of=" + image, "bs=16K", "count=%d" % requests,
          "conv=notrunc", "status=none"]),
    ]
    if shutil.which("eatmydata") is None:
        sides = [s for s in sides if not s[2][0] == "eatmydata"]
    samples = rounds(args, work, sides)
    shutil.rmtree(host, ignore_errors=True)
    if os.path.exists(image):
        os.unlink(image)
    ours = samples["trennic format"]
    print("\nformat, %s (%d sectors, %s, %s-sector clusters, %.1f MiB sent)"
          % (name, sectors, plan["type"], spc, written / 2**20))
    print_sides(sides, samples, "trennic format")
    PEAKS.append(("format " + name, max(s.peak_kib for s in ours)))
    if name == "4G":
        note_target("format 4 GiB / dd of the same bytes, 16 KiB", ours,
                    samples[sides[-1][0]], 1.5)
    if name == "2T-1blk":
        note_target("format 2 TiB / mformat", ours, samples["mformat"], 0.8)


def bench_recover(args, trennic, work, name, sectors):
    host = os.path.join(work, "recover")
    samples, grown = [], []
    for _ in range(args.runs):
        fresh_host(trennic, host, sectors)
        before = disk_bytes(host)
        samples.append(run([trennic, "--sim", host, "recover", "--yes", "--codebank",
                            os.path.join(SOURCE, "data")], os.path.join(work, "peak")))
        grown.append(disk_bytes(host) - before)
    shutil.rmtree(host, ignore_errors=True)
    wall, cpu = Spread([s.wall for s in samples]), Spread([s.cpu for s in samples])
    peak = max(s.peak_kib for s in samples)
    PEAKS.append(("recover " + name, peak))
    print("  %-10s %-22s %-22s %9d %12.0f" % (name, wall.seconds(), cpu.seconds(), peak,
                                               max(grown) / 1024))
    return cpu.median, max(grown)


def bench_verify(args, trennic, work, name, sectors):
    """verify --full against dd writing, then reading, the same bytes in the
    same request size: what the command path costs on top of the file."""
    host = os.path.join(work, "verify")
    image = os.path.join(work, "image")
    count = sectors * 512 // CHECK_REQUEST
    dd = "dd if=/dev/zero of=%s bs=64K count=%d conv=notrunc status=none && " \
         "dd if=%s of=/dev/null bs=64K count=%d status=none" % (image, count, image, count)
    sides = [
        ("trennic verify --full", lambda: fresh_host(trennic, host, sectors),
         [trennic, "--sim", host, "verify", "E", "--full", "--yes"]),
        ("dd write+read 64 KiB", lambda: fresh_image(image, sectors), ["sh", "-c", dd]),
    ]
    samples = rounds(args, work, sides)
    shutil.rmtree(host, ignore_errors=True)
    if os.path.exists(image):
        os.unlink(image)
    mib = sectors * 512 / 2**20
    ours, theirs = samples[sides[0][0]], samples[sides[1][0]]
    print("\nverify, %s: %.0f MiB written and read back in %d requests each way" % (name, mib, count))
    print_sides(sides, samples, sides[0][0])
    for label, _, _ in sides:
        print("  %-24s %.0f MiB/s both ways" % (label, 2 * mib / summary(samples[label])[0]))
    PEAKS.append(("verify " + name, max(s.peak_kib for s in ours)))
    note_target("verify --full %s / dd write + read, 64 KiB" % name, ours, theirs, 1.3)


def bench_older(args, trennic, work):
    """The older family's read of 1 GiB into a file, against dd copying the
    same sectors out of the drive's exported image in the same request size.
    The sectors are written first, so neither side reads holes."""
    host = os.path.join(work, "older")
    image = os.path.join(work, "older.img")
    out = os.path.join(work, "older.out")
    shutil.rmtree(host, ignore_errors=True)
    quiet = {"check": True, "stdout": subprocess.DEVNULL}
    subprocess.run([trennic, "sim", "create", host, "--from",
                    os.path.join(SOURCE, "data", "hosts", "older-demo.json")], **quiet)
    subprocess.run([trennic, "--sim", host, "older", "write", "E", "0", "--pattern", "ramp",
                    "--count", str(OLDER_SECTORS)], **quiet)
    subprocess.run([trennic, "sim", "export", host, "E", image], **quiet)

    def no_out():
        if os.path.exists(out):
            os.unlink(out)

    sides = [
        ("trennic older read", no_out,
         [trennic, "--sim", host, "older", "read", "E", "0", str(OLDER_SECTORS), out]),
        ("dd of the image, 64 KiB", no_out,
         ["dd", "if=" + image, "of=" + out, "bs=64K", "count=%d" % (OLDER_SECTORS // 128),
          "status=none"]),
    ]
    samples = rounds(args, work, sides)
    no_out()
    os.unlink(image)
    shutil.rmtree(host, ignore_errors=True)
    print("\nolder read, 1 GiB of written sectors into a file")
    print_sides(sides, samples, sides[0][0])
    ours = samples[sides[0][0]]
    PEAKS.append(("older read 1 GiB", max(s.peak_kib for s in ours)))
    note_target("legacy read 1 GiB / dd of the same image, 64 KiB", ours,
                samples[sides[1][0]], 1.1)


def bench_start(args, trennic, work):
    """Start-up: a scan of eight virtual drives against lsblk listing the
    machine's disks, and --version against lsblk --version."""
    host = os.path.join(work, "scan")
    shutil.rmtree(host, ignore_errors=True)
    quiet = {"check": True, "stdout": subprocess.DEVNULL}
    subprocess.run([trennic, "sim", "create", host, "--capacity", "262144"], **quiet)
    for i in range(1, SCAN_DRIVES):
        subprocess.run([trennic, "sim", "add", host, "--letter", chr(ord("E") + i),
                        "--capacity", "262144", "--name", "stick%d" % i], **quiet)

    def nothing():
        pass

    sides = [
        ("trennic scan, 8 drives", nothing, [trennic, "--sim", host, "scan"]),
        ("lsblk", nothing, ["lsblk"]),
        ("trennic --version", nothing, [trennic, "--version"]),
        ("lsblk --version", nothing, ["lsblk", "--version"]),
    ]
    samples = rounds(args, work, sides)
    shutil.rmtree(host, ignore_errors=True)
    print("\nstart-up: a scan of %d virtual drives, and --version" % SCAN_DRIVES)
    print_sides(sides[:2], samples, sides[0][0])
    print_sides(sides[2:], samples, sides[2][0])
    PEAKS.append(("scan", max(s.peak_kib for s in samples[sides[0][0]])))
    note_target("scan of 8 virtual drives / lsblk", samples[sides[0][0]], samples["lsblk"], 1.0)
    note_target("--version / lsblk --version", samples[sides[2][0]],
                samples["lsblk --version"], None)


def print_targets():
    if TARGETS:
        print("\ntargets: paired ratios, ours over the peer, median [min-max] of the rounds")
        print("  %-48s %-22s %-22s %s" % ("", "wall", "CPU", "target"))
        for label, wall, cpu, target in TARGETS:
            aim = "-" if target is None else "<= %.1fx (%s)" % (
                target, "met" if wall.median <= target else "not met")
            print("  %-48s %-22s %-22s %s" % (label, wall.ratio(), cpu.ratio(), aim))
    if PEAKS:
        peaks = [kib for _, kib in PEAKS]
        print("\npeak memory of our side: %.1f-%.1f MB over %d runs of commands (%s)"
              % (min(peaks) / 1000, max(peaks) / 1000, len(peaks),
                 ", ".join("%s %.1f" % (what, kib / 1000) for what, kib in PEAKS)))


def bench_probe(args, trennic, work):
    """The probe on a 64 GiB claim: healthy, and with 1/8 of it real."""
    claimed = 134217728
    host = os.path.join(work, "probe")
    print("\nprobe, 64 GiB claimed (median of %d)" % args.runs)
    print("  %-22s %-22s %-22s %9s" % ("", "wall s [min-max]", "CPU s [min-max]", "peak KiB"))
    for label, extra in (("healthy", []), ("1/8 real, wrapping", ["--fake-capacity",
                                                                  str(claimed // 8)])):
        samples = []
        for _ in range(args.runs):
            shutil.rmtree(host, ignore_errors=True)
            subprocess.run([trennic, "sim", "create", host, "--capacity", str(claimed)] + extra,
                           check=True, stdout=subprocess.DEVNULL)
            argv = [trennic, "--sim", host, "probe", "E"]
            start = time.perf_counter()
            child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o",
                                      os.path.join(work, "peak")] + argv,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            _, status, usage = os.wait4(child.pid, 0)
            if os.waitstatus_to_exitcode(status) not in (0, 3):
                raise RuntimeError("failed: " + " ".join(argv))
            with open(os.path.join(work, "peak")) as f:
                peak = int(f.read().split()[-1])
            samples.append(Sample(time.perf_counter() - start,
                                  usage.ru_utime + usage.ru_stime, peak))
        wall, cpu = Spread([s.wall for s in samples]), Spread([s.cpu for s in samples])
        peak = max(s.peak_kib for s in samples)
        PEAKS.append(("probe " + label, peak))
        print("  %-22s %-22s %-22s %9d" % (label, wall.seconds(), cpu.seconds(), peak))
    shutil.rmtree(host, ignore_errors=True)


def bench_sim(args, build):
    binary = os.path.join(build, "bench", "sim", "bench_sim")
    if not os.path.exists(binary):
        print("\nbench_sim: not built (%s)" % binary)
        return
    out = subprocess.run([binary, "--benchmark_filter=BM_Command", "--benchmark_format=json",
                          "--benchmark_repetitions=%d" % args.runs,
                          "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    results = [b for b in json.loads(out)["benchmarks"] if b.get("aggregate_name") == "median"]
    # The floor for one request: dd's time for one 16 KiB write to a file.
    image = os.path.join(args.dir, "dd-floor")
    count = 32768
    floors = []
    for _ in range(args.runs):
        fresh_image(image, 4 * 2**30 // 512)
        floors.append(run(["dd", "if=/dev/zero", "of=" + image, "bs=16K", "count=%d" % count,
                           "conv=notrunc", "status=none"],
                          os.path.join(args.dir, "peak")).wall / count * 1e9)
    os.unlink(image)
    floor = statistics.median(floors)
    print("\nbench_sim, one command (median of %d); dd: %.0f ns a 16 KiB write" % (args.runs, floor))
    print("  %-42s %10s %10s" % ("", "ns", "/ dd"))
    for b in results:
        ns = b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[b["time_unit"]]
        label = b["run_name"]
        print("  %-42s %10.0f %9.2fx" % (label, ns, ns / floor))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5, help="rounds (default 5)")
    parser.add_argument("--sizes", default=FORMAT_SIZES,
                        help="comma-separated, of: " + ", ".join(SIZES))
    parser.add_argument("--dir", default=None, help="folder for hosts and images "
                        "(default: a new one under /var/tmp; needs 3 GiB free)")
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"),
                        help="build folder with cli/trennic and bench/sim/bench_sim")
    parser.add_argument("--only", default="format,recover,sim,verify,probe,older,start",
                        help="comma-separated, of: format, recover, sim, verify, probe, "
                        "older, start")
    parser.add_argument("--verify-size", default="1G",
                        help="size of the verify's drive, one of the sizes (default 1G)")
    args = parser.parse_args()
    trennic = os.path.join(args.build, "cli", "trennic")
    if not os.path.exists(trennic):
        sys.exit("compare.py: no %s (build first, or give --build)" % trennic)
    for tool in ("mformat", "mkfs.fat", "dd", "lsblk", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit("compare.py: %s is not installed (tools/install-deps.sh)" % tool)
    own_dir = args.dir is None
    args.dir = args.dir or tempfile.mkdtemp(prefix="trennic-compare-", dir="/var/tmp")
    work = os.path.join(args.dir, "work")
    os.makedirs(work, exist_ok=True)
    only = args.only.split(",")
    try:
        sizes = [(n, SIZES[n]) for n in args.sizes.split(",")]
        print("%d alternating rounds; medians; ratios are ours over the peer" % args.runs)
        if "format" in only:
            for name, sectors in sizes:
                bench_format(args, trennic, work, name, sectors)
        if "recover" in only:
            print("\nrecovery (trennic recover on a fresh virtual host)")
            print("  %-10s %9s %9s %9s %12s" % ("size", "wall s", "CPU s", "peak KiB",
                                                "new disk KiB"))
            for name, sectors in sizes:
                bench_recover(args, trennic, work, name, sectors)
        if "sim" in only:
            bench_sim(args, args.build)
        if "verify" in only:
            bench_verify(args, trennic, work, args.verify_size, SIZES[args.verify_size])
        if "probe" in only:
            bench_probe(args, trennic, work)
        if "older" in only:
            bench_older(args, trennic, work)
        if "start" in only:
            bench_start(args, trennic, work)
        print_targets()
    except KeyError as e:
        sys.exit("compare.py: unknown size %s (sizes: %s)" % (e, ", ".join(SIZES)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if own_dir:
            shutil.rmtree(args.dir, ignore_errors=True)


if __name__ == "__main__":
    main()
