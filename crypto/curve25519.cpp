// Joint scalar multiplication on Curve25519. The Montgomery points are carried over to the
// birationally equivalent twisted Edwards curve -x^2 + y^2 = 1 + d*x^2*y^2, whose complete
// addition law needs no special cases, multiplied there by interleaved signed windows, and
// the result is mapped back to its Montgomery x-coordinate.
#include "crypto/curve25519.h"

#include <cstring>

#include "crypto/field25519.h"

namespace crypto {
namespace {

using namespace field25519;

// h = f^(2^n).
void feSqTimes(Fe& h, const Fe& f, int n) {
  feSq(h, f);
  for (int i = 1; i < n; ++i) feSq(h, h);
}

// Returns f^(2^250 - 1) and leaves f^11 in f11, the common start of inversion and square root.
void fePow2250Minus1(Fe& out, Fe& f11, const Fe& f) {
  Fe t0, t1, t2;
  feSq(t0, f);              // 2
  feSqTimes(t1, t0, 2);     // 8
  feMul(t1, f, t1);         // 9
  feMul(f11, t0, t1);       // 11
  feSq(t0, f11);            // 22
  feMul(t0, t1, t0);        // 2^5 - 1
  feSqTimes(t1, t0, 5);
  feMul(t0, t1, t0);        // 2^10 - 1
  feSqTimes(t1, t0, 10);
  feMul(t1, t1, t0);        // 2^20 - 1
  feSqTimes(t2, t1, 20);
  feMul(t1, t2, t1);        // 2^40 - 1
  feSqTimes(t1, t1, 10);
  feMul(t0, t1, t0);        // 2^50 - 1
  feSqTimes(t1, t0, 50);
  feMul(t1, t1, t0);        // 2^100 - 1
  feSqTimes(t2, t1, 100);
  feMul(t1, t2, t1);        // 2^200 - 1
  feSqTimes(t1, t1, 50);
  feMul(out, t1, t0);       // 2^250 - 1
}

// h = f^(p - 2) = 1/f; 0 stays 0.
void feInvert(Fe& h, const Fe& f) {
  Fe t, f11;
  fePow2250Minus1(t, f11, f);
  feSqTimes(t, t, 5);       // 2^255 - 32
  feMul(h, t, f11);         // 2^255 - 21
}

// h = f^((p - 5) / 8) = f^(2^252 - 3).
void fePow22523(Fe& h, const Fe& f) {
  Fe t, f11;
  fePow2250Minus1(t, f11, f);
  feSqTimes(t, t, 2);       // 2^252 - 4
  feMul(h, t, f);
}

bool feIsZero(const Fe& f) {
  uint8_t s[32];
  feToBytes(s, f);
  uint8_t any = 0;
  for (uint8_t b : s) any |= b;
  return any == 0;
}

bool feIsOdd(const Fe& f) {
  uint8_t s[32];
  feToBytes(s, f);
  return s[0] & 1;
}

bool feEqual(const Fe& f, const Fe& g) {
  Fe difference;
  feSub(difference, f, g);
  return feIsZero(difference);
}

// Field constants, little-endian.
const uint8_t kSqrtMinusOne[32] = {
    0xb0, 0xa0, 0x0e, 0x4a, 0x27, 0x1b, 0xee, 0xc4, 0x78, 0xe4, 0x2f, 0xad, 0x06, 0x18, 0x43, 0x2f,
    0xa7, 0xd7, 0xfb, 0x3d, 0x99, 0x00, 0x4d, 0x2b, 0x0b, 0xdf, 0xc1, 0x4f, 0x80, 0x24, 0x83, 0x2b};
// 2d, d = -121665/121666 of the Edwards curve.
const uint8_t kEdwards2d[32] = {
    0x59, 0xf1, 0xb2, 0x26, 0x94, 0x9b, 0xd6, 0xeb, 0x56, 0xb1, 0x83, 0x82, 0x9a, 0x14, 0xe0, 0x00,
    0x30, 0xd1, 0xf3, 0xee, 0xf2, 0x80, 0x8e, 0x19, 0xe7, 0xfc, 0xdf, 0x56, 0xdc, 0xd9, 0x06, 0x24};
// A square root of -486664 = -(A + 2), the scale of the map to the Edwards curve. Which of the
// two roots does not matter: both points go through the same map, and only x comes back.
const uint8_t kSqrtMinusAPlus2[32] = {
    0x06, 0x7e, 0x45, 0xff, 0xaa, 0x04, 0x6e, 0xcc, 0x82, 0x1a, 0x7d, 0x4b, 0xd1, 0xd3, 0xa1, 0xc5,
    0x7e, 0x4f, 0xfc, 0x03, 0xdc, 0x08, 0x7b, 0xd2, 0xbb, 0x06, 0xa0, 0x60, 0xf4, 0xed, 0x26, 0x0f};
// The even square root of 9^3 + 486662 * 9^2 + 9 = 39420360: y of G.
const uint8_t kBaseY[32] = {
    0x14, 0x2c, 0x31, 0x81, 0x5d, 0x3a, 0x16, 0xd6, 0x4d, 0x9e, 0x83, 0x92, 0x81, 0xb2, 0xc2, 0x6d,
    0xb3, 0x2e, 0xb7, 0x88, 0xd3, 0x22, 0xe1, 0x1f, 0x4b, 0x79, 0x5f, 0x47, 0x5e, 0xe6, 0x51, 0x5f};

// Extended Edwards coordinates: x = X/Z, y = Y/Z, x*y = T/Z.
struct Point {
  Fe x, y, z, t;
};

// A point prepared for addition.
struct Cached {
  Fe yPlusX, yMinusX, z2, t2d;
};

void pointIdentity(Point& p) {
  feZero(p.x);
  feOne(p.y);
  feOne(p.z);
  feZero(p.t);
}

void pointCache(Cached& c, const Point& p, const Fe& edwards2d) {
  feAdd(c.yPlusX, p.y, p.x);
  feSub(c.yMinusX, p.y, p.x);
  feAdd(c.z2, p.z, p.z);
  feMul(c.t2d, p.t, edwards2d);
}

// r = p + q (negate: p - q). Complete for this curve: doubling and the identity need no care.
// -q has x and t negated: y+x and y-x trade places and c changes sign.
void pointAdd(Point& r, const Point& p, const Cached& q, bool negate) {
  Fe a, b, c, d, e, f, g, h;
  feSub(a, p.y, p.x);
  feMul(a, a, negate ? q.yPlusX : q.yMinusX);
  feAdd(b, p.y, p.x);
  feMul(b, b, negate ? q.yMinusX : q.yPlusX);
  feMul(c, p.t, q.t2d);
  feMul(d, p.z, q.z2);
  feSub(e, b, a);
  if (negate) {
    feAdd(f, d, c);
    feSub(g, d, c);
  } else {
    feSub(f, d, c);
    feAdd(g, d, c);
  }
  feAdd(h, b, a);
  feMul(r.x, e, f);
  feMul(r.y, g, h);
  feMul(r.z, f, g);
  feMul(r.t, e, h);
}

// r = 2p. T is only needed when an addition follows.
void pointDouble(Point& r, const Point& p, bool needT) {
  Fe a, b, c, e, f, g, h;
  feSq(a, p.x);
  feSq(b, p.y);
  feSq(c, p.z);
  feAdd(c, c, c);
  feAdd(e, p.x, p.y);
  feSq(e, e);
  feSub(e, e, a);
  feSub(e, e, b);
  feSub(g, b, a);           // -a*x^2 + y^2 with a = -1
  feSub(f, g, c);
  feNeg(h, a);
  feSub(h, h, b);
  feMul(r.x, e, f);
  feMul(r.y, g, h);
  feMul(r.z, f, g);
  if (needT) feMul(r.t, e, h);
}

// Maps the Montgomery point (u, y) to the Edwards curve: x = s*u/y, y' = (u - 1)/(u + 1),
// kept projective to avoid inversions. (0, 0), the only point where y = 0, goes to (0, -1);
// u = -1 is never on the curve (486660 is not a square).
void pointFromMontgomery(Point& r, const Fe& u, const Fe& y) {
  if (feIsZero(y)) {
    feZero(r.x);
    feOne(r.y);
    feNeg(r.y, r.y);
    feOne(r.z);
    feZero(r.t);
    return;
  }
  Fe one, s, uPlus1, uMinus1, x, yy, z;
  feOne(one);
  feFromBytes(s, kSqrtMinusAPlus2);
  feAdd(uPlus1, u, one);
  feSub(uMinus1, u, one);
  feMul(x, s, u);
  feMul(x, x, uPlus1);
  feMul(yy, uMinus1, y);
  feMul(z, y, uPlus1);
  feMul(r.x, x, z);
  feMul(r.y, yy, z);
  feSq(r.z, z);
  feMul(r.t, x, yy);
}

// The Montgomery y with even value for x = u; false when u^3 + A*u^2 + u is not a square
// (u is then on the twist).
bool evenY(Fe& y, const Fe& u) {
  Fe u2, q, a, r, check, minusQ;
  feSq(u2, u);
  feSmall(a, 486662);
  feMul(q, a, u2);
  Fe u3;
  feMul(u3, u2, u);
  feAdd(q, q, u3);
  feAdd(q, q, u);

  // r = q^((p + 3) / 8) is a root of q or of -q; sqrt(-1) turns the second into the first.
  fePow22523(r, q);
  feMul(r, r, q);
  feSq(check, r);
  if (!feEqual(check, q)) {
    feNeg(minusQ, q);
    if (!feEqual(check, minusQ)) return false;
    Fe i;
    feFromBytes(i, kSqrtMinusOne);
    feMul(r, r, i);
  }
  if (feIsOdd(r)) feNeg(r, r);
  y = r;
  return true;
}

constexpr int kWindow = 5;                       // signed digits -15..15, odd
constexpr int kTableSize = 1 << (kWindow - 2);   // P, 3P, ..., 15P
constexpr int kDigits = 257;                     // 256 bits, and the carry out of the top digit

// Signed sliding-window form of a 256-bit little-endian scalar: sum digit[i] * 2^i, every
// non-zero digit odd and below 2^(kWindow-1) in size, at least kWindow positions apart.
void slidingWindowDigits(int8_t digit[kDigits], const uint8_t scalar[32]) {
  int8_t bit[kDigits + kWindow] = {};
  for (int i = 0; i < 256; ++i) bit[i] = (scalar[i / 8] >> (i % 8)) & 1;
  std::memset(digit, 0, kDigits);
  for (int i = 0; i < kDigits; ++i) {
    if (!bit[i]) continue;
    int value = 0;
    for (int j = 0; j < kWindow; ++j) {
      value |= bit[i + j] << j;
      bit[i + j] = 0;
    }
    if (value >= (1 << (kWindow - 1))) {
      // Take value - 2^kWindow here and carry one into position i + kWindow.
      value -= 1 << kWindow;
      int k = i + kWindow;
      while (bit[k]) bit[k++] = 0;
      bit[k] = 1;
    }
    digit[i] = static_cast<int8_t>(value);
  }
}

void oddMultiples(Cached table[kTableSize], const Point& p, const Fe& edwards2d) {
  Point twice, current = p;
  Cached twiceCached;
  pointDouble(twice, p, true);
  pointCache(twiceCached, twice, edwards2d);
  pointCache(table[0], current, edwards2d);
  for (int i = 1; i < kTableSize; ++i) {
    pointAdd(current, current, twiceCached, false);
    pointCache(table[i], current, edwards2d);
  }
}

void addDigit(Point& r, const Cached table[kTableSize], int digit) {
  if (digit > 0) pointAdd(r, r, table[digit / 2], false);
  else if (digit < 0) pointAdd(r, r, table[-digit / 2], true);
}

}  // namespace

bool jointMul25519Checked(uint8_t out[32], const uint8_t v[32], const uint8_t h[32],
                          const uint8_t P[32]) {
  Fe keyX, keyY, baseX, baseY, edwards2d;
  feFromBytes(keyX, P);
  if (!evenY(keyY, keyX)) {
    std::memset(out, 0, 32);
    return false;
  }
  feSmall(baseX, 9);
  feFromBytes(baseY, kBaseY);
  feFromBytes(edwards2d, kEdwards2d);

  Point key, base;
  pointFromMontgomery(key, keyX, keyY);
  pointFromMontgomery(base, baseX, baseY);
  Cached keyTable[kTableSize], baseTable[kTableSize];
  oddMultiples(keyTable, key, edwards2d);
  oddMultiples(baseTable, base, edwards2d);

  int8_t vDigits[kDigits], hDigits[kDigits];
  slidingWindowDigits(vDigits, v);
  slidingWindowDigits(hDigits, h);

  int top = kDigits - 1;
  while (top >= 0 && !vDigits[top] && !hDigits[top]) --top;

  // Straus: one chain of doublings shared by both scalars.
  Point r;
  pointIdentity(r);
  for (int i = top; i >= 0; --i) {
    bool adds = vDigits[i] || hDigits[i];
    if (i != top) pointDouble(r, r, adds);
    addDigit(r, keyTable, vDigits[i]);
    addDigit(r, baseTable, hDigits[i]);
  }

  // Back to Montgomery: u = (1 + y)/(1 - y) = (Z + Y)/(Z - Y). The identity (Z = Y) inverts
  // 0 to 0 and so comes out as 0, as does (0, -1).
  Fe numerator, denominator, u;
  feAdd(numerator, r.z, r.y);
  feSub(denominator, r.z, r.y);
  feInvert(denominator, denominator);
  feMul(u, numerator, denominator);
  feToBytes(out, u);
  return true;
}

void jointMul25519(uint8_t out[32], const uint8_t v[32], const uint8_t h[32], const uint8_t P[32]) {
  jointMul25519Checked(out, v, h, P);
}

}  // namespace crypto
