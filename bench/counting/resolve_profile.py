#!/usr/bin/env python3
"""Names the block addresses of an instruction-counter profile that fall outside the program:
each address is looked up in the memory map the program wrote at exit (INSTRUCTION_COUNT_MAPS)
and in the symbols of the library mapped there; the counts are summed per function.
    resolve_profile.py <profile> <maps> [nm]"""
import bisect
import collections
import subprocess
import sys


def mappings(path):
    for line in open(path):
        fields = line.split()
        if len(fields) >= 6 and 'x' in fields[1]:
            start, end = (int(v, 16) for v in fields[0].split('-'))
            yield start, end, int(fields[2], 16), fields[5]


def symbols(nm, library, cache={}):
    if library not in cache:
        found = {}
        for args in (['-D', '--defined-only'], ['--defined-only']):
            out = subprocess.run([nm] + args + [library], capture_output=True, text=True).stdout
            for line in out.splitlines():
                fields = line.split()
                if len(fields) == 3 and fields[1] in 'tTwWiI':
                    found.setdefault(int(fields[0], 16) & ~1, fields[2])
        addresses = sorted(found)
        cache[library] = (addresses, [found[a] for a in addresses])
    return cache[library]


def main():
    profile, maps = sys.argv[1], sys.argv[2]
    nm = sys.argv[3] if len(sys.argv) > 3 else 'arm-linux-gnueabi-nm'
    regions = list(mappings(maps))
    totals = collections.Counter()
    for line in open(profile):
        count, _, name = line.split(None, 2)
        name = name.strip()
        if name.startswith('0x'):
            address = int(name, 16)
            for start, end, offset, library in regions:
                if start <= address < end:
                    addresses, names = symbols(nm, library)
                    i = bisect.bisect_right(addresses, address - start + offset) - 1
                    short = library.rsplit('/', 1)[-1]
                    name = f'{names[i]} ({short})' if i >= 0 else f'? ({short})'
                    break
        totals[name] += int(count)
    whole = sum(totals.values()) or 1
    for name, count in totals.most_common():
        print(f'{count:12d} {100.0 * count / whole:6.2f}%  {name}')


main()
