#!/usr/bin/python3
"""Writes the CJK font that the PDF export draws with.

    make_text_cjk_font.py <system CJK font (.ttc or .otf)> <output .ttc>

Run by the build (src/render/CMakeLists.txt) with python3-fonttools (Debian).

Qt's PDF writer gives each embedded glyph the lowest code point that the
font's character map assigns to it. The CJK fonts draw many look-alikes with
one glyph (人 U+4EBA and the radical ⼈ U+2F08, 胶 U+80F6 and U+3B35, 行 U+884C,
⾏ U+2F8F and U+FA08), so the text of a PDF held the radicals in place of the
ideographs. The copy written here maps each glyph from one code point only:
of the code points sharing a glyph it keeps one that is not the lowest,
preferring ideographs to compatibility ideographs and those to radicals. The
program draws CJK text with this copy first; a left-out code point falls back
to the system's font, which gives back its lowest code point: the one drawn
whenever two code points share the glyph.

The proportional faces of a collection are kept (their glyph data stays
shared) and renamed "<family> PDF", so that the system's own faces stay as
they were.
"""

import os
import sys

from fontTools.ttLib import TTCollection, TTFont
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable

SUFFIX = " PDF"
# name IDs that hold the family or the full or PostScript name
FAMILY_NAME_IDS = (1, 3, 4, 6, 16, 21)


def rank(code_point):
    """Higher is the likelier in a message's text."""
    if 0x2E80 <= code_point <= 0x2FDF:  # CJK radicals supplement, Kangxi radicals
        return 0
    if 0xF900 <= code_point <= 0xFAFF or 0x2F800 <= code_point <= 0x2FA1F:  # compatibility ideographs
        return 1
    return 2


def kept_code_points(best_cmap):
    """The code points whose glyph keeps them, one per glyph."""
    by_glyph = {}
    for code_point, glyph in best_cmap.items():
        by_glyph.setdefault(glyph, []).append(code_point)
    kept = set()
    for code_points in by_glyph.values():
        if len(code_points) == 1:
            kept.add(code_points[0])
            continue
        # The lowest is what the system's font gives back, so it is left to it.
        others = sorted(code_points)[1:]
        kept.add(max(others, key=lambda cp: (rank(cp), -cp)))
    return kept


def rewrite_cmap(font):
    cmap = font["cmap"]
    kept = kept_code_points(font.getBestCmap())
    tables = []
    for table in cmap.tables:
        if table.format == 14:  # variation sequences refer to the base's own glyph
            tables.append(table)
            continue
        mapping = {cp: g for cp, g in table.cmap.items() if cp in kept}
        if table.format == 4:
            mapping = {cp: g for cp, g in mapping.items() if cp <= 0xFFFF}
        new = CmapSubtable.newSubtable(table.format)
        new.platformID, new.platEncID, new.language = table.platformID, table.platEncID, table.language
        if table.format in (12, 13):
            new.reserved, new.length, new.nGroups = 0, 0, 0
        new.cmap = mapping
        tables.append(new)
    cmap.tables = tables
    return len(font.getBestCmap()), len(kept)


def rename(font):
    name = font["name"]
    for record in name.names:
        if record.nameID not in FAMILY_NAME_IDS:
            continue
        text = record.toUnicode()
        if record.nameID == 6:  # PostScript names take no blanks
            text = text + "-PDF"
        elif record.nameID in (1, 16, 21):
            text = text + SUFFIX
        elif record.nameID == 4:
            family = name.getDebugName(16) or name.getDebugName(1)
            text = text.replace(family, family + SUFFIX, 1) if family and family in text else text + SUFFIX
        else:
            text = text + ";PDF"
        record.string = text


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: make_text_cjk_font.py <CJK font> <output.ttc>\n")
        return 2
    source, target = argv[1], argv[2]
    # Only the character map and the names change: the bounds stay as they
    # were (recomputing them walks every glyph), and so does the timestamp.
    options = dict(lazy=True, recalcBBoxes=False, recalcTimestamp=False)
    if source.lower().endswith((".ttc", ".otc")):
        faces = TTCollection(source, **options).fonts
    else:
        faces = [TTFont(source, **options)]
    out = TTCollection()
    for face in faces:
        family = face["name"].getDebugName(1) or ""
        if "Mono" in family.split():
            continue
        mapped, kept = rewrite_cmap(face)
        rename(face)
        out.fonts.append(face)
        print("%s: %d code points mapped" % (family + SUFFIX, mapped))
    if not out.fonts:
        sys.stderr.write("make_text_cjk_font.py: no face in %s\n" % source)
        return 1
    # Saved through a file object: given a path, fontTools 4.38 leaves the
    # collection's face offsets at zero.
    # Written beside the target and renamed, so that a stopped build leaves
    # no cut font that looks up to date.
    part = target + ".part"
    with open(part, "wb") as stream:
        out.save(stream, shareTables=True)
    os.replace(part, target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
