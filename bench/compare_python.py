#!/usr/bin/python3
"""Times our reader (through its benchmark binary) and the Python library on the same files, in
one run, and prints both figures and their ratio.

  compare_python.py dbc BENCH_DBC_BINARY [CORPUS_DIR]   # every .dbc of CORPUS_DIR/dbc, python3-canmatrix
  compare_python.py hex BENCH_HEX_BINARY [HEX_FILE]     # the 512 KiB image, python3-intelhex

Run it with Debian's /usr/bin/python3 (python3-canmatrix, python3-intelhex). The DBC corpus
defaults to ORV_CORPUS_DIR, else ../shared/corpus beside the source tree; the HEX file to the
one the benchmark leaves in ORV_BENCH_DIR (default /tmp)/orv_bench_hex.
"""
import contextlib
import glob
import io
import json
import logging
import os
import subprocess
import sys
import time


def ours_ms(binary, name):
    """Mean real time in ms of benchmark NAME of BINARY (run from the binary's output folder)."""
    out_dir = os.path.dirname(os.path.dirname(os.path.abspath(binary)))
    run = subprocess.run([os.path.abspath(binary), "--benchmark_filter=^" + name + "$",
                          "--benchmark_format=json", "--benchmark_min_time=1"],
                         cwd=out_dir, check=True, capture_output=True, text=True)
    for b in json.loads(run.stdout)["benchmarks"]:
        if b["name"] == name:
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
            return b["real_time"] * scale
    raise SystemExit("benchmark %s not found" % name)


def best_of(runs, body):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        body()
        elapsed = (time.perf_counter() - start) * 1e3
        best = elapsed if best is None else min(best, elapsed)
    return best


def compare_dbc(binary, corpus):
    with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
        import canmatrix.formats.dbc as dbc  # its import lists the formats it lacks
    logging.disable(logging.CRITICAL)
    files = sorted(glob.glob(os.path.join(corpus, "dbc", "*.dbc")))
    if not files:
        raise SystemExit("no .dbc files in %s/dbc" % corpus)
    total = sum(os.path.getsize(f) for f in files)

    def load_all():
        for f in files:
            with open(f, "rb") as fh, contextlib.redirect_stdout(io.StringIO()), \
                    contextlib.redirect_stderr(io.StringIO()):
                dbc.load(fh, dbcImportEncoding="iso-8859-1")

    theirs = best_of(3, load_all)
    ours = ours_ms(binary, "BM_DbcLoadAll")
    report("DBC load, %d files, %.2f MB" % (len(files), total / 1e6), "canmatrix", ours, theirs, total)


def compare_hex(binary, path):
    import intelhex
    ours = ours_ms(binary, "BM_ReadHexFile/524288")  # also makes the file
    if not os.path.exists(path):
        raise SystemExit("no HEX file %s" % path)
    theirs = best_of(3, lambda: intelhex.IntelHex(path))
    report("Intel HEX read, %s, %.2f MB" % (os.path.basename(path), os.path.getsize(path) / 1e6),
           "intelhex", ours, theirs, os.path.getsize(path))


def report(what, library, ours, theirs, size):
    print(what)
    print("  ours:      %9.2f ms  (%.0f MB/s)" % (ours, size / 1e3 / ours))
    print("  %-10s %9.2f ms  (%.0f MB/s)" % (library + ":", theirs, size / 1e3 / theirs))
    print("  ratio:     %9.1fx faster" % (theirs / ours))


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("dbc", "hex"):
        raise SystemExit(__doc__)
    here = os.path.dirname(os.path.abspath(__file__))
    if sys.argv[1] == "dbc":
        corpus = sys.argv[3] if len(sys.argv) > 3 else os.environ.get(
            "ORV_CORPUS_DIR", os.path.join(here, "..", "..", "shared", "corpus"))
        compare_dbc(sys.argv[2], corpus)
    else:
        folder = os.path.join(os.environ.get("ORV_BENCH_DIR", "/tmp"), "orv_bench_hex")
        compare_hex(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else os.path.join(folder, "image-512k.hex"))


if __name__ == "__main__":
    main()
