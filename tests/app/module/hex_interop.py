"""Checks HEX files against Debian's python3-intelhex.

  hex_interop.py dump FILE.hex      prints the file's contiguous runs, one "AAAAAAAA HEXBYTES" a line
  hex_interop.py write RUNS OUT.hex writes the runs of RUNS (same line format) as a HEX file
"""
import sys

from intelhex import IntelHex


def dump(path):
    ih = IntelHex(path)
    for start, stop in ih.segments():
        data = ih.tobinstr(start=start, size=stop - start)
        print("%08X %s" % (start, data.hex().upper()))


def write(runs_path, out_path):
    ih = IntelHex()
    with open(runs_path) as runs:
        for line in runs:
            if line.strip():
                addr, data = line.split()
                ih.puts(int(addr, 16), bytes.fromhex(data))
    with open(out_path, "w") as out:
        ih.write_hex_file(out, write_start_addr=False)


if __name__ == "__main__":
    if sys.argv[1] == "dump":
        dump(sys.argv[2])
    elif sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown mode " + sys.argv[1])
