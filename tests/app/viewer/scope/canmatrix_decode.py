#!/usr/bin/python3
"""Decodes CAN frames with python3-canmatrix, for the signal import's comparison test.

Usage: canmatrix_decode.py DBC FRAMES
FRAMES holds one frame a line: "<identifier in decimal> <data bytes in hexadecimal>". Prints for
every frame, in file order, one line "<signal> <physical value>" per signal of its message.
"""
import sys

import canmatrix
import canmatrix.formats.dbc as dbc


def main():
    with open(sys.argv[1], "rb") as f:
        db = dbc.load(f, dbcImportEncoding="iso-8859-1")
    out = []
    with open(sys.argv[2]) as frames:
        for line in frames:
            ident, data = line.split()
            frame = db.frame_by_id(canmatrix.ArbitrationId(int(ident)))
            for name, value in frame.decode(bytes.fromhex(data)).items():
                out.append("%s %r" % (name, float(value.phys_value)))
    print("\n".join(out))


if __name__ == "__main__":
    main()
