#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Speed and memory of the tools against the raw I/O floor and the tools a user would pick instead.

Makes its inputs in a temporary folder (on /dev/shm where there is one), runs each case and its
baseline alternately, and prints the median wall time of each, their ratio and the peak resident
memory of the case and of its baseline. It prints figures; nothing here passes or fails on a time.

    bench/run.py [--pairs N] [--short-pairs N] [--only NAME ...] [--bin DIR]
    bench/run.py --once [--bin DIR]     every case and its baseline run once, as CI does, so that a
                                        crash or a wrong status shows; such figures mean little
"""
import argparse
import os
import pty
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MiB = 1 << 20
GiB = 1 << 30


def tool(bindir, name):
    path = os.path.join(bindir, name)
    return path if os.path.exists(path) else None


def fill(path, size, seed=1):
    """A file of size pseudo-random bytes, written in 1 MiB blocks."""
    block = bytes((i * 131 + seed * 7 + (i >> 8)) & 0xFF for i in range(MiB))
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, MiB)
            f.write(block[:n])
            left -= n


def header(to_node, to_user, from_node, from_user, main, minor, count, opaque, body, comp=0):
    return struct.pack("<HHHHHHHIIH", to_node, to_user, from_node, from_user, main, minor, count, opaque, body, comp)


def timed(command, stdin_path=None, stdout_path=os.devnull, shell=False, fresh=(), expect=0, piped=None):
    """Wall seconds and peak resident KiB of one run. The run goes through /usr/bin/time, so the peak
    is that of the measured command (and the largest process of a pipeline), not of this script.
    The files in fresh, and a file standard output goes to, are removed first, so neither the tool
    nor its baseline pays for emptying what the last run wrote. The run must end with status expect.
    With piped, standard input is a pipe that cat fills from that file: cat is timed with the run,
    but its memory is not counted."""
    for path in list(fresh) + ([stdout_path] if stdout_path != os.devnull else []):
        if os.path.exists(path):
            os.remove(path)
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    stdout = open(stdout_path, "wb")
    report = tempfile.NamedTemporaryFile(mode="r", suffix=".time")
    argv = ["sh", "-c", command] if shell else list(command)
    start = time.perf_counter()
    feeder = subprocess.Popen(["cat", piped], stdout=subprocess.PIPE) if piped else None
    if feeder:
        stdin = feeder.stdout
    # A tool that ends with a status other than 0 tells standard error: not part of the figures.
    status = subprocess.call(["/usr/bin/time", "-q", "-f", "%M", "-o", report.name] + argv, stdin=stdin, stdout=stdout,
                             stderr=subprocess.DEVNULL)
    if feeder:
        feeder.stdout.close()
        feeder.wait()
    elapsed = time.perf_counter() - start
    stdout.close()
    if stdin_path:
        stdin.close()
    if status != expect:
        raise RuntimeError(f"{command} ended with {status}, not {expect}")
    lines = [l for l in report.read().split() if l.isdigit()]
    return elapsed, int(lines[-1]) if lines else 0


def timed_on_terminal(command, stdin_path, fresh=()):
    """Wall seconds and peak resident KiB of one run whose standard output is a pseudo-terminal
    drained by a reader, as a terminal window would."""
    for path in fresh:
        if os.path.exists(path):
            os.remove(path)
    master, slave = pty.openpty()
    stdin = open(stdin_path, "rb")
    report = tempfile.NamedTemporaryFile(mode="r", suffix=".time")
    start = time.perf_counter()
    proc = subprocess.Popen(["/usr/bin/time", "-q", "-f", "%M", "-o", report.name] + list(command),
                            stdin=stdin, stdout=slave, stderr=slave)
    os.close(slave)
    drained = [0]

    def drain():
        while True:
            try:
                chunk = os.read(master, 1 << 16)
            except OSError:
                return
            if not chunk:
                return
            drained[0] += len(chunk)

    reader = threading.Thread(target=drain)
    reader.start()
    status = proc.wait()
    elapsed = time.perf_counter() - start
    reader.join()
    os.close(master)
    stdin.close()
    if status != 0:
        raise RuntimeError(f"{command} ended with {status}")
    lines = [l for l in report.read().split() if l.isdigit()]
    return elapsed, int(lines[-1]) if lines else 0


class Case:
    def __init__(self, name, target, make, run, baseline, short=False):
        self.name, self.target, self.make, self.run, self.baseline = name, target, make, run, baseline
        # A short run is timed over more pairs: its time is mostly the start of a process.
        self.short = short


def cases(bindir, work):
    quastel, trelmoka = tool(bindir, "quastel"), tool(bindir, "trelmoka")
    virdane, bravinto, nodeadd = tool(bindir, "virdane"), tool(bindir, "bravinto"), tool(bindir, "nodeadd")
    pktlist = tool(bindir, "pktlist")
    w = lambda name: os.path.join(work, name)

    def answers(name, text):
        with open(w(name), "w") as f:
            f.write(text)

    def nodes4():
        with open(w("nodes4.lst"), "wb") as f:
            f.write(struct.pack("<4H", 101, 202, 303, 3101))

    # The start: each tool's usage text and a small real run, against cat of a small file. Their
    # time is mostly that of starting a process: loading, relocating, the first pages touched.
    def make_small():
        nodes4()
        shutil.copy(os.path.join(TOP, "samples", "SUBS.LST"), w("SUBS.LST"))
        shutil.copy(os.path.join(TOP, "samples", "CONNECT.NET"), w("CONNECT.NET"))
        answers("small.answers", w("nodes4.lst") + "\n42\n")
        answers("typed.answers", "3101\n1201\n450\n\n")

    cat_small = lambda: timed(["cat", w("SUBS.LST")], stdout_path=w("cat.txt"))
    usage = lambda target: lambda: timed([target], expect=1)
    starts = [
        ("TRELMOKA usage text", trelmoka, usage(trelmoka)),
        ("TRELMOKA small run", trelmoka, lambda: timed([trelmoka, w("out.pkt")], w("small.answers"), fresh=[w("out.pkt")])),
        ("QUASTEL usage text", quastel, usage(quastel)),
        ("QUASTEL small run", quastel, lambda: timed([quastel, w("out.pkt"), w("SUBS.LST")], w("small.answers"),
                                                     fresh=[w("out.pkt")])),
        ("BRAVINTO usage text", bravinto, usage(bravinto)),
        ("BRAVINTO small run", bravinto, lambda: timed([bravinto, w("CONNECT.NET"), w("subs.lst")], fresh=[w("subs.lst")])),
        # NODEADD has no usage text: without a parameter it writes the list to standard output.
        ("NODEADD no parameter, empty input", nodeadd, lambda: timed([nodeadd])),
        ("NODEADD small run", nodeadd, lambda: timed([nodeadd, w("typed.lst")], w("typed.answers"), fresh=[w("typed.lst")])),
        ("VIRDANE usage text", virdane, usage(virdane)),
        ("VIRDANE small run", virdane, lambda: timed([virdane, w("nodes4.lst")])),
    ]
    for name, target, short_run in starts:
        yield Case(name, target, make_small, short_run, cat_small, short=True)

    # The tools sync every output file before they report success, so the bulk baselines sync theirs.
    def synced_copy(source, target):
        return timed(["dd", f"if={source}", f"of={target}", "bs=1M", "conv=fsync", "status=none"], fresh=[target])

    # QUASTEL
    def make_send(size, name):
        def make():
            nodes4()
            fill(w(name), size)
            answers("quastel.answers", w("nodes4.lst") + "\n42\n")
        return make

    yield Case("QUASTEL 1 GiB, stdout /dev/null", quastel, make_send(GiB, "send1g"),
               lambda: timed([quastel, w("out.pkt"), w("send1g")], w("quastel.answers"), fresh=[w("out.pkt")]),
               lambda: synced_copy(w("send1g"), w("out.pkt")))

    def quastel_marks_baseline():
        a, ra = synced_copy(w("send256m"), w("out.pkt"))
        b, rb = timed(["head", "-c", str(4 * 256 * MiB), "/dev/zero"], stdout_path=w("marks.txt"))
        return a + b, max(ra, rb)

    yield Case("QUASTEL 256 MiB, stdout to a file", quastel, make_send(256 * MiB, "send256m"),
               lambda: timed([quastel, w("out.pkt"), w("send256m")], w("quastel.answers"), w("marks.txt"),
                             fresh=[w("out.pkt")]),
               quastel_marks_baseline)

    yield Case("QUASTEL 4 MiB on a pseudo-terminal", quastel, make_send(4 * MiB, "send4m"),
               lambda: timed_on_terminal([quastel, w("out.pkt"), w("send4m")], w("quastel.answers"), fresh=[w("out.pkt")]),
               lambda: timed([quastel, w("out.pkt"), w("send4m")], w("quastel.answers"), w("marks.txt"),
                             fresh=[w("out.pkt")]))

    # TRELMOKA two-file mode
    def make_big_packet():
        nodes4()
        body = bytes((i * 7) & 0xFF for i in range(MiB))
        with open(w("big.pkt"), "wb") as f:
            for i in range(1024):
                f.write(header(5, 1, 3101, 1, 9, i & 0xFFFF, 0, i, MiB))
                f.write(body)
        answers("trelmoka.answers", w("nodes4.lst") + "\n3101\n")

    yield Case("TRELMOKA 1 GiB packet of 1,024 records, stdout /dev/null", trelmoka, make_big_packet,
               lambda: timed([trelmoka, w("big.pkt"), w("copy.pkt")], w("trelmoka.answers"), fresh=[w("copy.pkt")]),
               lambda: synced_copy(w("big.pkt"), w("copy.pkt")))

    def make_small_packet():
        nodes4()
        record = header(0, 0, 3101, 1, 2, 0, 4, 0, 12) + struct.pack("<4H", 1, 2, 3, 4) + b"Hello there\0"
        with open(w("small.pkt"), "wb") as f:
            f.write(record * 1_000_000)
        answers("trelmoka.answers", w("nodes4.lst") + "\n3101\n")
        timed([trelmoka, w("small.pkt"), w("copy.pkt")], w("trelmoka.answers"), w("dump.txt"))

    def small_baseline():
        a, ra = synced_copy(w("small.pkt"), w("copy.pkt"))
        b, rb = timed(["cat", w("dump.txt")], stdout_path=w("dump-copy.txt"))
        return a + b, max(ra, rb)

    yield Case("TRELMOKA 1,000,000 small records, stdout to a file", trelmoka, make_small_packet,
               lambda: timed([trelmoka, w("small.pkt"), w("copy.pkt")], w("trelmoka.answers"), w("dump.txt"),
                             fresh=[w("copy.pkt")]),
               small_baseline)

    # PKTLIST: the records of TRELMOKA's small packet walked header by header, against reading the
    # file; the listing goes to /dev/null, as cat's copy does, and to a file.
    def make_packet_to_list():
        record = header(0, 0, 3101, 1, 2, 0, 4, 0, 12) + struct.pack("<4H", 1, 2, 3, 4) + b"Hello there\0"
        with open(w("small.pkt"), "wb") as f:
            f.write(record * 1_000_000)

    yield Case("PKTLIST 1,000,000 small records, stdout /dev/null", pktlist, make_packet_to_list,
               lambda: timed([pktlist, w("small.pkt")]),
               lambda: timed(["cat", w("small.pkt")]))

    yield Case("PKTLIST 1,000,000 small records, stdout to a file", pktlist, make_packet_to_list,
               lambda: timed([pktlist, w("small.pkt")], stdout_path=w("listing.txt")),
               lambda: timed(["cat", w("small.pkt")], stdout_path=w("cat.txt")))

    def make_sparse_packet():
        with open(w("sparse.pkt"), "wb") as f:
            f.write(header(1, 0, 3101, 1, 9, 0, 0, 0, 0xFFFFFFFF))
        os.truncate(w("sparse.pkt"), 24 + 0xFFFFFFFF)

    yield Case("PKTLIST a sparse body of 4 GiB - 1, stdout /dev/null", pktlist, make_sparse_packet,
               lambda: timed([pktlist, w("sparse.pkt")]),
               lambda: timed(["cat", os.path.join(TOP, "samples", "SUBS.LST")]), short=True)

    # VIRDANE
    def make_list():
        with open(w("ten-million.lst"), "wb") as f:
            chunk = struct.pack("<1000H", *range(1000, 2000))
            for i in range(10_000):
                f.write(chunk)

    yield Case("VIRDANE 10,000,000 entries, stdout to a file", virdane, make_list,
               lambda: timed([virdane, w("ten-million.lst")], stdout_path=w("listing.txt")),
               lambda: timed(["od", "-An", "-v", "-tu2", "-w2", w("ten-million.lst")], stdout_path=w("od.txt")))

    # BRAVINTO
    def make_connect():
        with open(w("CONNECT.NET"), "wb") as f:
            f.write(b"Connection list of the network\r\n")
            lines = b"".join(b"N%05d some board name here\r\n" % (i % 65535 + 1) for i in range(100_000))
            for _ in range(50):
                f.write(lines)

    yield Case("BRAVINTO 5,000,000 lines, stdout to a file", bravinto, make_connect,
               lambda: timed([bravinto, w("CONNECT.NET"), w("subs.lst")], stdout_path=w("marks.txt"), fresh=[w("subs.lst")]),
               lambda: timed(["cut", "-c2-6", w("CONNECT.NET")], stdout_path=w("cut.txt")))

    # NODEADD
    def make_typed():
        with open(w("typed.txt"), "wb") as f:
            f.write(b"".join(b"%d\n" % (i % 65535 + 1) for i in range(1_000_000)) + b"\n")

    yield Case("NODEADD 1,000,000 lines piped in, output to a file", nodeadd, make_typed,
               lambda: timed([nodeadd, w("typed.lst")], piped=w("typed.txt"), stdout_path=w("dialogue.txt"),
                             fresh=[w("typed.lst")]),
               lambda: timed(["cat"], piped=w("typed.txt"), stdout_path=w("cat.txt")))

    # What no implementation of NODEADD can go below: writing the dialogue it must show (26 bytes a
    # line, 4 times the typed bytes) to a file, measured against the same baseline.
    def make_dialogue():
        make_typed()
        timed(f"cat {w('typed.txt')} | {nodeadd} {w('typed.lst')}", shell=True, stdout_path=w("dialogue.txt"))

    yield Case("  floor: cat of NODEADD's dialogue to a file", nodeadd, make_dialogue,
               lambda: timed(["cat", w("dialogue.txt")], stdout_path=w("floor.txt")),
               lambda: timed(["cat"], piped=w("typed.txt"), stdout_path=w("cat.txt")))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pairs", type=int, default=5, help="alternating runs of case and baseline (default 5)")
    parser.add_argument("--short-pairs", type=int, default=40,
                        help="alternating runs of the short cases, the usage texts and small runs (default 40)")
    parser.add_argument("--only", nargs="*", default=[], help="run the cases whose name holds one of these words")
    parser.add_argument("--bin", default=os.path.join(TOP, "build", "release", "bin"), help="the folder of the built tools")
    parser.add_argument("--once", action="store_true", help="one run of each case and its baseline (CI)")
    args = parser.parse_args()
    if args.once:
        args.pairs = args.short_pairs = 1

    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = tempfile.mkdtemp(prefix="boardtools-bench-", dir=base)
    try:
        print(f"inputs in {work}; {args.pairs} alternating pairs per case, {args.short_pairs} for the short ones")
        print(f"{'case':58} {'median':>9} {'baseline':>9} {'ratio':>6} {'peak RSS':>11} {'baseline':>11}")
        ran = skipped = 0
        for case in cases(args.bin, work):
            if args.only and not any(word.lower() in case.name.lower() for word in args.only):
                continue
            if case.target is None:
                print(f"{case.name:58} (tool not built)")
                skipped += 1
                continue
            ran += 1
            case.make()
            mine, theirs, peak, base_peak = [], [], 0, 0
            for _ in range(args.short_pairs if case.short else args.pairs):
                t, rss = case.run()
                mine.append(t)
                peak = max(peak, rss)
                t, rss = case.baseline()
                theirs.append(t)
                base_peak = max(base_peak, rss)
            m, b = statistics.median(mine), statistics.median(theirs)
            print(f"{case.name:58} {m:8.4f}s {b:8.4f}s {m / b:6.2f} {peak / 1024:7.2f} MiB {base_peak / 1024:7.2f} MiB",
                  flush=True)
            for name in os.listdir(work):
                os.remove(os.path.join(work, name))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if args.once:
        print(f"bench: every case ran once: {ran} cases, {skipped} with no tool built")
        if ran == 0:
            print("bench: no case ran", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
