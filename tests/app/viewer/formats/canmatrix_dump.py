#!/usr/bin/python3
"""Dumps what python3-canmatrix reads from DBC files, for the reader's comparison test.

Usage: canmatrix_dump.py [--full] [--decode ID HEXDATA] OUTPUT FILE...
OUTPUT gets, per file: "F <path>", then per message "M <id> <extended> <dlc> <signals>" and per
signal "S <start bit> <length> <little endian> <signed> <factor> <offset> <min> <max> <unit hex>",
with "W <text>" lines for what canmatrix reported while reading.
--full adds after each "M" line "m <name>" and "c <comment>", after each "S" line "n <name>",
"c <comment>" and "v <value>=<description>|..."; --decode adds "d <signal> <raw> <physical>" lines for the
frame ID (decimal) with the data bytes HEXDATA, decoded by the frames of each file.
"""
import contextlib
import io
import logging
import sys

import canmatrix
import canmatrix.formats.dbc as dbc


class Collect(logging.Handler):
    def __init__(self):
        super().__init__(logging.WARNING)
        self.lines = []

    def emit(self, record):
        self.lines.append(record.getMessage().replace("\n", " ")[:300])


def main():
    args = sys.argv[1:]
    full = decode = None
    if args and args[0] == "--full":
        full, args = True, args[1:]
    if args and args[0] == "--decode":
        decode, args = (int(args[1]), bytes.fromhex(args[2])), args[3:]
    out_path, files = args[0], args[1:]
    handler = Collect()
    logging.getLogger("canmatrix").addHandler(handler)
    logging.getLogger("canmatrix").propagate = False
    out = []
    for path in files:
        handler.lines = []
        out.append("F " + path)
        printed = io.StringIO()
        try:
            with open(path, "rb") as f, contextlib.redirect_stdout(printed):
                db = dbc.load(f, dbcImportEncoding="iso-8859-1")
        except Exception as e:  # a file canmatrix cannot read at all
            out.append("X " + repr(e)[:300])
            continue
        handler.lines += [l[:300] for l in printed.getvalue().splitlines() if l.strip()]
        for fr in db.frames:
            out.append("M %d %d %d %d" % (fr.arbitration_id.id, 1 if fr.arbitration_id.extended else 0,
                                          fr.size, len(fr.signals)))
            if full:
                out.append("m " + fr.name)
                out.append("c " + (fr.comment or "").replace("\n", " "))
            for s in fr.signals:
                out.append("S %d %d %d %d %s %s %s %s %s" % (
                    s.get_startbit(bit_numbering=1), s.size, 1 if s.is_little_endian else 0,
                    1 if s.is_signed else 0, s.factor, s.offset, s.min, s.max,
                    s.unit.encode("latin-1").hex() or "-"))
                if full:
                    out.append("n " + s.name)
                    out.append("c " + (s.comment or "").replace("\n", " "))
                    out.append("v " + "|".join("%s=%s" % (k, v) for k, v in sorted(s.values.items())))
        if decode:
            fr = db.frame_by_id(canmatrix.ArbitrationId(decode[0]))
            if fr is not None:
                for name, value in fr.decode(decode[1]).items():
                    out.append("d %s %s %s" % (name, float(value.raw_value), float(value.phys_value)))
        out.extend("W " + w for w in handler.lines)
    with open(out_path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
