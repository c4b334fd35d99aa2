#!/usr/bin/env python3
"""A short, slow, textbook AES-CBC used only to check the engine's AES.

Written straight from FIPS 197 (state as a 4x4 byte matrix, S-box from field inverses
found by search, key expansion with round constants as successive powers of x), so it
shares nothing with the engine's table-driven code. The key expansion takes any key of
at least 4 bytes: len(key) // 4 words, that number plus 6 rounds.

    aes_reference.py KEYHEX IVHEX [--nopad] [--decrypt] < in > out
    aes_reference.py --vectors    the odd-key table recorded in engine/crypto/aes_test.cpp
"""
import sys


def gmul(a, b):
    r = 0
    while b:
        if b & 1:
            r ^= a
        a = ((a << 1) ^ 0x11B) if a & 0x80 else a << 1
        b >>= 1
    return r


def _sbox():
    box = []
    for x in range(256):
        inv = 0 if x == 0 else next(y for y in range(1, 256) if gmul(x, y) == 1)
        s = 0x63
        for i in range(5):
            s ^= ((inv << i) | (inv >> (8 - i))) & 0xFF
        box.append(s)
    return box


SBOX = _sbox()
INV_SBOX = [SBOX.index(i) for i in range(256)]


def expand_key(key):
    nk = len(key) // 4
    if nk == 0:
        raise ValueError("key shorter than 4 bytes")
    rounds = nk + 6
    words = [list(key[4 * i:4 * i + 4]) for i in range(nk)]
    rcon = 1
    for i in range(nk, 4 * (rounds + 1)):
        temp = list(words[i - 1])
        if i % nk == 0:
            temp = temp[1:] + temp[:1]
            temp = [SBOX[b] for b in temp]
            temp[0] ^= rcon
            rcon = gmul(rcon, 2)
        elif nk > 6 and i % nk == 4:
            temp = [SBOX[b] for b in temp]
        words.append([a ^ b for a, b in zip(words[i - nk], temp)])
    # Round key r as a state: column c is word 4r + c.
    return [[words[4 * r + c] for c in range(4)] for r in range(rounds + 1)]


def to_state(block):
    return [list(block[4 * c:4 * c + 4]) for c in range(4)]  # state[c][r]


def from_state(state):
    return bytes(b for col in state for b in col)


def add_round_key(state, rk):
    return [[state[c][r] ^ rk[c][r] for r in range(4)] for c in range(4)]


def shift_rows(state, sign):
    return [[state[(c + sign * r) % 4][r] for r in range(4)] for c in range(4)]


def mix_columns(state, m):
    return [[gmul(m[r][0], col[0]) ^ gmul(m[r][1], col[1]) ^ gmul(m[r][2], col[2]) ^ gmul(m[r][3], col[3])
             for r in range(4)] for col in state]


MIX = [[2, 3, 1, 1], [1, 2, 3, 1], [1, 1, 2, 3], [3, 1, 1, 2]]
INV_MIX = [[14, 11, 13, 9], [9, 14, 11, 13], [13, 9, 14, 11], [11, 13, 9, 14]]


def encrypt_block(schedule, block):
    s = add_round_key(to_state(block), schedule[0])
    for r in range(1, len(schedule)):
        s = [[SBOX[b] for b in col] for col in s]
        s = shift_rows(s, 1)
        if r != len(schedule) - 1:
            s = mix_columns(s, MIX)
        s = add_round_key(s, schedule[r])
    return from_state(s)


def decrypt_block(schedule, block):
    s = to_state(block)
    for r in range(len(schedule) - 1, 0, -1):
        s = add_round_key(s, schedule[r])
        if r != len(schedule) - 1:
            s = mix_columns(s, INV_MIX)
        s = shift_rows(s, -1)
        s = [[INV_SBOX[b] for b in col] for col in s]
    return from_state(add_round_key(s, schedule[0]))


def cbc_encrypt(key, iv, data, pad=True):
    schedule = expand_key(key)
    if pad:
        n = 16 - len(data) % 16
        data = data + bytes([n]) * n
    else:
        data = data[:len(data) // 16 * 16]
    out, prev = bytearray(), iv
    for i in range(0, len(data), 16):
        prev = encrypt_block(schedule, bytes(a ^ b for a, b in zip(data[i:i + 16], prev)))
        out += prev
    return bytes(out)


def cbc_decrypt(key, iv, data, unpad=True):
    if len(data) < 16 or len(data) % 16:
        return b""
    schedule = expand_key(key)
    out, prev = bytearray(), iv
    for i in range(0, len(data), 16):
        block = data[i:i + 16]
        out += bytes(a ^ b for a, b in zip(decrypt_block(schedule, block), prev))
        prev = block
    v = out[-1]
    if unpad and 1 <= v <= 16 and out[-v:] == bytes([v]) * v:
        del out[-v:]
    return bytes(out)


# The recorded table: key length, then the padded CBC encryption of VECTOR_TEXT.
VECTOR_LENGTHS = list(range(4, 16)) + [20, 36, 64]
VECTOR_IV = bytes(range(0xA0, 0xB0))
VECTOR_TEXT = b"Odd-length AES keys: one schedule rule."


def vector_key(n):
    return bytes((i * 37 + n) & 0xFF for i in range(n))


def print_vectors():
    for n in VECTOR_LENGTHS:
        print('    {%d, "%s"},' % (n, cbc_encrypt(vector_key(n), VECTOR_IV, VECTOR_TEXT).hex()))


def main(argv):
    if argv == ["--vectors"]:
        print_vectors()
        return
    flags = {a for a in argv if a.startswith("--")}
    pos = [a for a in argv if not a.startswith("--")]
    key, iv = bytes.fromhex(pos[0]), bytes.fromhex(pos[1])
    data = sys.stdin.buffer.read()
    if "--decrypt" in flags:
        out = cbc_decrypt(key, iv, data, "--nopad" not in flags)
    else:
        out = cbc_encrypt(key, iv, data, "--nopad" not in flags)
    sys.stdout.buffer.write(out)


if __name__ == "__main__":
    main(sys.argv[1:])
