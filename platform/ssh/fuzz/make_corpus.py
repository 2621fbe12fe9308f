#!/usr/bin/env python3
"""Writes the seed corpora of the transport crypto fuzz targets (fuzz/corpus/<name>/).
The first input byte of each target picks a configuration; see the targets' comments."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    d = os.path.join(HERE, 'corpus', target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)


def string(b):
    return struct.pack('>I', len(b)) + b


def mpint(n):
    if n == 0:
        return string(b'')
    b = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    if b[0] & 0x80:
        b = b'\0' + b
    return string(b)


def clear_packet(payload, block=8):
    pad = block - (5 + len(payload)) % block
    if pad < 4:
        pad += block
    return struct.pack('>IB', 1 + len(payload) + pad, pad) + payload + bytes(range(pad))


# packet_opener: byte 0 = protection (0 clear, 1 clear + zlib, ...), byte 1 = read size.
msgs = [b'\x14' + bytes(16) + b'\0' * 40, b'\x15', b'\x05' + string(b'ssh-userauth'), b'']
write('packet_opener', 'clear', b'\0\0' + b''.join(clear_packet(m) for m in msgs))
write('packet_opener', 'clear_split', b'\0\x07' + b''.join(clear_packet(m) for m in msgs))
z = zlib.compressobj()
packed = [z.compress(m) + z.flush(zlib.Z_PARTIAL_FLUSH) for m in msgs]
write('packet_opener', 'zlib', b'\1\0' + b''.join(clear_packet(p) for p in packed))
write('packet_opener', 'ctr_head', b'\2\0' + bytes(64))
write('packet_opener', 'gcm_len', b'\5\0' + struct.pack('>I', 16) + bytes(36))

# kex_reply: byte 0 = method, the index among the runnable non-group-exchange names in
# registry order (0 ML-KEM hybrid, 1-2 Curve25519, 3-9 DH groups, 10-12 ECDH); >= 0xF0
# the group exchange.
host_key = string(b'ssh-ed25519') + string(bytes(32))
sig = string(b'ssh-ed25519') + string(bytes(64))
def reply(msg, value):
    return bytes([msg]) + string(host_key) + value + string(sig)
p2048 = (1 << 2047) + 0x1234567 * 2 + 1
write('kex_reply', 'curve25519', b'\1' + reply(31, string(bytes(range(32)))))
write('kex_reply', 'hybrid', b'\x00' + reply(31, string(bytes(1120))))
for i in range(3, 10):
    write('kex_reply', 'method%d_mpint' % i, bytes([i]) + reply(31, mpint(0x1F2E3D4C5B6A798897A6B5C4D3E2F1 << 100)))
write('kex_reply', 'ecdh_point', b'\x0a' + reply(31, string(b'\x04' + bytes(range(64)))))
write('kex_reply', 'gex_group', b'\xf0' + b'\x1f' + mpint(p2048) + mpint(2))
write('kex_reply', 'gex_group_sha1', b'\xf1' + b'\x1f' + mpint(p2048) + mpint(5))

# decompress: payloads of one stream separated by FF FE.
z = zlib.compressobj()
parts = [z.compress(b'hello ' * i) + z.flush(zlib.Z_PARTIAL_FLUSH) for i in range(1, 5)]
write('decompress', 'stream', b'\xff\xfe'.join(parts))
z = zlib.compressobj()
write('decompress', 'zeros', z.compress(bytes(70000)) + z.flush(zlib.Z_PARTIAL_FLUSH))
