#!/usr/bin/python3
"""Convert Debian's Inter faces (OpenType/CFF) to TrueType for embedding.

JUCE on Linux renders embedded fonts through FreeType and only picks up
kerning from the legacy 'kern' table, and TrueType (glyf) outlines are the
safest thing to hand it. Debian ships Inter only as CFF-flavoured .otf files,
so this script rebuilds them as .ttf:

  * cubic CFF outlines -> quadratic glyf outlines (cu2qu, direction reversed
    to the TrueType convention),
  * maxp 1.0, post format 2 (glyph names kept), no 'CFF ' table,
  * a 'kern' format-0 table built from the GPOS 'kern' feature's pair
    adjustments, limited to printable ASCII so it stays well inside the
    format's 16-bit subtable length,
  * GSUB/GPOS/GDEF are kept untouched: glyph order does not change.

It also writes assets/Inter-OFL.txt from the package's copyright file.

Made from these Debian bookworm packages:
  fonts-inter        4.0~beta7+ds-1  (fonts report "Version 3.019")
  python3-fonttools  4.38.0-1+deb12u1

Usage:  /usr/bin/python3 scripts/convert-inter.py [OUTPUT_DIR]   (default: assets/)
"""

import os
import subprocess
import sys

from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables._k_e_r_n import KernTable_format_0

SOURCE_DIR = "/usr/share/fonts/opentype/inter"
COPYRIGHT_FILE = "/usr/share/doc/fonts-inter/copyright"
FACES = ("Regular", "Bold")

# cu2qu tolerance in font units, expressed per 1000 units of em so it scales
# with Inter's 2816-unit em. One unit in a thousand is invisible at UI sizes.
MAX_ERR_PER_1000_EM = 1.0

# Legacy kerning covers printable ASCII only: that is all the UI text uses and
# 95 x 95 pairs is the most the 16-bit subtable length can hold anyway.
KERN_FIRST_CHAR = 0x20
KERN_LAST_CHAR = 0x7E


def package_version(name):
    try:
        out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name],
                             capture_output=True, text=True, check=True)
        return out.stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def convert_outlines(font):
    glyph_order = font.getGlyphOrder()
    glyph_set = font.getGlyphSet()
    max_err = MAX_ERR_PER_1000_EM * font["head"].unitsPerEm / 1000.0

    glyphs = {}
    for name in glyph_order:
        tt_pen = TTGlyphPen(glyph_set)
        glyph_set[name].draw(Cu2QuPen(tt_pen, max_err, reverse_direction=True))
        glyphs[name] = tt_pen.glyph()

    font["loca"] = newTable("loca")
    glyf = font["glyf"] = newTable("glyf")
    glyf.glyphOrder = glyph_order
    glyf.glyphs = glyphs

    del font["CFF "]
    if "VORG" in font:
        del font["VORG"]
    font.sfntVersion = "\x00\x01\x00\x00"

    head = font["head"]
    head.glyphDataFormat = 0

    # In glyf fonts the left side bearing must match each glyph's xMin; the
    # quadratic outlines can end up a unit away from the cubic ones.
    hmtx = font["hmtx"]
    for name, glyph in glyphs.items():
        glyph.recalcBounds(glyf)
        advance, _ = hmtx[name]
        hmtx[name] = (advance, getattr(glyph, "xMin", 0))

    maxp = font["maxp"]
    maxp.tableVersion = 0x00010000
    maxp.maxZones = 1
    maxp.maxTwilightPoints = 0
    maxp.maxStorage = 0
    maxp.maxFunctionDefs = 0
    maxp.maxInstructionDefs = 0
    maxp.maxStackElements = 0
    maxp.maxSizeOfInstructions = 0
    maxp.maxComponentElements = max(
        (len(g.components) for g in glyphs.values() if g.isComposite()), default=0)

    post = font["post"]
    post.formatType = 2.0
    post.extraNames = []
    post.mapping = {}
    post.glyphOrder = glyph_order


def kern_lookup_indices(gpos):
    indices = set()
    if gpos.FeatureList is None:
        return indices
    for record in gpos.FeatureList.FeatureRecord:
        if record.FeatureTag == "kern":
            indices.update(record.Feature.LookupListIndex)
    return sorted(indices)


def pair_subtables(lookup):
    for sub in lookup.SubTable:
        if lookup.LookupType == 9:
            if sub.ExtensionLookupType != 2:
                continue
            sub = sub.ExtSubTable
        elif lookup.LookupType != 2:
            continue
        yield sub


def x_advance(value_record):
    if value_record is None:
        return 0
    return getattr(value_record, "XAdvance", 0) or 0


def pair_value(subtables, left, right):
    """Horizontal kerning of one pair in one lookup; None if no subtable matched."""
    for sub in subtables:
        if left not in sub.Coverage.glyphs:
            continue
        if sub.Format == 1:
            index = sub.Coverage.glyphs.index(left)
            for record in sub.PairSet[index].PairValueRecord:
                if record.SecondGlyph == right:
                    return x_advance(record.Value1)
            # Not in this pair set: the next subtable gets its turn.
        elif sub.Format == 2:
            class1 = sub.ClassDef1.classDefs.get(left, 0)
            class2 = sub.ClassDef2.classDefs.get(right, 0)
            if class1 >= sub.Class1Count or class2 >= sub.Class2Count:
                continue
            return x_advance(sub.Class1Record[class1].Class2Record[class2].Value1)
    return None


def build_kern_table(font):
    if "GPOS" not in font:
        return 0
    gpos = font["GPOS"].table
    lookups = [list(pair_subtables(gpos.LookupList.Lookup[i]))
               for i in kern_lookup_indices(gpos)]
    lookups = [subs for subs in lookups if subs]
    if not lookups:
        return 0

    cmap = font.getBestCmap()
    glyph_names = []
    for code in range(KERN_FIRST_CHAR, KERN_LAST_CHAR + 1):
        name = cmap.get(code)
        if name is not None and name not in glyph_names:
            glyph_names.append(name)

    pairs = {}
    for left in glyph_names:
        for right in glyph_names:
            total = 0
            for subs in lookups:
                value = pair_value(subs, left, right)
                if value:
                    total += value
            if total:
                pairs[(left, right)] = total

    if not pairs:
        return 0
    subtable = KernTable_format_0()
    subtable.version = 0
    subtable.format = 0
    subtable.coverage = 1  # horizontal kerning values
    subtable.tupleIndex = 0
    subtable.kernTable = pairs
    kern = font["kern"] = newTable("kern")
    kern.version = 0
    kern.kernTables = [subtable]
    return len(pairs)


def write_licence(out_dir):
    with open(COPYRIGHT_FILE, encoding="utf-8") as fh:
        lines = fh.read().splitlines()

    copyright_line = None
    for line in lines:
        if line.startswith("Copyright:") and "Inter Project Authors" in line:
            copyright_line = "Copyright " + line.split(":", 1)[1].strip()
            break

    # The OFL body is the "License: OFL-1.1" stanza, indented by one space,
    # with " ." standing for blank lines (Debian copyright-format 1.0).
    body = []
    inside = False
    for line in lines:
        if line.startswith("License: OFL-1.1") and line.strip() == "License: OFL-1.1":
            inside = True
            continue
        if inside:
            if not line.startswith(" "):
                break
            body.append("" if line.strip() == "." else line[1:])
    if copyright_line is None or not body:
        sys.exit("could not find the Inter copyright line or the OFL text in " + COPYRIGHT_FILE)

    text = "\n".join([
        copyright_line,
        "",
        "This Font Software is licensed under the SIL Open Font License, Version 1.1.",
        "The files Inter-Regular.ttf and Inter-Bold.ttf are TrueType conversions",
        "of the Debian fonts-inter package's Inter-Regular.otf and Inter-Bold.otf.",
        "",
        "-----------------------------------------------------------",
        "SIL OPEN FONT LICENSE Version 1.1 - 26 February 2007",
        "-----------------------------------------------------------",
        "",
    ] + body) + "\n"
    path = os.path.join(out_dir, "Inter-OFL.txt")
    with open(path, "w", encoding="utf-8") as fh:
        fh.write(text)
    return path


def main():
    repo_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(repo_root, "assets")
    os.makedirs(out_dir, exist_ok=True)

    print("fonts-inter %s, python3-fonttools %s"
          % (package_version("fonts-inter"), package_version("python3-fonttools")))

    for face in FACES:
        src = os.path.join(SOURCE_DIR, "Inter-%s.otf" % face)
        dst = os.path.join(out_dir, "Inter-%s.ttf" % face)
        # A fixed timestamp keeps reruns byte-identical.
        font = TTFont(src, recalcTimestamp=False)
        convert_outlines(font)
        pair_count = build_kern_table(font)
        font.save(dst)
        print("%s: %d glyphs, %d kern pairs, %d bytes"
              % (dst, len(font.getGlyphOrder()), pair_count, os.path.getsize(dst)))

    print(write_licence(out_dir))


if __name__ == "__main__":
    main()
