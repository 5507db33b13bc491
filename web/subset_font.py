"""The page's font: DejaVu Sans Mono cut down to the glyphs of code page 437, as WOFF2.

Usage: subset_font.py CP437_HEADER FONT OUTPUT

The glyphs are those of the program's own table (src/console/cp437.hpp), so the font carries
exactly what the screen can show.
"""
import re
import sys

from fontTools import subset


def main():
    table_source, font, output = sys.argv[1:4]
    text = open(table_source, encoding='utf-8').read()
    table = text[text.index('kCp437'):]
    table = table[:table.index('};')]
    code_points = sorted({int(number, 16) for number in re.findall(r'0x([0-9A-Fa-f]+)', table)} - {0})
    if len(code_points) < 200:
        sys.exit('subset_font.py: the code page 437 table was not found in ' + table_source)
    subset.main([
        font,
        '--unicodes=' + ','.join('U+%04X' % point for point in code_points),
        '--flavor=woff2',
        '--layout-features=',
        '--drop-tables+=FFTM',
        '--output-file=' + output,
    ])


if __name__ == '__main__':
    main()
