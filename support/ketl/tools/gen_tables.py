#!/usr/bin/env python3
"""Generates ketl's data tables from their sources, once; the output is committed.

  case_fold_tables.cpp  case folding and the capital ranges, from Unicode's CaseFolding.txt
                        (Debian package unicode-data), restricted to the ranges ketl folds
  iso8859_tables.cpp    ISO-8859-5 to -9 to Unicode, from the system's iconv

  gen_tables.py [--check] [--casefolding FILE] [--out DIR]
With --check nothing is written: the exit status is 1 when a committed file differs from what
its source gives now.
"""
import argparse
import ctypes
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUT = os.path.join(HERE, '..', 'src')
DEFAULT_CASEFOLDING = '/usr/share/unicode/CaseFolding.txt'

# The ranges searched for each UTF-8 length, in search order: the first range that holds a code
# point answers for it. 'simple' ranges take status C (U+0130 alone takes its Turkic I form),
# 'full' ranges take C or F.
FOLD_RANGES = {
    1: [(0x41, 0x5A, 'simple')],
    2: [(0xB5, 0xB5, 'simple'), (0xC0, 0xDE, 'simple'), (0x130, 0x130, 'simple'),
        (0x100, 0x1BC, 'simple'), (0x1C4, 0x232, 'simple'), (0x345, 0x345, 'simple'),
        (0x386, 0x3AB, 'simple'), (0x3C2, 0x3C2, 'simple'), (0x3D0, 0x3F5, 'simple'),
        (0x400, 0x40F, 'simple'), (0x410, 0x42F, 'simple'), (0x460, 0x480, 'simple'),
        (0x48C, 0x4F8, 'simple'), (0x531, 0x556, 'simple'),
        (0xDF, 0xDF, 'full'), (0x587, 0x587, 'full'), (0x3B0, 0x3B0, 'full')],
    3: [(0x1E00, 0x1E94, 'simple'), (0x1E9B, 0x1EF8, 'simple'),
        (0x1F08, 0x1F0F, 'simple'), (0x1F18, 0x1F1D, 'simple'), (0x1F28, 0x1F2F, 'simple'),
        (0x1F38, 0x1F3F, 'simple'), (0x1F48, 0x1F4D, 'simple'), (0x1F68, 0x1F6F, 'simple'),
        (0x1F59, 0x1F5F, 'simple'), (0x1FB8, 0x1FBE, 'simple'), (0x1FD8, 0x1FDB, 'simple'),
        (0x1FE8, 0x1FEC, 'simple'), (0x1FF8, 0x1FFB, 'simple'), (0x2126, 0x212B, 'simple'),
        (0x1FC8, 0x1FCB, 'simple'), (0x2160, 0x216F, 'simple'), (0x24B6, 0x24CF, 'simple'),
        (0xFF21, 0xFF3A, 'simple'),
        (0x1E96, 0x1E9A, 'full'), (0x1F50, 0x1F56, 'full'), (0x1F80, 0x1FAF, 'full'),
        (0x1FB2, 0x1FFC, 'full'), (0xFB00, 0xFB17, 'full')],
    4: [(0x10400, 0x10425, 'simple')],
}

ISO_PARTS = [5, 6, 7, 8, 9]
ISO_DENSE = {5, 9}  # one record per byte; the others list their defined bytes only


def read_casefolding(path):
    table = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            code, status, mapping = [p.strip() for p in line.split(';')[:3]]
            table[(int(code, 16), status)] = [int(c, 16) for c in mapping.split()]
    return table


def folding(cf, cp, kind):
    if kind == 'simple':
        if cp == 0x130:
            return cf.get((cp, 'T'))
        return cf.get((cp, 'C'))
    return cf.get((cp, 'C')) or cf.get((cp, 'F'))


def fold(cf, cp, length):
    for first, last, kind in FOLD_RANGES[length]:
        if first <= cp <= last:
            return folding(cf, cp, kind)
    return None


def utf8_length(cp):
    return 1 if cp < 0x80 else 2 if cp < 0x800 else 3 if cp < 0x10000 else 4


def is_capital(cf, cp):
    """A letter counts as a capital when it has a simple folding among the ranges folded."""
    length = utf8_length(cp)
    mapping = fold(cf, cp, length)
    return mapping is not None and (cp == 0x130 or mapping == cf.get((cp, 'C')))


def capital_ranges(cf):
    """Runs of the capitals: every code point (kind 0), or every other one beginning on an even
    (kind 1) or odd (kind 2) code point."""
    caps = sorted({cp for ranges in FOLD_RANGES.values() for first, last, _ in ranges
                   for cp in range(first, last + 1) if is_capital(cf, cp)})
    is_cap = set(caps)
    rows, i = [], 0
    while i < len(caps):
        first = caps[i]
        if first + 1 in is_cap:
            last = first
            while last + 1 in is_cap:
                last += 1
            rows.append((first, last, 0))
        elif first + 2 in is_cap and first + 3 not in is_cap:
            last = first
            while last + 2 in is_cap and last + 1 not in is_cap and last + 3 not in is_cap:
                last += 2
            rows.append((first, last, 1 if first % 2 == 0 else 2))
        else:
            last = first
            rows.append((first, first, 0))
        while i < len(caps) and caps[i] <= last:
            i += 1
    return rows


def gen_case(cf, source_name):
    out = [HEADER.format(source=source_name), '#include "case_fold_tables.h"', '',
           'namespace ketl', '{']
    singles, triples, ranges = [], [], {}
    for length, searched in FOLD_RANGES.items():
        rows = []
        for first, last, kind in searched:
            maps = [folding(cf, cp, kind) for cp in range(first, last + 1)]
            deltas = {m[0] - cp for cp, m in zip(range(first, last + 1), maps)
                      if m and len(m) == 1}
            if kind == 'simple' and all(m and len(m) == 1 for m in maps) and len(deltas) == 1:
                rows.append((first, last, deltas.pop(), 0, 'FOLD_DELTA'))
            elif kind == 'simple':
                rows.append((first, last, 0, len(singles), 'FOLD_SINGLE'))
                singles.extend(m[0] if m else 0 for m in maps)
            else:
                rows.append((first, last, 0, len(triples), 'FOLD_TRIPLE'))
                for m in maps:
                    m = m or []
                    triples.append((m + [0, 0, 0])[:3])
        ranges[length] = rows
    out.append('const uint16_t kFoldSingles[%d] = {' % len(singles))
    for i in range(0, len(singles), 10):
        out.append('    ' + ' '.join('0x%04X,' % v for v in singles[i:i + 10]))
    out.append('};')
    out.append('')
    out.append('const uint16_t kFoldTriples[%d][3] = {' % len(triples))
    for t in triples:
        out.append('    {0x%04X, 0x%04X, 0x%04X},' % tuple(t))
    out.append('};')
    for length, rows in ranges.items():
        out.append('')
        out.append('const FoldRange kFoldRanges%d[%d] = {' % (length, len(rows)))
        for first, last, delta, offset, form in rows:
            out.append('    {0x%05X, 0x%05X, %d, %d, %s},' % (first, last, delta, offset, form))
        out.append('};')
    out.append('')
    out.append('const FoldRangeList kFoldRangeLists[5] = {')
    out.append('    {nullptr, 0},')
    for length in range(1, 5):
        out.append('    {kFoldRanges%d, %d},' % (length, len(ranges[length])))
    out.append('};')
    out.append('} // namespace ketl')
    out.append('')
    caps = capital_ranges(cf)
    out.append('extern "C" {')
    out.append('const KETL_CAPITAL_RANGE ketl_charset_utf8_capital_range[%d] = {' % len(caps))
    for first, last, kind in caps:
        out.append('    {0x%05X, 0x%05X, %d},' % (first, last, kind))
    out.append('};')
    out.append('}')
    return '\n'.join(out) + '\n', len(caps)


class Iconv:
    """The system's iconv from one part of ISO-8859, called in-process: no program a byte."""

    libc = ctypes.CDLL(None, use_errno=True)
    libc.iconv_open.restype = ctypes.c_void_p
    libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    libc.iconv.restype = ctypes.c_size_t
    libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
    libc.iconv_close.argtypes = [ctypes.c_void_p]
    FAILED = ctypes.c_size_t(-1).value

    def __init__(self, part):
        self.cd = self.libc.iconv_open(b'UTF-32BE', b'ISO-8859-%d' % part)
        if self.cd is None or self.cd == ctypes.c_void_p(-1).value:
            raise OSError(ctypes.get_errno(), 'iconv_open ISO-8859-%d' % part)

    def close(self):
        self.libc.iconv_close(self.cd)

    def byte(self, byte):
        """The code point of one byte; None where the part has none."""
        self.libc.iconv(self.cd, None, None, None, None)  # a fresh start for every byte
        src = ctypes.create_string_buffer(bytes([byte]), 1)
        dst = ctypes.create_string_buffer(8)
        src_p = ctypes.c_char_p(ctypes.addressof(src))
        dst_p = ctypes.c_char_p(ctypes.addressof(dst))
        src_left, dst_left = ctypes.c_size_t(1), ctypes.c_size_t(len(dst))
        # As the iconv program judges a one-byte input: the byte converted whole, the end of
        # the input accepted, one code point out.
        if self.libc.iconv(self.cd, ctypes.byref(src_p), ctypes.byref(src_left),
                           ctypes.byref(dst_p), ctypes.byref(dst_left)) == self.FAILED \
                or src_left.value != 0:
            return None
        if self.libc.iconv(self.cd, None, None, ctypes.byref(dst_p),
                           ctypes.byref(dst_left)) == self.FAILED:
            return None
        out = dst.raw[:len(dst) - dst_left.value]
        return int.from_bytes(out, 'big') if len(out) == 4 else None


def gen_iso():
    out = [HEADER.format(source="the system's iconv"), '#include "ketl/ketl_iso8859.h"', '',
           'extern "C" {']
    for part in ISO_PARTS:
        records = []
        iconv = Iconv(part)
        for byte in range(256):
            cp = iconv.byte(byte)
            if cp is None and part in ISO_DENSE:
                cp = 0xFFFF
            if cp is not None:
                records.append((byte, cp))
        iconv.close()
        out.append('const KETL_ISO8859_RECORD iso8859%d_conv_array[%d] = {' % (part, len(records)))
        for i in range(0, len(records), 6):
            out.append('    ' + ' '.join('{0x%02X, 0x%04X},' % r for r in records[i:i + 6]))
        out.append('};')
        out.append('')
    out[-1] = '}'
    return '\n'.join(out) + '\n'


HEADER = '''// Generated by tools/gen_tables.py from {source}: do not edit.
// clang-format off'''


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--check', action='store_true')
    ap.add_argument('--casefolding', default=DEFAULT_CASEFOLDING)
    ap.add_argument('--out', default=DEFAULT_OUT)
    args = ap.parse_args()
    case_text, caps = gen_case(read_casefolding(args.casefolding), 'CaseFolding.txt')
    files = {'case_fold_tables.cpp': case_text, 'iso8859_tables.cpp': gen_iso()}
    stale = []
    for name, text in files.items():
        path = os.path.join(args.out, name)
        if args.check:
            try:
                with open(path, encoding='utf-8') as f:
                    if f.read() != text:
                        stale.append(name)
            except FileNotFoundError:
                stale.append(name)
        else:
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
    if stale:
        print('out of date with their source: ' + ', '.join(stale), file=sys.stderr)
        return 1
    if not args.check:
        print('%d capital ranges' % caps)
    return 0


if __name__ == '__main__':
    sys.exit(main())
