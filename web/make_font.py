#!/usr/bin/python3
"""The page's web font, made at build time from the console font's glyphs
(as qova-web-assets writes them): every pixel a square of the outline, one
pixel 64 units, so the font scales to whole screen pixels at any multiple
of its size. Each glyph's lit pixels on a row join into one rectangle.
    make_font.py <glyphs.json> <font.woff>
"""
import json
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

UNIT = 64
FAMILY = "Qova VGA"


def outline(rows, width, height, ascent):
    pen = TTGlyphPen(None)
    for y, bits in enumerate(rows):
        top = ascent - y * UNIT
        x = 0
        while x < width:
            if not bits >> (width - 1 - x) & 1:
                x += 1
                continue
            start = x
            while x < width and bits >> (width - 1 - x) & 1:
                x += 1
            # clockwise, as TrueType fills outer contours
            pen.moveTo((start * UNIT, top))
            pen.lineTo((x * UNIT, top))
            pen.lineTo((x * UNIT, top - UNIT))
            pen.lineTo((start * UNIT, top - UNIT))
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
