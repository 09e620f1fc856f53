#!/usr/bin/env python3
"""Generates ketl's collation tables (collation_tables.cpp) once; the output is committed.

Weights are those of the default collation table, version 3.1.1. Its subset shipped with
Perl's Unicode::Collate (keys.txt) gives every weight it holds. A code point of the tables'
ranges that the subset lacks takes its elements from the later full table (allkeys.txt): each
of its weights is translated to 3.1.1 through the characters both tables hold, and a weight
that no shared character carries gets the next free value after its translated lower
neighbour (packed, as the narrow Arabic entries need), so the later table's order holds and no
subset weight moves. The fixed index tables limit what an entry can
say: a weight they do not list is written as the nearest one they do (counted in the summary).

  gen_collation.py [--check] [--keys FILE] [--allkeys FILE] [--out DIR]
"""
import argparse
import bisect
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUT = os.path.join(HERE, '..', 'src')
DEFAULT_KEYS = '/usr/share/perl/5.36.0/Unicode/Collate/keys.txt'
DEFAULT_ALLKEYS = '/usr/share/perl/5.36.0/Unicode/Collate/allkeys.txt'
OUT_NAME = 'collation_tables.cpp'

T00 = [0x0000, 0xFB40, 0xFB41, 0xFB80, 0xFB84, 0xFB85, 0x0A0C, 0x0ADE, 0x0A15, 0x0A49, 0x0B4B,
       0x0BA7, 0x0BD7, 0x0C9B, 0x0C9D, 0x0CA8, 0x0A0E, 0x0255]
T01 = [0x0000, 0x0020, 0x00A7, 0x00A8, 0x00A9, 0x00AA]
T02 = [0x0000, 0x0002, 0x0004, 0x0008, 0x000A, 0x0014, 0x0019, 0x001B, 0x001E]
T10 = [0x0000, 0x025F, 0x0215, 0x0A45, 0x0AE7, 0x0B33, 0x0B47, 0x0BA7, 0x0BAF, 0x0C13, 0x0C23,
       0x0C27, 0x0C91, 0x02A5, 0x0255]
T11 = [0x0000, 0x0020, 0x0032, 0x0035, 0x0037, 0x003C, 0x0041, 0x0047, 0x004D, 0x004E, 0x0052,
       0x0055, 0x0058, 0x005A, 0x0062, 0x0064, 0x006C, 0x0080, 0x0153, 0x0154, 0x0043]
T12 = [0x0000, 0x0002, 0x0004, 0x000A, 0x001E]
T20 = [0x0000, 0x0A0D, 0x0A0F, 0x0A65, 0x0BA7, 0x0C9B, 0x0255]
T21 = [0x0000, 0x0153, 0x0154, 0x0020, 0x0032, 0x0035, 0x0041, 0x005A]
T22 = [0x0000, 0x001F, 0x0002]
INDEX_TABLES = [('0_0', T00), ('0_1', T01), ('0_2', T02), ('1_0', T10), ('1_1', T11),
                ('1_2', T12), ('2_0', T20), ('2_1', T21), ('2_2', T22)]

# 3.1.1 primaries that the subset lacks but the index tables carry, as the expansions of
# iota and upsilon with dialytika and tonos and of the kai symbol (kappa, alpha, iota) show.
INDEX_ANCHORS = {0x03B1: 0x0C91, 0x03B9: 0x0C9B, 0x03BA: 0x0C9D, 0x03C5: 0x0CA8}

THREE_CHAR = ([0x00BC, 0x00BD, 0x00BE, 0x00DF, 0x0152, 0x0153, 0x01C4, 0x01C5, 0x01C6]
              + list(range(0x01D5, 0x01DD)) + list(range(0x01DE, 0x01E2))
              + [0x01EC, 0x01ED, 0x01FA, 0x01FB] + list(range(0x022A, 0x022E))
              + [0x0230, 0x0231, 0x0390, 0x03B0, 0x03D7, 0x2026])

RANGES = {
    'LatinTab1': (0x0000, 0x0233, 'A'), 'LatinTab2': (0x0250, 0x02AD, 'A'),
    'GeneralPunctuationTab': (0x2013, 0x2024, 'A'), 'GreekTab': (0x0374, 0x03F5, 'A'),
    'CyrillicTab': (0x0400, 0x04F9, 'B'), 'CJKTab1': (0x2E80, 0x2EF3, 'C'),
    'CJKTab2': (0xF900, 0xFA2D, 'C'), 'CJKTab3': (0x2F800, 0x2FA1D, 'C'),
    'CharJapTab1': (0x3000, 0x30FE, 'D'), 'CharJapTab2': (0xFF01, 0xFF9F, 'D'),
    'ArabTab1': (0x0621, 0x064A, 'Arab'), 'ArabTab2': (0xFE8D, 0xFEF4, 'ArabForms'),
    'ArabTab3': (0x067E, 0x06CC, 'ArabPrimary'), 'HebrewTab': (0x05D0, 0x05EA, 'Hebrew'),
}
ORDER = ['LatinTab1', 'LatinTab2', 'GeneralPunctuationTab', 'GreekTab', 'CyrillicTab',
         'CJKTab1', 'CJKTab2', 'CJKTab3', 'CharJapTab1', 'CharJapTab2', 'ArabTab1', 'ArabTab2',
         'ArabTab3', 'HebrewTab']

KANA_LEVEL2 = [(0, 0, 0), (0, 0x013D, 2), (0, 0x013E, 2), (0x1942, 0x20, 4), (0, 0x016F, 2),
               (0, 0, 0), (0xD341, 0, 0), (0xD344, 0, 0), (0xD345, 0, 0)]

ELEMENT = re.compile(r'\[[.*]([0-9A-F]{4})\.([0-9A-F]{4})\.([0-9A-F]{4})(?:\.[0-9A-F]+)?\]')


def read_keys(path):
    """Single code points to their list of (primary, secondary, tertiary)."""
    table = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            if ';' not in line or line.startswith(('#', '@')):
                continue
            head, rest = line.split(';', 1)
            cps = head.split()
            if len(cps) != 1:
                continue
            table[int(cps[0], 16)] = [tuple(int(v, 16) for v in m)
                                      for m in ELEMENT.findall(rest.split('#', 1)[0])]
    return table


class Translation:
    """One level's weights of the later table to 3.1.1: the values that shared characters
    agree on, and for the others a value between the translated neighbours."""

    def __init__(self, pairs, needed):
        votes = {}
        for new, old in pairs:
            votes.setdefault(new, {}).setdefault(old, 0)
            votes[new][old] += 1
        self.known = {new: max(olds, key=lambda o: (olds[o], -o)) for new, olds in votes.items()}
        self.known[0] = 0
        keys = sorted(self.known)
        self.values = {}
        gaps = {}
        for new in sorted(set(needed) - set(self.known)):
            at = bisect.bisect_left(keys, new)
            gaps.setdefault(at, []).append(new)
        self.squeezed = 0
        for at, news in gaps.items():
            low = self.known[keys[at - 1]] if at > 0 else 0
            high = self.known[keys[at]] if at < len(keys) else 0xFFFF
            room = high - low - 1
            if room < len(news):
                self.squeezed += len(news) - max(room, 0)
            for i, new in enumerate(news):
                if room >= len(news):
                    self.values[new] = low + 1 + i
                else:
                    step = (i + 1) * (high - low) // (len(news) + 1)
                    self.values[new] = min(max(low + step, low + 1 if room > 0 else low), high)
        self.values.update(self.known)

    def __call__(self, weight):
        return self.values[weight]


def implicit_marks(elems):
    """Which elements carry an implicit primary (a lead of 0xFB40 to 0xFBFF and the element
    after it): those are computed from the code point the same way in every version."""
    marks = [False] * len(elems)
    for i, e in enumerate(elems):
        if 0xFB40 <= e[0] <= 0xFBFF and i + 1 < len(elems):
            marks[i] = marks[i + 1] = True
    return marks


def build_elements(keys, allkeys):
    wanted = set(THREE_CHAR)
    for first, last, _ in RANGES.values():
        wanted.update(range(first, last + 1))
    pairs = ([], [], [])
    for cp, old in keys.items():
        new = allkeys.get(cp)
        if new and len(new) == len(old):
            for o, n in zip(old, new):
                for level in range(3):
                    pairs[level].append((n[level], o[level]))
    for cp, primary in INDEX_ANCHORS.items():
        pairs[0].extend([(allkeys[cp][0][0], primary)] * 100)
    missing = [cp for cp in sorted(wanted) if cp not in keys and cp in allkeys]
    needed = ([], [], [])
    for cp in missing:
        for e, implicit in zip(allkeys[cp], implicit_marks(allkeys[cp])):
            for level in range(3):
                if not (implicit and level == 0):
                    needed[level].append(e[level])
    tr = [Translation(pairs[level], needed[level]) for level in range(3)]
    elements = {}
    for cp in sorted(wanted):
        if cp in keys:
            elements[cp] = keys[cp]
        elif cp in allkeys:
            elements[cp] = [tuple(e[0] if implicit and level == 0 else tr[level](e[level])
                                  for level in range(3))
                            for e, implicit in zip(allkeys[cp], implicit_marks(allkeys[cp]))]
    return elements, len(missing), sum(t.squeezed for t in tr)


class Encoder:
    def __init__(self):
        self.snapped = 0
        self.cut = 0

    def index(self, table, value, bits):
        reach = table[:1 << bits]
        if value in reach:
            return reach.index(value)
        self.snapped += 1
        return min(range(len(reach)), key=lambda i: (abs(reach[i] - value), i))

    def elements(self, elems, most):
        if len(elems) > most:
            self.cut += 1
        return (list(elems[:most]) + [(0, 0, 0)] * most)[:most]

    def format_a(self, elems):
        (p, s, t), second = self.elements(elems, 2)
        v = p | self.index(T01, s, 1) << 16 | self.index(T02, t, 3) << 17
        if len(elems) > 1:
            v |= 1 << 20 | self.index(T10, second[0], 4) << 21
            v |= self.index(T11, second[1], 5) << 25 | self.index(T12, second[2], 2) << 30
        return v

    def format_b(self, elems):
        (p, s, t), second = self.elements(elems, 2)
        v = p | self.index(T01, s, 3) << 16 | self.index(T02, t, 3) << 19
        if len(elems) > 1:
            v |= 1 << 22 | self.index(T10, second[0], 1) << 23
            v |= self.index(T11, second[1], 5) << 24 | self.index(T12, second[2], 2) << 29
        return v

    def format_c(self, elems):
        if len(elems) < 2:
            elems = list(elems) + [(0, 0, 0)]
        first, second, third = self.elements(elems, 3)
        v = (self.index(T00, first[0], 3) | self.index(T01, first[1], 1) << 3
             | self.index(T02, first[2], 2) << 4 | second[0] << 6)
        if len(elems) > 2:
            v |= 1 << 22 | self.index(T21, third[1], 2) << 23 | self.index(T22, third[2], 1) << 25
        return v

    def format_d(self, elems):
        if not elems:
            return (0, 0, 0)
        p, s, t = elems[0]
        if p == 0:
            return (s, t, 5)
        kind = 0
        if len(elems) > 1:
            rows = [i for i, row in enumerate(KANA_LEVEL2) if row == elems[1] and i != 5]
            if rows:
                kind = rows[0]
            else:
                self.snapped += 1
                kind = min(range(1, 9), key=lambda i: (
                    abs(KANA_LEVEL2[i][0] - elems[1][0]) + abs(KANA_LEVEL2[i][1] - elems[1][1]),
                    i) if i != 5 else (1 << 30, i))
        if len(elems) > 2:
            self.cut += 1
        return (p, t, kind)

    def format_e(self, elems):
        a, b, c = self.elements(elems, 3)
        return (self.index(T00, a[0], 5) | self.index(T02, a[2], 4) << 5
                | self.index(T10, b[0], 4) << 9 | self.index(T11, b[1], 5) << 13
                | self.index(T12, b[2], 3) << 18 | self.index(T20, c[0], 3) << 21
                | self.index(T21, c[1], 3) << 24 | self.index(T22, c[2], 2) << 27)


def one(enc, elems):
    if len(elems) > 1:
        enc.cut += 1
    return elems[0] if elems else (0, 0, 0)


def encode(enc, kind, elems):
    if kind == 'A':
        return enc.format_a(elems)
    if kind == 'B':
        return enc.format_b(elems)
    if kind == 'C':
        return enc.format_c(elems)
    if kind == 'D':
        return enc.format_d(elems)
    p, _, t = one(enc, elems)
    if kind == 'Arab':
        return min(p, 0xFFF) | min(t, 15) << 12
    if kind == 'ArabForms':
        return min(p, 0xFFF) | min(max(t - 17, 0), 15) << 12
    if kind == 'ArabPrimary':
        return p
    return min(p, 0x1FFF) | enc.index(T02, t, 3) << 13


def rows_of(values, per_line, fmt):
    return ['    ' + ' '.join(fmt % v for v in values[i:i + per_line])
            for i in range(0, len(values), per_line)]


def generate(keys_path, allkeys_path):
    keys = read_keys(keys_path)
    allkeys = read_keys(allkeys_path)
    elements, translated, squeezed = build_elements(keys, allkeys)
    enc = Encoder()
    out = ['// Generated by tools/gen_collation.py from keys.txt (default collation table 3.1.1)',
           '// and allkeys.txt (a later version, for order only): do not edit.',
           '// clang-format off',
           '#include "collation_tables.h"', '', 'namespace ketl', '{']
    for name, table in INDEX_TABLES:
        out.append('const uint16_t cKETLConstSorting_%s[%d] = {' % (name, len(table)))
        out += rows_of(table, 10, '0x%04X,')
        out.append('};')
    for name in ORDER:
        first, last, kind = RANGES[name]
        entries = [encode(enc, kind, elements.get(cp, [(0, 0, 0)]))
                   for cp in range(first, last + 1)]
        if kind == 'D':
            out.append('const KanaEntry cKETLSorting%s[%d] = {' % (name, len(entries)))
            out += rows_of(entries, 4, '{0x%04X, 0x%02X, %d},')
        elif kind in ('A', 'B', 'C'):
            out.append('const uint32_t cKETLSorting%s[%d] = {' % (name, len(entries)))
            out += rows_of(entries, 6, '0x%08X,')
        else:
            out.append('const uint16_t cKETLSorting%s[%d] = {' % (name, len(entries)))
            out += rows_of(entries, 10, '0x%04X,')
        out.append('};')
    three = [(cp, enc.format_e(elements[cp])) for cp in THREE_CHAR]
    out.append('const ExpansionEntry cKETLSorting3CharTab[%d] = {' % len(three))
    out += rows_of(three, 4, '{0x%04X, 0x%08X},')
    out.append('};')
    out.append('const uint16_t cKETLSortingCharJapTab1Level2[%d][3] = {' % len(KANA_LEVEL2))
    out += rows_of(KANA_LEVEL2, 3, '{0x%04X, 0x%04X, %d},')
    out.append('};')
    out.append('} // namespace ketl')
    summary = ('%d code points translated from the later table, %d weights squeezed into a '
               'full gap, %d weights written as the nearest listed one, %d elements cut'
               % (translated, squeezed, enc.snapped, enc.cut))
    return '\n'.join(out) + '\n', summary


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--check', action='store_true')
    ap.add_argument('--keys', default=DEFAULT_KEYS)
    ap.add_argument('--allkeys', default=DEFAULT_ALLKEYS)
    ap.add_argument('--out', default=DEFAULT_OUT)
    args = ap.parse_args()
    path = os.path.join(args.out, OUT_NAME)
    if args.check and not (os.path.exists(args.keys) and os.path.exists(args.allkeys)):
        print('collation sources not installed (perl-modules): not checked')
        return 0
    text, summary = generate(args.keys, args.allkeys)
    if args.check:
        try:
            with open(path, encoding='utf-8') as f:
                if f.read() == text:
                    return 0
        except FileNotFoundError:
            pass
        print('out of date with its source: ' + OUT_NAME, file=sys.stderr)
        return 1
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)
    print(summary)
    return 0


if __name__ == '__main__':
    sys.exit(main())
