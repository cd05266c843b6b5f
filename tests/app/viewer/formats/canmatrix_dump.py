#!/usr/bin/python3
"""Dumps what python3-canmatrix reads from DBC files, for the reader's comparison test.

Usage: canmatrix_dump.py OUTPUT FILE...
OUTPUT gets, per file: "F <path>", then per message "M <id> <extended> <dlc> <signals>" and per
signal "S <start bit> <length> <little endian> <signed> <factor> <offset> <min> <max> <unit hex>",
with "W <text>" lines for what canmatrix reported while reading.
"""
import contextlib
import io
import logging
import sys

import canmatrix.formats.dbc as dbc


class Collect(logging.Handler):
    def __init__(self):
        super().__init__(logging.WARNING)
        self.lines = []

    def emit(self, record):
        self.lines.append(record.getMessage().replace("\n", " ")[:300])


def main():
    out_path, files = sys.argv[1], sys.argv[2:]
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
            for s in fr.signals:
                out.append("S %d %d %d %d %s %s %s %s %s" % (
                    s.get_startbit(bit_numbering=1), s.size, 1 if s.is_little_endian else 0,
                    1 if s.is_signed else 0, s.factor, s.offset, s.min, s.max,
                    s.unit.encode("latin-1").hex() or "-"))
        out.extend("W " + w for w in handler.lines)
    with open(out_path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
