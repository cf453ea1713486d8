#!/usr/bin/env python3
"""An independent reader and version 1 and 2 writer of the password
container, built on argon2-cffi (Argon2id) and cryptography (AES-GCM).

  pvaes_reference.py decrypt CONTAINER PASSWORD OUT [KEY-HEX]
  pvaes_reference.py write-v1 INPUT PASSWORD OUT CHUNK-SIZE
  pvaes_reference.py write-v2 INPUT PASSWORD OUT CHUNK-SIZE
"""
import os
import struct
import sys

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def chunk_nonce(base, index):
    mixed = bytes(a ^ b for a, b in zip(base[4:], struct.pack("<Q", index)))
    return base[:4] + mixed


def chunk_aad(index, length):
    return b"PVAE" + struct.pack("<QI", index, length)


# Version 3 binds the whole header and marks the chunk that ends the plaintext.
def bound_chunk_aad(header, index, length, final):
    return header + struct.pack("<QIB", index, length, 1 if final else 0)


def decrypt(path, password, out, key_hex=None):
    data = open(path, "rb").read()
    assert data[:4] == b"PVAE", "magic"
    version = data[4]
    _, size = struct.unpack_from("<IQ", data, 5)
    if version in (2, 3):
        memory, passes, lanes = struct.unpack_from("<III", data, 17)
        pos = 29
    elif version == 1:
        memory, passes, lanes = 19456, 2, 1
        pos = 17
    else:
        raise SystemExit("unknown version")
    salt, base = data[pos:pos + 16], data[pos + 16:pos + 28]
    pos += 28
    if key_hex:
        key = bytes.fromhex(key_hex)
    else:
        key = hash_secret_raw(password, salt, passes, memory, lanes, 32, Type.ID)
    aes = AESGCM(key)
    plain = bytearray()
    index = 0
    while len(plain) < size:
        (length,) = struct.unpack_from("<I", data, pos)
        pos += 4
        if version == 3:
            aad = bound_chunk_aad(data[:57], index, length, len(plain) + length == size)
        else:
            aad = chunk_aad(index, length)
        plain += aes.decrypt(chunk_nonce(base, index), data[pos:pos + length + 16], aad)
        pos += length + 16
        index += 1
    assert pos == len(data), "trailing bytes"
    open(out, "wb").write(plain)


def write_old(version, source, password, out, chunk_size):
    plain = open(source, "rb").read()
    salt, base = os.urandom(16), os.urandom(12)
    aes = AESGCM(hash_secret_raw(password, salt, 2, 19456, 1, 32, Type.ID))
    kdf = struct.pack("<III", 19456, 2, 1) if version == 2 else b""
    parts = [b"PVAE", bytes([version]), struct.pack("<IQ", chunk_size, len(plain)), kdf, salt, base]
    for index, start in enumerate(range(0, len(plain), chunk_size)):
        piece = plain[start:start + chunk_size]
        parts.append(struct.pack("<I", len(piece)))
        parts.append(aes.encrypt(chunk_nonce(base, index), piece, chunk_aad(index, len(piece))))
    open(out, "wb").write(b"".join(parts))


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    if command == "decrypt":
        decrypt(args[0], args[1].encode(), args[2], args[3] if len(args) > 3 else None)
    elif command in ("write-v1", "write-v2"):
        write_old(int(command[-1]), args[0], args[1].encode(), args[2], int(args[3]))
    else:
        raise SystemExit("unknown command")
