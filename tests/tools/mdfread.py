#!/usr/bin/python3
"""Reads an ASAM MDF 2.x, 3.x or 4.1x file with the standard library only and prints it as JSON.

Written from the public MDF 3.x block layouts (ID, HD, TX, PR, DG, CG, CN, CC): every block's
identifier, size and links are checked (a link must point inside the file at a block of the
expected kind), records are decoded per channel (data types 0-3, 7, 8 and their byte-order
variants 9-16, bit offsets), and values pass through the conversions (0 linear, 1 and 2 tables,
6 polynomial, 9 rational, 11 value texts, 12 range texts, 65535 identity). Exits with 1 and a
message on a malformed file.
Version 4 files are walked from the public MDF 4.11 layouts (ID, HD, FH, MD, TX, DG, CG, CN, CC,
DT, EV): every block 8-byte aligned, its length covering its links, each link inside the file at
a block of the expected kind, chains free of cycles, DT lengths agreeing with the cycle counts;
data types 0-5 and 10, conversions 0 identity, 1 linear, 2 rational, 4 and 5 tables. Their
channels give "type" 1 for the master channel as in 3.x, and the output has "events".
Output: {"version", "author", "subject", "program": bytes as hex, "groups": [{"records",
"record_size", "channels": [{"name", "type", "data_type", "bits", "rate", "unit",
"conversion", "values"|"texts"}]}]}
"""
import json
import struct
import sys

DATA = b""
LITTLE = True


def fail(text):
    print(text, file=sys.stderr)
    sys.exit(1)


def block(link, ident):
    if link <= 0 or link + 4 > len(DATA):
        fail("link %d outside the file" % link)
    if DATA[link:link + 2] != ident:
        fail("block at %d is %r, not %r" % (link, DATA[link:link + 2], ident))
    size = struct.unpack_from("<H", DATA, link + 2)[0]
    if size < 4 or link + size > len(DATA):
        fail("%s block at %d has size %d past the file" % (ident.decode(), link, size))
    return DATA[link:link + size]


def text(link):
    if link == 0:
        return ""
    b = block(link, b"TX")
    return b[4:].split(b"\0")[0].decode("latin-1")


def cstr(b):
    return b.split(b"\0")[0].decode("latin-1").rstrip()


def conversion(link):
    if link == 0:
        return None
    b = block(link, b"CC")
    if len(b) < 46:
        fail("CC block at %d is short" % link)
    unit = cstr(b[22:42])
    ctype, count = struct.unpack_from("<HH", b, 42)
    p = b[46:]
    c = {"type": ctype, "unit": unit}
    if ctype == 0:
        c["offset"], c["factor"] = struct.unpack_from("<dd", p, 0)
    elif ctype in (1, 2):
        c["pairs"] = [struct.unpack_from("<dd", p, 16 * i) for i in range(count)]
    elif ctype in (6, 9):
        c["params"] = struct.unpack_from("<6d", p, 0)
    elif ctype == 11:
        c["texts"] = [(struct.unpack_from("<d", p, 40 * i)[0], cstr(p[40 * i + 8:40 * i + 40]))
                      for i in range(count)]
    elif ctype == 12:
        c["ranges"] = []
        for i in range(count):
            lo, hi, tx = struct.unpack_from("<ddI", p, 20 * i)
            c["ranges"].append((lo, hi, text(tx)))
    elif ctype not in (65535,):
        c["unsupported"] = True
    return c


def table(pairs, x, interpolate, halfway_lower):
    """A table conversion: interpolated, or the nearer key's value (halfway: the upper key's in
    3.x, the lower key's in 4.x)."""
    if not pairs:
        return x
    if x <= pairs[0][0]:
        return pairs[0][1]
    if x >= pairs[-1][0]:
        return pairs[-1][1]
    for (x0, y0), (x1, y1) in zip(pairs, pairs[1:]):
        if x0 <= x <= x1:
            if not interpolate:
                nearer_lower = x - x0 <= x1 - x if halfway_lower else x - x0 < x1 - x
                return y0 if nearer_lower else y1
            return y0 + (y1 - y0) * (x - x0) / (x1 - x0)
    return x


def convert(c, x):
    if c is None or c["type"] == 65535:
        return x
    t = c["type"]
    if t == 0:
        return c["offset"] + c["factor"] * x
    if t in (1, 2):
        return table(c["pairs"], x, t == 1, False)
    if t == 6:
        # Polynomial: (P2 - P4 (x - P5 - P6)) / (P3 (x - P5 - P6) - P1).
        p1, p2, p3, p4, p5, p6 = c["params"]
        d = x - p5 - p6
        return (p2 - p4 * d) / (p3 * d - p1)
    if t == 9:
        p1, p2, p3, p4, p5, p6 = c["params"]
        return (p1 * x * x + p2 * x + p3) / (p4 * x * x + p5 * x + p6)
    return x


def to_text(c, x):
    if c["type"] == 11:
        for v, t in c["texts"]:
            if v == x:
                return t
        return ""
    default = c["ranges"][0][2] if c["ranges"] else ""
    for lo, hi, t in c["ranges"][1:]:
        if lo <= x < hi or (lo == hi == x):
            return t
    return default


def raw_value(rec, start_bit, bits, dtype):
    little = dtype in (0, 1, 2, 3, 13, 14, 15, 16) if dtype >= 9 else LITTLE
    base = {9: 0, 10: 1, 11: 2, 12: 3, 13: 0, 14: 1, 15: 2, 16: 3}.get(dtype, dtype)
    byte, shift = divmod(start_bit, 8)
    if base in (2, 3):
        n = bits // 8
        fmt = ("<" if little else ">") + ("f" if n == 4 else "d")
        return struct.unpack_from(fmt, rec, byte)[0]
    n = (shift + bits + 7) // 8
    chunk = rec[byte:byte + n]
    v = int.from_bytes(chunk, "little" if little else "big")
    v = (v >> shift) & ((1 << bits) - 1)
    if base == 1 and v >= 1 << (bits - 1):
        v -= 1 << bits
    return float(v)


def block4(link, ident):
    """The links and data offset of the version 4 block at link."""
    if link <= 0 or link % 8 or link + 24 > len(DATA):
        fail("link %d is not an aligned block inside the file" % link)
    if DATA[link:link + 4] != ident:
        fail("block at %d is %r, not %r" % (link, DATA[link:link + 4], ident))
    length, count = struct.unpack_from("<QQ", DATA, link + 8)
    if length < 24 + 8 * count or link + length > len(DATA):
        fail("%s block at %d has length %d past its links or the file" % (ident.decode(), link,
                                                                           length))
    links = list(struct.unpack_from("<%dQ" % count, DATA, link + 24))
    return links, link + 24 + 8 * count, length


def text4(link):
    if link == 0:
        return ""
    ident = DATA[link:link + 4]
    if ident not in (b"##TX", b"##MD"):
        fail("link %d is no text block" % link)
    _, at, length = block4(link, ident)
    return DATA[at:link + length].split(b"\0")[0].decode("utf-8")


def conversion4(link):
    if link == 0:
        return None
    links, at, length = block4(link, b"##CC")
    if len(links) < 4:
        fail("CC block at %d has %d links" % (link, len(links)))
    ctype, _, _, refs, count = struct.unpack_from("<BBHHH", DATA, at)
    if refs != len(links) - 4 or length != 24 + 8 * len(links) + 24 + 8 * count:
        fail("CC block at %d: length or reference count wrong" % link)
    vals = struct.unpack_from("<%dd" % count, DATA, at + 24)
    c = {"type": ctype, "unit": text4(links[1])}
    if ctype == 1:
        c["offset"], c["factor"] = vals[0], vals[1]
    elif ctype == 2:
        c["params"] = vals
    elif ctype in (4, 5):
        c["pairs"] = list(zip(vals[0::2], vals[1::2]))
    elif ctype != 0:
        c["unsupported"] = True
    return c


def convert4(c, x):
    if c is None or c["type"] == 0:
        return x
    if c["type"] == 1:
        return c["offset"] + c["factor"] * x
    if c["type"] == 2:
        p1, p2, p3, p4, p5, p6 = c["params"]
        return (p1 * x * x + p2 * x + p3) / (p4 * x * x + p5 * x + p6)
    if c["type"] in (4, 5):
        return table(c["pairs"], x, c["type"] == 4, True)
    return x


def raw4(rec, byte, bit, bits, dtype):
    n = (bit + bits + 7) // 8
    chunk = rec[byte:byte + n]
    if len(chunk) < n:
        fail("value lies outside its record")
    if dtype in (4, 5):
        return struct.unpack_from(("<" if dtype == 4 else ">") + ("f" if bits == 32 else "d"),
                                  chunk, 0)[0]
    v = int.from_bytes(chunk, "little" if dtype in (0, 2) else "big")
    v = (v >> bit) & ((1 << bits) - 1)
    if dtype in (2, 3) and v >= 1 << (bits - 1):
        v -= 1 << bits
    return float(v)


def chain4(first, ident, what):
    link, seen = first, set()
    while link:
        if link in seen:
            fail("%s chain runs in a cycle" % what)
        seen.add(link)
        links, at, length = block4(link, ident)
        yield link, links, at, length
        link = links[0]


def main4(version):
    hd_links, hd_at, _ = block4(64, b"##HD")
    if len(hd_links) != 6:
        fail("HD block has %d links" % len(hd_links))
    for _, links, _, _ in chain4(hd_links[1], b"##FH", "file history"):
        text4(links[1])
    out = {"version": version, "comment": text4(hd_links[5]), "groups": [], "events": []}
    for _, links, at, _ in chain4(hd_links[0], b"##DG", "data group"):
        if len(links) != 4:
            fail("DG block has %d links" % len(links))
        rid = DATA[at]
        if rid not in (0, 1, 2, 4, 8):
            fail("record ID size %d" % rid)
        cgs = list(chain4(links[1], b"##CG", "channel group"))
        if len(cgs) != 1 and rid == 0:
            fail("several channel groups without record IDs")
        data_link = links[2]
        for _, cg_links, cg_at, _ in cgs:
            if len(cg_links) != 6:
                fail("CG block has %d links" % len(cg_links))
            _, cycles, _, _, _, size, inval = struct.unpack_from("<QQHH4sII", DATA, cg_at)
            stride = rid + size + inval
            records = b""
            if data_link:
                dt_links, dt_at, dt_len = block4(data_link, b"##DT")
                if rid == 0 and dt_len != 24 + cycles * stride:
                    fail("DT length %d against %d cycles of %d bytes" % (dt_len, cycles, stride))
                records = DATA[dt_at:data_link + dt_len]
            elif cycles:
                fail("group of %d cycles without data" % cycles)
            channels = []
            for _, cn_links, cn_at, _ in chain4(cg_links[1], b"##CN", "channel"):
                if len(cn_links) < 8:
                    fail("CN block has %d links" % len(cn_links))
                ctype, _, dtype, bit, byte, bits = struct.unpack_from("<BBBBII", DATA, cn_at)
                if byte + (bit + bits + 7) // 8 > size:
                    fail("channel lies outside its record")
                conv = conversion4(cn_links[4])
                ch = {"name": text4(cn_links[2]), "type": 1 if ctype == 2 else ctype,
                      "data_type": dtype, "bits": bits, "unit": conv["unit"] if conv else "",
                      "conversion": conv["type"] if conv else None,
                      "comment": text4(cn_links[7])}
                vals = []
                for r in range(cycles):
                    rec = records[r * stride + rid:r * stride + rid + size]
                    if dtype == 10:
                        vals.append(rec[byte:byte + bits // 8].hex())
                    elif dtype in (6, 7):
                        vals.append(rec[byte:byte + bits // 8].split(b"\0")[0].decode("latin-1"))
                    elif dtype <= 5:
                        vals.append(convert4(conv, raw4(rec, byte, bit, bits, dtype)))
                    else:
                        fail("data type %d" % dtype)
                ch["texts" if dtype in (6, 7, 10) else "values"] = vals
                channels.append(ch)
            out["groups"].append({"records": cycles, "record_size": size, "channels": channels})
    for _, links, at, _ in chain4(hd_links[4], b"##EV", "event"):
        if len(links) < 5:
            fail("EV block has %d links" % len(links))
        base, factor = struct.unpack_from("<qd", DATA, at + 16)
        out["events"].append({"name": text4(links[3]), "type": DATA[at], "time": base * factor})
    print(json.dumps(out))


def main(path):
    global DATA, LITTLE
    DATA = open(path, "rb").read()
    if len(DATA) < 64 or DATA[:8] != b"MDF     ":
        fail("not an MDF file")
    order, _, version = struct.unpack_from("<HHH", DATA, 24)
    if DATA[8:10] == b"4." and struct.unpack_from("<H", DATA, 28)[0] >= 400:
        main4(struct.unpack_from("<H", DATA, 28)[0])
        return
    LITTLE = order == 0
    if version < 200 or version >= 400:
        fail("not MDF 2.x or 3.x: %d" % version)
    hd = block(64, b"HD")
    first_dg, _, pr, dg_count = struct.unpack_from("<IIIH", hd, 4)
    out = {"version": version, "author": cstr(hd[36:68]), "subject": cstr(hd[132:164]),
           "program": block(pr, b"PR")[4:].hex() if pr else "", "groups": []}
    dg, seen = first_dg, set()
    while dg:
        if dg in seen:
            fail("data group chain runs in a cycle")
        seen.add(dg)
        b = block(dg, b"DG")
        nxt, cg, _, data, _, rid = struct.unpack_from("<IIIIHH", b, 4)
        c = block(cg, b"CG")
        _, cn, _, _, nch, rsize, nrec = struct.unpack_from("<IIIHHHI", c, 4)
        stride = rsize + (rid if rid else 0)
        if nrec and (data <= 0 or data + stride * nrec > len(DATA)):
            fail("data of group at %d lies outside the file" % dg)
        channels, link = [], cn
        while link:
            b2 = block(link, b"CN")
            nxt_cn, cc, _, _, _, ctype = struct.unpack_from("<IIIIIH", b2, 4)
            name = cstr(b2[26:58])
            start, bits, dtype = struct.unpack_from("<HHH", b2, 186)
            rate = struct.unpack_from("<d", b2, 210)[0]
            if len(b2) >= 222:
                long_name = text(struct.unpack_from("<I", b2, 218)[0])
                name = long_name or name
            add = struct.unpack_from("<H", b2, 226)[0] if len(b2) >= 228 else 0
            if (start + bits + 7) // 8 + add > rsize:
                fail("channel %s lies outside its record" % name)
            conv = conversion(cc)
            ch = {"name": name, "type": ctype, "data_type": dtype, "bits": bits, "rate": rate,
                  "unit": conv["unit"] if conv else "", "conversion": conv["type"] if conv else None}
            vals = []
            for r in range(nrec):
                rec = DATA[data + r * stride + (1 if rid else 0):][:rsize]
                if dtype in (7, 8):
                    chunk = rec[start // 8 + add:start // 8 + add + bits // 8]
                    vals.append(cstr(chunk) if dtype == 7 else chunk.hex())
                    continue
                x = raw_value(rec[add:], start, bits, dtype)
                vals.append(to_text(conv, x) if conv and conv["type"] in (11, 12)
                            else convert(conv, x))
            ch["texts" if conv and conv["type"] in (11, 12) or dtype in (7, 8) else "values"] = vals
            channels.append(ch)
            link = nxt_cn
        if len(channels) != nch:
            fail("group at %d declares %d channels, holds %d" % (dg, nch, len(channels)))
        out["groups"].append({"records": nrec, "record_size": rsize, "channels": channels})
        dg = nxt
    if len(out["groups"]) != dg_count:
        fail("header declares %d data groups, file holds %d" % (dg_count, len(out["groups"])))
    print(json.dumps(out))


if __name__ == "__main__":
    main(sys.argv[1])
