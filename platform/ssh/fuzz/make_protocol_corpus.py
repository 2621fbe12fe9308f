#!/usr/bin/env python3
"""Writes the seed corpora of the protocol fuzz targets (ident, kexinit, connection,
userauth, transport, session_engine) into corpus/<name>/. Run from this directory."""
import os
import struct


def u32(n):
    return struct.pack(">I", n)


def s(b):
    if isinstance(b, str):
        b = b.encode()
    return u32(len(b)) + b


def namelist(names):
    return s(",".join(names))


def kexinit(kex, hostkey=("ssh-ed25519",), cipher=("aes128-ctr",), mac=("hmac-sha2-256",), strict=True):
    kex = list(kex) + (["kex-strict-s-v00@openssh.com"] if strict else [])
    body = bytes([20]) + bytes(range(16)) + namelist(kex) + namelist(hostkey)
    body += namelist(cipher) * 2 + namelist(mac) * 2 + namelist(["none"]) * 2 + namelist([]) * 2
    return body + b"\x00" + u32(0)


def packet(payload):
    pad = 8 - (len(payload) + 5) % 8
    if pad < 4:
        pad += 8
    return u32(len(payload) + 1 + pad) + bytes([pad]) + payload + b"\x00" * pad


def write(name, seeds):
    d = os.path.join("corpus", name)
    os.makedirs(d, exist_ok=True)
    for i, data in enumerate(seeds):
        with open(os.path.join(d, "seed%02d" % i), "wb") as f:
            f.write(data)


write("ident", [
    b"\x05SSH-2.0-OpenSSH_9.2\r\n",
    b"\x01banner\r\nSSH-2.0-x\n\x00\x00\x01\x0c",
    b"\x40" + b"junk\n" * 21 + b"SSH-2.0-y\r\n",
    b"\x07SSH-1.99-old\r\n",
])
write("kexinit", [
    kexinit(["curve25519-sha256"]),
    kexinit(["diffie-hellman-group-exchange-sha256", "ecdh-sha2-nistp256"], ("rsa-sha2-512", "ssh-rsa"),
            ("chacha20-poly1305@openssh.com",), ("hmac-sha2-512-etm@openssh.com",), strict=False),
])
write("connection", [
    bytes([90]) + s("forwarded-tcpip") + u32(1) + u32(2097152) + u32(32768) + s("127.0.0.1") + u32(8022) + s("1.2.3.4") + u32(5),
    bytes([90]) + s("x11") + u32(1) + u32(1000) + u32(1000) + s("127.0.0.1") + u32(6010),
    bytes([91]) + u32(0) + u32(7) + u32(2097152) + u32(32768),
    bytes([92]) + u32(0) + u32(2) + s("connect failed") + s(""),
    bytes([94]) + u32(0) + s("hello"),
    bytes([95]) + u32(0) + u32(1) + s("oops"),
    bytes([98]) + u32(0) + s("exit-status") + b"\x00" + u32(3),
    bytes([98]) + u32(0) + s("exit-signal") + b"\x00" + s("TERM") + b"\x01" + s("msg") + s(""),
    bytes([80]) + s("hostkeys-00@openssh.com") + b"\x00" + s("blob"),
    bytes([81]) + u32(40000),
])
write("userauth", [
    bytes([51]) + s("publickey,password,keyboard-interactive") + b"\x00",
    bytes([53]) + s("Welcome\n") + s("en"),
    bytes([60]) + s("") + s("") + s("") + u32(1) + s("Password: ") + b"\x00",
])
write("ext_info", [
    bytes([7]) + u32(2) + s("server-sig-algs") + s("ssh-ed25519,rsa-sha2-512,rsa-sha2-256") + s("ping@openssh.com") + s("0"),
    bytes([7]) + u32(1) + s("publickey-hostbound@openssh.com") + s("0"),
])
write("transport", [
    packet(kexinit(["curve25519-sha256"])),
    packet(kexinit(["curve25519-sha256"])) + packet(bytes([31]) + s(b"\x00" * 51) + s(b"\x01" * 32) + s(b"\x00" * 83)),
    packet(kexinit(["diffie-hellman-group-exchange-sha256"], strict=False)) + packet(bytes([2]) + s("x")),
    packet(bytes([1]) + u32(11) + s("bye") + s("")),
])


# fuzz_session_engine's records: a server message is its control byte (0 to 0x5f), a
# length byte and the payload; the holders' commands and the clock are one byte each.
def server(payload):
    return b"\x00" + bytes([len(payload)]) + payload


OPEN, TAKE, SEND, FORWARD, SIG_ALGS, SECOND = b"\x70", b"\x60", b"\x90", b"\xd0", b"\xc8", b"\xe4"
write("session_engine", [
    OPEN + server(bytes([91]) + u32(0) + u32(7) + u32(2097152) + u32(32768)) + server(bytes([94]) + u32(0) + s("hi"))
    + server(bytes([94]) + u32(0) + s("there")) + server(bytes([94]) + u32(0) + s("!")) + TAKE + SEND + b"\xa8"
    + server(bytes([96]) + u32(0)) + server(bytes([97]) + u32(0)),
    FORWARD + server(bytes([81])) + FORWARD + server(bytes([3]) + u32(9)) + server(bytes([82])),
    SIG_ALGS + SECOND + SIG_ALGS + server(bytes([7]) + u32(1) + s("server-sig-algs") + s("ssh-ed25519")) + SIG_ALGS,
    server(bytes([80]) + s("keepalive@openssh.com") + b"\x01") + server(bytes([150, 1])) + server(bytes([60]))
    + server(bytes([1]) + u32(11) + s("bye") + s("")),
    SECOND * 12,
])
