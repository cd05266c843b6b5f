#!/usr/bin/python3
"""Decodes a logger-simulation file (.yvr) and prints it as JSON.

Layout: "YVR", a 113-byte header (fields little-endian: word, byte, u32, byte, byte, 32 bytes,
packed date A, 40-byte text A, u32, packed date B, 20-byte text B), zeros to offset 512, then
blocks of 28 records of 18 bytes and 8 zero bytes (the last block may stop after any record).
Record: identifier u32, channel u8, length u8, time u32 (ms), 8 data bytes.
Exits with 1 and a message on a malformed file.
"""
import json
import struct
import sys


def fail(text):
    print(text, file=sys.stderr)
    sys.exit(1)


def unpack_date(v):
    return {"year": 2000 + (v & 0x7F), "month": (v >> 7) & 0xF, "day": (v >> 11) & 0x1F,
            "hour": (v >> 16) & 0xF, "minute": (v >> 20) & 0x3F, "second": (v >> 26) & 0x3F,
            "packed": v}


def main(path):
    data = open(path, "rb").read()
    if len(data) < 512 or data[:3] != b"YVR":
        fail("not a .yvr file")
    (word, b1, value, b2, b3, block, date_a, text_a, value2, date_b,
     text_b) = struct.unpack_from("<HBIBB32sI40sII20s", data, 3)
    if any(data[116:512]):
        fail("header padding is not zero")
    header = {"word": word, "byte1": b1, "value": value, "byte2": b2, "byte3": b3,
              "block": block.hex(), "dateA": unpack_date(date_a),
              "textA": text_a.rstrip(b"\0").decode("latin-1"), "value2": value2,
              "dateB": unpack_date(date_b), "textB": text_b.rstrip(b"\0").decode("latin-1")}
    records = []
    pos = 512
    while pos < len(data):
        block_end = min(pos + 512, len(data))
        n = 0
        while n < 28 and pos + 18 <= block_end:
            ident, channel, length, time = struct.unpack_from("<IBBI", data, pos)
            records.append({"id": ident, "channel": channel, "length": length, "time": time,
                            "data": data[pos + 10:pos + 18].hex()})
            pos += 18
            n += 1
        if n == 28:
            pad = data[pos:pos + 8]
            if len(pad) not in (0, 8) or any(pad):
                fail("block padding is not 8 zero bytes at %d" % pos)
            pos += len(pad)
        elif pos != len(data):
            fail("%d stray bytes at %d" % (len(data) - pos, pos))
    print(json.dumps({"header": header, "records": records}))


if __name__ == "__main__":
    main(sys.argv[1])
