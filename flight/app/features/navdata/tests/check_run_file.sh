#!/bin/sh
# Reads a run file with standard tools: its header with jq (keys in order, record size), its
# records with Python's struct, and the MD5 of serial + date that the uuid must be.
# Usage: check_run_file.sh <run file> <serial number>
set -eu
file=$1
serial=$2
python3 - "$file" <<'PY' | jq -c '[keys_unsorted, ([.details_headers[].size] | add), .uuid, .date]'
import sys
data = open(sys.argv[1], 'rb').read()
sys.stdout.write(data[:data.index(b'\0')].decode())
PY
python3 - "$file" "$serial" <<'PY'
import hashlib, json, struct, sys
data = open(sys.argv[1], 'rb').read()
end = data.index(b'\0')
header = json.loads(data[:end])
layout = '<Iidd' + 'bb' + 'ffffff' + 'ib' + 'ffffff' + 'i'
size = struct.calcsize(layout)
body = data[end + 1:]
records = [struct.unpack_from(layout, body, i * size) for i in range(len(body) // size)]
print(size, len(records), ' '.join('%d/%d/%d' % (r[1], r[4], r[5]) for r in records))
print(hashlib.md5((sys.argv[2] + header['date']).encode()).hexdigest().upper())
PY
