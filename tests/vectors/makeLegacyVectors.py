#!/usr/bin/env python3
"""Known-answer legacy signatures for crypto/legacySignature_test.cpp, made independently of
the C++ code: plain affine Curve25519 arithmetic and a straightforward altSha256.
Run: python3 tests/vectors/makeLegacyVectors.py"""
import hashlib

p = 2**255 - 19
A = 486662
L = 2**252 + 27742317777372353535851937790883648493


def primes(count):
    found = []
    n = 2
    while len(found) < count:
        if all(n % q for q in found if q * q <= n):
            found.append(n)
        n += 1
    return found


def iroot(n, k):
    lo, hi = 0, 1 << (n.bit_length() // k + 1)
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if mid ** k <= n:
            lo = mid
        else:
            hi = mid
    return lo


PR = primes(128)
K = [iroot(q << 96, 3) & 0xffffffff for q in PR[64:128]]
H0 = [iroot(q << 64, 2) & 0xffffffff for q in PR[8:16]]


def alt_sha256(msg):
    assert len(msg) <= 55
    block = bytearray(64)
    block[:len(msg)] = msg
    block[len(msg)] = 0x80
    block[60:64] = (len(msg) * 8).to_bytes(4, 'big')
    rotr = lambda x, n: ((x >> n) | (x << (32 - n))) & 0xffffffff
    w = [int.from_bytes(block[4 * i:4 * i + 4], 'big') for i in range(16)]
    for i in range(16, 64):
        s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3)
        s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10)
        w.append((w[i - 16] + s0 + w[i - 7] + s1) & 0xffffffff)
    a, b, c, d, e, f, g, h = H0
    for i in range(64):
        t1 = (h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i]) & 0xffffffff
        t2 = ((rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c))) & 0xffffffff
        h, g, f, e, d, c, b, a = g, f, e, (d + t1) & 0xffffffff, c, b, a, (t1 + t2) & 0xffffffff
    return b''.join(((x + y) & 0xffffffff).to_bytes(4, 'big') for x, y in zip(H0, (a, b, c, d, e, f, g, h)))


def add(P, Q):
    if P is None:
        return Q
    if Q is None:
        return P
    (x1, y1), (x2, y2) = P, Q
    if x1 == x2:
        if (y1 + y2) % p == 0:
            return None
        lam = (3 * x1 * x1 + 2 * A * x1 + 1) * pow(2 * y1, p - 2, p) % p
    else:
        lam = (y2 - y1) * pow(x2 - x1, p - 2, p) % p
    x3 = (lam * lam - A - x1 - x2) % p
    return x3, (lam * (x1 - x3) - y1) % p


def mul(k, P):
    R = None
    for bit in reversed(range(k.bit_length())):
        R = add(R, R)
        if (k >> bit) & 1:
            R = add(R, P)
    return R


def even_y_point(x):
    q = (x ** 3 + A * x * x + x) % p
    y = pow(q, (p + 3) // 8, p)
    if y * y % p != q:
        y = y * pow(2, (p - 1) // 4, p) % p
    assert y * y % p == q
    return x, (y if y % 2 == 0 else p - y)


G = even_y_point(9)


def sign(a, digest, r):
    point = mul(a, G)
    if point[1] % 2:
        a = L - a
    R = mul(r, G)
    c = alt_sha256(R[0].to_bytes(32, 'little'))[:16]
    k = bytearray(alt_sha256(digest[:20]))
    for i in range(16):
        k[8 + i] ^= c[i]
    k[31] = (k[31] & 0x7f) | 0x40
    k[0] &= 0xf8
    v = (r - int.from_bytes(k, 'little')) * pow(a, L - 2, L) % L
    return bytes(20) + c + v.to_bytes(32, 'little'), point[0].to_bytes(32, 'little')


for name, a_hex, message, sha in [
        ('test key, SHA-1 digest', 'ecf51e7190c9ee926bf15f29185c5304af9d22cabe7a04e3accd36f635bad000', b'first', 'sha1'),
        ('test key, SHA-256 digest', 'ecf51e7190c9ee926bf15f29185c5304af9d22cabe7a04e3accd36f635bad000', b'second', 'sha256'),
        ('key with odd y', None, b'third', 'sha1')]:
    if a_hex:
        a = int.from_bytes(bytes.fromhex(a_hex), 'little')
    else:  # the first small scalar whose multiple of G has an odd y
        a = next(s for s in range(2, 100) if mul(s, G)[1] % 2)
    digest = hashlib.new(sha, message).digest().ljust(32, b'\0')
    r = int.from_bytes(hashlib.sha512(message).digest(), 'little') % L
    signature, key = sign(a, digest, r)
    print('    {"%s", "%s",\n     "%s",\n     "%s"},' % (name, key.hex(), digest.hex(), signature.hex()))
