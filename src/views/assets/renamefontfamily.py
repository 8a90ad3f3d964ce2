#!/usr/bin/env python3
"""Copies a TrueType/OpenType font under a family name of its own.

usage: renamefontfamily.py <in.ttf> <out.ttf> "<Family Name>" <Style>

The family (1, 16), full name (4), unique id (3) and PostScript name (6) of
every name record are rewritten; the tables are laid out again with their
checksums and the head table's whole-file adjustment. A face under a family
of its own is found by that name whatever weight the text asks for.
"""
import struct
import sys


def checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def encode(text, platform):
    return text.encode("utf-16-be") if platform in (0, 3) else text.encode("mac_roman")


def rename_table(table, family, style):
    fmt, count, string_offset = struct.unpack(">HHH", table[:6])
    records = []
    for i in range(count):
        platform, encoding, language, name_id, length, offset = struct.unpack(
            ">HHHHHH", table[6 + 12 * i:18 + 12 * i])
        value = table[string_offset + offset:string_offset + offset + length]
        if name_id in (1, 3, 4, 6, 16):
            full = family if style == "Regular" else family + " " + style
            text = {1: family, 16: family, 3: full, 4: full,
                    6: family.replace(" ", "") + "-" + style}[name_id]
            value = encode(text, platform)
        records.append((platform, encoding, language, name_id, value))
    strings = b""
    header = struct.pack(">HHH", 0, len(records), 6 + 12 * len(records))
    for platform, encoding, language, name_id, value in records:
        header += struct.pack(">HHHHHH", platform, encoding, language, name_id, len(value), len(strings))
        strings += value
    return header + strings


def main():
    source, target, family, style = sys.argv[1:5]
    font = open(source, "rb").read()
    sfnt_version, num_tables = struct.unpack(">IH", font[:6])
    tables = []
    for i in range(num_tables):
        tag, _, offset, length = struct.unpack(">4sIII", font[12 + 16 * i:28 + 16 * i])
        tables.append([tag, font[offset:offset + length]])
    for entry in tables:
        if entry[0] == b"name":
            entry[1] = rename_table(entry[1], family, style)
        if entry[0] == b"head":
            entry[1] = entry[1][:8] + b"\0\0\0\0" + entry[1][12:]
    search = 1
    selector = 0
    while search * 2 <= num_tables:
        search *= 2
        selector += 1
    out = struct.pack(">IHHHH", sfnt_version, num_tables, search * 16, selector, num_tables * 16 - search * 16)
    offset = 12 + 16 * num_tables
    directory = b""
    body = b""
    for tag, data in sorted(tables, key=lambda t: t[0]):
        directory += struct.pack(">4sIII", tag, checksum(data), offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    out += directory + body
    adjustment = (0xB1B0AFBA - checksum(out)) & 0xFFFFFFFF
    head_offset = out.index(b"head")
    head_start = struct.unpack(">I", out[head_offset + 8:head_offset + 12])[0]
    out = out[:head_start + 8] + struct.pack(">I", adjustment) + out[head_start + 12:]
    open(target, "wb").write(out)


if __name__ == "__main__":
    main()
