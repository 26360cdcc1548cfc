#!/usr/bin/python3
"""The page's web font, made at build time from the console font's glyphs
(as qova-web-assets writes them): every pixel a square of the outline, one
pixel 64 units, so the font scales to whole screen pixels at any multiple
of its size.
    make_font.py <glyphs.json> <font.woff>
"""
import json
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

UNIT = 64
FAMILY = "Qova VGA"


def pixel_set(rows, width, x, y):
    return 0 <= y < len(rows) and 0 <= x < width and rows[y] >> (width - 1 - x) & 1


def outline(rows, width, height, ascent):
    """The glyph's lit pixels as the outlines of the regions they make, not
    one square each: squares that only touch leave hairline seams wherever
    the font is drawn at a size that is no whole multiple of its pixels."""
    # The edges of each lit pixel that no lit neighbour shares, clockwise on
    # the screen (x right, y down), from corner point to corner point.
    edges = {}
    for y in range(height):
        for x in range(width):
            if not pixel_set(rows, width, x, y):
                continue
            if not pixel_set(rows, width, x, y - 1):
                edges.setdefault((x, y), []).append((x + 1, y))
            if not pixel_set(rows, width, x + 1, y):
                edges.setdefault((x + 1, y), []).append((x + 1, y + 1))
            if not pixel_set(rows, width, x, y + 1):
                edges.setdefault((x + 1, y + 1), []).append((x, y + 1))
            if not pixel_set(rows, width, x - 1, y):
                edges.setdefault((x, y + 1), []).append((x, y))
    pen = TTGlyphPen(None)
    while edges:
        first = min(edges)
        loop = [first]
        point, heading = first, None
        while True:
            choices = edges[point]
            # Where two regions touch at a corner, turn right, so that each
            # region's outline closes on itself.
            if len(choices) > 1 and heading:
                right = (-heading[1], heading[0])
                choices.sort(key=lambda q: (q[0] - point[0], q[1] - point[1]) != right)
            nxt = choices.pop(0)
            if not choices:
                del edges[point]
            heading = (nxt[0] - point[0], nxt[1] - point[1])
            point = nxt
            if point == first:
                break
            loop.append(point)
        # corners only: points in the middle of a straight side are dropped
        corners = [p for i, p in enumerate(loop)
                   if (loop[i - 1][0] - p[0]) * (loop[(i + 1) % len(loop)][1] - p[1]) !=
                   (loop[i - 1][1] - p[1]) * (loop[(i + 1) % len(loop)][0] - p[0])]
        pen.moveTo((corners[0][0] * UNIT, ascent - corners[0][1] * UNIT))
        for x, y in corners[1:]:
            pen.lineTo((x * UNIT, ascent - y * UNIT))
        pen.closePath()
    return pen.glyph()


def main(source, target):
    with open(source, encoding="ascii") as f:
        font = json.load(f)
    width, height = font["width"], font["height"]
    # The baseline sits a quarter of the cell above its bottom, where the
    # VGA font's descenders start; ascent and descent make up the whole cell,
    # so a line is exactly the font's size high.
    descent = height // 4 * UNIT
    ascent = height * UNIT - descent
    order = [".notdef"]
    glyphs = {".notdef": TTGlyphPen(None).glyph()}
    cmap = {}
    for n, g in enumerate(font["glyphs"]):
        name = "g%d" % n
        order.append(name)
        glyphs[name] = outline(g["rows"], width, height, ascent)
        for c in g["chars"]:
            cmap[c] = name
    builder = FontBuilder(height * UNIT, isTTF=True)
    builder.setupGlyphOrder(order)
    builder.setupCharacterMap(cmap)
    builder.setupGlyf(glyphs)
    # Each glyph's left side bearing is where its outline starts, as
    # rasterizers place the outline by it.
    glyf = builder.font["glyf"]
    builder.setupHorizontalMetrics({name: (width * UNIT, getattr(glyf[name], "xMin", 0)) for name in order})
    builder.setupHorizontalHeader(ascent=ascent, descent=-descent, lineGap=0)
    builder.setupNameTable({"familyName": FAMILY, "styleName": "Regular"})
    # fsSelection bit 7: browsers take the line from the typographic metrics
    builder.setupOS2(version=4, sTypoAscender=ascent, sTypoDescender=-descent, sTypoLineGap=0,
                     usWinAscent=ascent, usWinDescent=descent, fsSelection=0x40 | 0x80,
                     xAvgCharWidth=width * UNIT)
    builder.setupPost(isFixedPitch=1)
    builder.font.flavor = "woff"
    builder.save(target)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: make_font.py <glyphs.json> <font.woff>")
    main(sys.argv[1], sys.argv[2])
