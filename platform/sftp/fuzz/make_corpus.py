#!/usr/bin/env python3
# Writes the seed corpora of the SFTP fuzz targets: one file per well-formed reply
# (sftp_reply: the payload, type byte first; sftp_framer: a chunk-size byte, then framed
# packets back to back).
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def s(b):
    if isinstance(b, str):
        b = b.encode()
    return struct.pack('>I', len(b)) + b


def attrs(flags=0xF):
    out = struct.pack('>I', flags)
    if flags & 1:
        out += struct.pack('>Q', 1234)
    if flags & 2:
        out += struct.pack('>II', 1000, 1000)
    if flags & 4:
        out += struct.pack('>I', 0o100644)
    if flags & 8:
        out += struct.pack('>II', 1700000000, 1700000001)
    return out


replies = {
    'version': bytes([2]) + struct.pack('>I', 3) + s('limits@openssh.com') + s('1') + s('fsync@openssh.com') + s('1'),
    'status': bytes([101]) + struct.pack('>II', 7, 2) + s('No such file') + s('en'),
    'status_later_code': bytes([101]) + struct.pack('>II', 7, 11) + s('File already exists') + s('en-US'),
    'status_bare': bytes([101]) + struct.pack('>II', 7, 2),
    'handle': bytes([102]) + struct.pack('>I', 3) + s('H000'),
    'data': bytes([103]) + struct.pack('>I', 4) + s(bytes(range(40))),
    'name': bytes([104]) + struct.pack('>II', 5, 2) + s('.') + s('drwxr-xr-x .') + attrs(4) + s('file') + s('-rw-r--r-- file') + attrs(),
    'attrs': bytes([105]) + struct.pack('>I', 6) + attrs(),
    'attrs_extended': bytes([105]) + struct.pack('>I', 6) + attrs(0x80000001) + struct.pack('>I', 1) + s('k') + s('v'),
    'extended_reply': bytes([201]) + struct.pack('>I', 1) + struct.pack('>QQQQ', 262144, 261120, 261120, 1024),
}

for name, payload in replies.items():
    with open(os.path.join(here, 'corpus', 'sftp_reply', name), 'wb') as f:
        f.write(payload)

stream = b''.join(struct.pack('>I', len(p)) + p for p in replies.values())
for chunk in (1, 7, 63):
    with open(os.path.join(here, 'corpus', 'sftp_framer', f'all_{chunk}'), 'wb') as f:
        f.write(bytes([chunk - 1]) + stream)
