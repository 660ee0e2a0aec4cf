#!/usr/bin/env python3
"""Checks that a screenshot of the chart view shows a chart: the PNG decodes,
has many colours (text, grid, anti-aliased lines), and enough pixels of the
first series' blue to be a drawn line rather than a legend swatch alone.
Usage: check_screenshot.py shot.png"""
import struct
import sys
import zlib


def decode(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, idat = 8, b""
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour not in (2, 6):
                raise ValueError(f"unexpected PNG format: depth {depth}, colour type {colour}")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b = previous[x]
            c = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, channels)])
        previous = line
    return width, height, rows


def main():
    width, height, rows = decode(sys.argv[1])
    pixels = [p for row in rows for p in row]
    colours = len(set(pixels))
    # The first series' colour in the light theme, #1f66bf, give or take anti-aliasing.
    blue = sum(1 for r, g, b in pixels if abs(r - 0x1F) < 24 and abs(g - 0x66) < 24 and abs(b - 0xBF) < 24)
    print(f"{sys.argv[1]}: {width}x{height}, {colours} colours, {blue} pixels of the line's blue")
    if colours < 16:
        sys.exit("the screenshot is blank or nearly so")
    if blue < 500:
        sys.exit("the screenshot shows no line of the first series")


if __name__ == "__main__":
    main()
