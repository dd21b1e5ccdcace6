// jointMul25519 against plain affine arithmetic on OpenSSL's BIGNUM, and against the X25519
// known answers where those apply (h = 0, a point on the curve, a clamped scalar).
#include "crypto/curve25519.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/json.h"
#include "platform/text.h"

namespace crypto {
namespace {

using Bytes = std::array<uint8_t, 32>;
using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// Each BIGNUM is owned by its BnPtr and freed with BN_free when that pointer goes out of scope.
BnPtr newBn() { return BnPtr(BN_new(), BN_free); }

// The curve y^2 = x^3 + 486662 x^2 + x over p = 2^255 - 19, in affine coordinates.
class ReferenceCurve {
 public:
  // A default Point is the neutral element; x and y are allocated anyway but mean something only
  // once infinity is false.
  struct Point {
    bool infinity = true;
    BnPtr x = newBn(), y = newBn();
  };

  // p is built as 1 shifted left 255 places minus 19, and a holds the curve constant A. Every
  // modular call below reuses the one ctx.
  ReferenceCurve() : ctx(BN_CTX_new(), BN_CTX_free) {
    BN_set_word(p.get(), 1);
    BN_lshift(p.get(), p.get(), 255);
    BN_sub_word(p.get(), 19);
    BN_set_word(a.get(), 486662);
  }

  // The value is read little-endian and not reduced; callers that need it below p reduce with
  // BN_nnmod.
  BnPtr fromBytes(const Bytes& bytes) {
    BnPtr n = newBn();
    BN_lebin2bn(bytes.data(), 32, n.get());
    return n;
  }

  // Pads to 32 bytes little-endian, so n must fit in 256 bits.
  Bytes toBytes(const BIGNUM* n) {
    Bytes out{};
    BN_bn2lebinpad(n, out.data(), 32);
    return out;
  }

  // x^3 + A x^2 + x mod p.
  BnPtr rhs(const BIGNUM* x) {
    // x^2 is computed once and serves both x^3 = x^2 * x and A x^2.
    BnPtr x2 = newBn(), t = newBn(), r = newBn();
    BN_mod_sqr(x2.get(), x, p.get(), ctx.get());
    BN_mod_mul(r.get(), x2.get(), x, p.get(), ctx.get());
    BN_mod_mul(t.get(), x2.get(), a.get(), p.get(), ctx.get());
    BN_mod_add(r.get(), r.get(), t.get(), p.get(), ctx.get());
    BN_mod_add(r.get(), r.get(), x, p.get(), ctx.get());
    return r;
  }

  // x is on the curve when x^3 + A x^2 + x is zero (the point with y = 0) or a nonzero square,
  // where the Kronecker symbol is 1; otherwise x belongs to the twist.
  bool isOnCurve(const Bytes& xBytes) {
    BnPtr x = fromBytes(xBytes);
    BN_nnmod(x.get(), x.get(), p.get(), ctx.get());
    BnPtr q = rhs(x.get());
    return BN_is_zero(q.get()) || BN_kronecker(q.get(), p.get(), ctx.get()) == 1;
  }

  // The point with this x (all 256 bits, reduced) and even y; infinity-free.
  Point liftEven(const Bytes& xBytes) {
    Point r;
    BN_nnmod(r.x.get(), fromBytes(xBytes).get(), p.get(), ctx.get());
    BnPtr q = rhs(r.x.get());
    EXPECT_TRUE(BN_mod_sqrt(r.y.get(), q.get(), p.get(), ctx.get()));
    // p is odd, so when the root is odd, p - y is even. For example, y = 3 becomes p - 3.
    if (BN_is_odd(r.y.get())) BN_sub(r.y.get(), p.get(), r.y.get());
    // A zero right side has the single root 0, which is kept rather than turned into p.
    if (BN_is_zero(q.get())) BN_zero(r.y.get());
    r.infinity = false;
    return r;
  }

  // Point holds unique_ptrs and cannot be copied, so the BIGNUM values are copied one by one.
  Point copy(const Point& q) {
    Point r;
    r.infinity = q.infinity;
    BN_copy(r.x.get(), q.x.get());
    BN_copy(r.y.get(), q.y.get());
    return r;
  }

  Point negate(const Point& q) {
    Point r = copy(q);
    // The neutral element and y = 0 are left alone; y = 0 is its own negation and must not become
    // p.
    if (!r.infinity && !BN_is_zero(r.y.get())) BN_sub(r.y.get(), p.get(), r.y.get());
    return r;
  }

  Point add(const Point& s, const Point& t) {
    if (s.infinity) return copy(t);
    if (t.infinity) return copy(s);
    BnPtr lambda = newBn(), num = newBn(), den = newBn(), tmp = newBn();
    // Equal x means t is s (a doubling) or t is -s; the y sum tells them apart.
    if (BN_cmp(s.x.get(), t.x.get()) == 0) {
      BnPtr ySum = newBn();
      BN_mod_add(ySum.get(), s.y.get(), t.y.get(), p.get(), ctx.get());
      if (BN_is_zero(ySum.get())) return Point();  // s = -t, and 2-torsion doubled
      // lambda = (3x^2 + 2Ax + 1) / 2y
      BN_mod_sqr(num.get(), s.x.get(), p.get(), ctx.get());
      BN_mul_word(num.get(), 3);
      BN_mod_mul(tmp.get(), a.get(), s.x.get(), p.get(), ctx.get());
      BN_mod_add(num.get(), num.get(), tmp.get(), p.get(), ctx.get());
      BN_mod_add(num.get(), num.get(), tmp.get(), p.get(), ctx.get());
      BN_add_word(num.get(), 1);
      BN_mod_add(den.get(), s.y.get(), s.y.get(), p.get(), ctx.get());
    } else {
      BN_mod_sub(num.get(), t.y.get(), s.y.get(), p.get(), ctx.get());
      BN_mod_sub(den.get(), t.x.get(), s.x.get(), p.get(), ctx.get());
    }
    // The denominator is never zero here: with equal x, 2y is nonzero once y1 + y2 is nonzero, and
    // otherwise x2 - x1 is nonzero.
    BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get());
    BN_mod_mul(lambda.get(), num.get(), den.get(), p.get(), ctx.get());
    Point r;
    r.infinity = false;
    // x3 = lambda^2 - A - x1 - x2; y3 = lambda (x1 - x3) - y1
    BN_mod_sqr(r.x.get(), lambda.get(), p.get(), ctx.get());
    BN_mod_sub(r.x.get(), r.x.get(), a.get(), p.get(), ctx.get());
    BN_mod_sub(r.x.get(), r.x.get(), s.x.get(), p.get(), ctx.get());
    BN_mod_sub(r.x.get(), r.x.get(), t.x.get(), p.get(), ctx.get());
    BN_mod_sub(tmp.get(), s.x.get(), r.x.get(), p.get(), ctx.get());
    BN_mod_mul(r.y.get(), lambda.get(), tmp.get(), p.get(), ctx.get());
    BN_mod_sub(r.y.get(), r.y.get(), s.y.get(), p.get(), ctx.get());
    return r;
  }

  // k * q by double-and-add over all 256 bits of k.
  Point multiply(const Bytes& k, const Point& q) {
    Point r;
    // Goes from bit 255 down, reading k little-endian; r starts at infinity, and doubling infinity
    // stays infinity. For example, k = 5 gives q, then 2q, then 5q.
    for (int bit = 255; bit >= 0; --bit) {
      r = add(r, r);
      if ((k[bit / 8] >> (bit % 8)) & 1) r = add(r, q);
    }
    return r;
  }

  // The neutral element maps to 32 zero bytes, the same answer jointMul25519 gives for it.
  Bytes xOf(const Point& q) { return q.infinity ? Bytes{} : toBytes(q.x.get()); }

  Point base() {
    Bytes nine{};
    nine[0] = 9;
    return liftEven(nine);
  }

  // x(v * P^ + h * G), the meaning of jointMul25519.
  Bytes joint(const Bytes& v, const Bytes& h, const Bytes& key, bool negateKey = false,
              bool negateBase = false) {
    // The negate flags give the wrong-sign results the first test needs, to show the even-y choice
    // matters for each point.
    Point keyPoint = liftEven(key), basePoint = base();
    if (negateKey) keyPoint = negate(keyPoint);
    if (negateBase) basePoint = negate(basePoint);
    return xOf(add(multiply(v, keyPoint), multiply(h, basePoint)));
  }

  // The order of the prime subgroup, little-endian.
  Bytes groupOrder() {
    BIGNUM* raw = nullptr;
    // The hex is big-endian; toBytes turns it into the little-endian layout the scalars use.
    BN_hex2bn(&raw, "1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed");
    BnPtr l(raw, BN_free);
    return toBytes(l.get());
  }

 private:
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx;
  BnPtr p = newBn(), a = newBn();
};

// Runs the implementation under test with the same argument order as ReferenceCurve::joint.
Bytes joint(const Bytes& v, const Bytes& h, const Bytes& key) {
  Bytes out;
  jointMul25519(out.data(), v.data(), h.data(), key.data());
  return out;
}

// Only the low byte of each output is kept. The fixture's fixed seed makes every run see the same
// values.
Bytes randomBytes(std::mt19937_64& random) {
  Bytes b;
  for (auto& byte : b) byte = static_cast<uint8_t>(random());
  return b;
}

// A string that does not parse to exactly 32 bytes gives all zeros, after the parse failure is
// reported.
Bytes bytesOf(const std::string& hex) {
  std::vector<unsigned char> raw;
  EXPECT_TRUE(platform::parseHex(hex, raw));
  Bytes b{};
  if (raw.size() == 32) std::copy(raw.begin(), raw.end(), b.begin());
  return b;
}

// Clears bits 0 to 2 and 255 and sets bit 254. For example, a first byte of 0xff becomes 0xf8, and
// a last byte of 0xff becomes 0x7f.
Bytes clamp(Bytes k) {
  k[0] &= 248;
  k[31] = (k[31] & 127) | 64;
  return k;
}

std::string hex(const Bytes& b) { return platform::hexText(b.data(), b.size()); }

class Curve25519Test : public ::testing::Test {
 protected:
  ReferenceCurve reference;
  std::mt19937_64 random{25519};

  // A key P = x(k * G) for a random k.
  Bytes randomKey() {
    // The key is the x of k*G for a random 256-bit k, so it always lies on the curve.
    Bytes k = randomBytes(random);
    return reference.xOf(reference.multiply(k, reference.base()));
  }
};

TEST_F(Curve25519Test, MatchesTheReferenceAndNotTheWrongSigns) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    Bytes key = randomKey(), v = randomBytes(random), h = randomBytes(random);
    Bytes expected = reference.joint(v, h, key);
    EXPECT_EQ(hex(expected), hex(joint(v, h, key)));
    // Negating either point alone must change the answer, or the even-y rule would go untested.
    EXPECT_NE(hex(expected), hex(reference.joint(v, h, key, false, true)));
    EXPECT_NE(hex(expected), hex(reference.joint(v, h, key, true, false)));
  }
}

TEST_F(Curve25519Test, ZeroScalarsLeaveOneTermOrNothing) {
  Bytes key = randomKey(), v = randomBytes(random), h = randomBytes(random), zero{};
  EXPECT_EQ(hex(reference.xOf(reference.multiply(h, reference.base()))), hex(joint(zero, h, key)));
  EXPECT_EQ(hex(reference.xOf(reference.multiply(v, reference.liftEven(key)))), hex(joint(v, zero, key)));
  // With both scalars zero, the sum is the neutral element and must give 32 zero bytes.
  EXPECT_EQ(hex(Bytes{}), hex(joint(zero, zero, key)));
}

TEST_F(Curve25519Test, ScalarsAreUsedWhole) {
  Bytes key = randomKey();
  Bytes ones;
  ones.fill(0xff);
  std::vector<std::pair<Bytes, Bytes>> cases = {{ones, ones}};
  // Each of the bits a clamping would touch, in either scalar, changes the result.
  for (int bit : {0, 1, 2, 254, 255}) {
    Bytes v = clamp(randomBytes(random)), h = clamp(randomBytes(random));
    Bytes flippedV = v, flippedH = h;
    flippedV[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
    flippedH[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
    EXPECT_NE(hex(joint(v, h, key)), hex(joint(flippedV, h, key))) << bit;
    EXPECT_NE(hex(joint(v, h, key)), hex(joint(v, flippedH, key))) << bit;
    cases.push_back({flippedV, flippedH});
  }
  for (const auto& [v, h] : cases) EXPECT_EQ(hex(reference.joint(v, h, key)), hex(joint(v, h, key)));
}

TEST_F(Curve25519Test, ScalarsBeyondTheGroupOrderActAsTheirRemainder) {
  // l + s and s: the key lies in the prime-order subgroup, as does G.
  Bytes key = randomKey(), order = reference.groupOrder();
  Bytes small{}, big;
  // small is below 2^128, so l + small still fits in 32 bytes, and l - small below needs no final
  // borrow.
  for (int i = 0; i < 16; ++i) small[i] = static_cast<uint8_t>(random());
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned sum = order[i] + small[i] + carry;
    big[i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  EXPECT_EQ(hex(joint(small, small, key)), hex(joint(big, big, key)));
  EXPECT_EQ(hex(joint(small, small, key)), hex(reference.joint(big, big, key)));
  // v*P^ + h*G is the neutral element when h = -v*k (mod l) for P = x(kG) with even y:
  // the natural answer is 32 zero bytes. Here with k = 1: P^ = G, h = l - v.
  Bytes nine{};
  nine[0] = 9;
  Bytes lMinusSmall;
  int borrow = 0;
  for (int i = 0; i < 32; ++i) {
    // A byte subtraction with borrow. For example, 0x01 - 0x05 gives -4, which records a borrow
    // and stores 252.
    int difference = order[i] - small[i] - borrow;
    borrow = difference < 0;
    lMinusSmall[i] = static_cast<uint8_t>(difference + (borrow ? 256 : 0));
  }
  // small*G + (l - small)*G = l*G, the neutral element, so the expected result is all zero.
  EXPECT_EQ(hex(Bytes{}), hex(joint(small, lMinusSmall, nine)));
}

TEST_F(Curve25519Test, KeysWithBit255SetAreReducedNotMasked) {
  // x + p has bit 255 set (for x >= 19) and names the same point as x.
  Bytes key = randomKey(), v = randomBytes(random), h = randomBytes(random);
  Bytes lifted;
  unsigned carry = 0;
  // key is below p, so key + p stays below 2p < 2^256. Since p + 19 = 2^255, the sum reaches bit
  // 255 for any key of at least 19.
  const uint8_t pBytes[32] = {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                              0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                              0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
  for (int i = 0; i < 32; ++i) {
    unsigned sum = key[i] + pBytes[i] + carry;
    lifted[i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  ASSERT_TRUE(carry == 0 && (lifted[31] & 0x80));
  // The same result shows bit 255 is reduced mod p rather than masked off.
  EXPECT_EQ(hex(joint(v, h, key)), hex(joint(v, h, lifted)));
}

TEST_F(Curve25519Test, TwistPointsAreReported) {
  Bytes key = randomKey(), v = randomBytes(random), out;
  // A key made from a point on the curve must be reported as such.
  EXPECT_TRUE(jointMul25519Checked(out.data(), v.data(), v.data(), key.data()));
  int twists = 0;
  for (int i = 0; i < 20; ++i) {
    Bytes x = randomBytes(random);
    bool onCurve = reference.isOnCurve(x);
    // About half of all random x fall on the twist. Each one must be reported and must give 32
    // zero bytes.
    EXPECT_EQ(onCurve, jointMul25519Checked(out.data(), v.data(), v.data(), x.data()));
    if (!onCurve) {
      ++twists;
      EXPECT_EQ(hex(Bytes{}), hex(out));
    }
  }
  // Guards against a seed that never draws a twist point, which would leave the zero output
  // unchecked.
  EXPECT_GT(twists, 0);
}

// X25519(k, u) = x(clamp(k) * (u, y)) for either y: jointMul25519 with h = 0, v = clamp(k).
// X25519 ignores bit 255 of u, so it is cleared here; twist points do not apply.
struct X25519Case {
  // All four fields hold hex text, except that name only labels the case.
  std::string name, scalar, u, output;
};

void checkX25519(const std::vector<X25519Case>& cases, int& checked) {
  ReferenceCurve reference;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes u = bytesOf(c.u);
    u[31] &= 0x7f;
    // X25519 also accepts twist points, but jointMul25519 gives zeros there, so such vectors are
    // skipped and not counted.
    if (!reference.isOnCurve(u)) continue;
    Bytes v = clamp(bytesOf(c.scalar)), zero{}, out;
    // The choice of y cannot matter here: with h zero, only v*P^ counts, and negating a point
    // keeps x(v*P) unchanged.
    EXPECT_TRUE(jointMul25519Checked(out.data(), v.data(), zero.data(), u.data()));
    EXPECT_EQ(c.output, hex(out));
    ++checked;
  }
}

// A hex string of a vector file.
std::string text(const nlohmann::json& object, const char* key) { return object.at(key).get<std::string>(); }

TEST(Curve25519VectorsTest, Rfc7748KnownAnswers) {
  nlohmann::json rfc;
  ASSERT_TRUE(testsupport::loadTestData("rfc-vectors.json", rfc));
  const auto& x = rfc.at("x25519");
  std::vector<X25519Case> cases;
  for (const auto& vector : x.at("scalar_mult").at("vectors")) {
    cases.push_back(
        {text(vector, "name"), text(vector, "scalar"), text(vector, "u_coordinate"), text(vector, "output")});
  }
  const auto& dh = x.at("diffie_hellman");
  const auto& iterated = x.at("iterated");
  // The base point u = 9, written little-endian as hex.
  std::string nine = "0900000000000000000000000000000000000000000000000000000000000000";
  cases.push_back({"alice public", text(dh, "alice_private"), nine, text(dh, "alice_public")});
  cases.push_back({"bob public", text(dh, "bob_private"), nine, text(dh, "bob_public")});
  cases.push_back({"alice shared", text(dh, "alice_private"), text(dh, "bob_public"), text(dh, "shared_secret")});
  cases.push_back({"bob shared", text(dh, "bob_private"), text(dh, "alice_public"), text(dh, "shared_secret")});
  cases.push_back({"iterated once", text(iterated, "initial_k"), text(iterated, "initial_u"),
                   text(iterated, "after_1_iteration")});
  int checked = 0;
  checkX25519(cases, checked);
  // Vectors whose u lies on the twist are skipped, so the bound counts only those that must be on
  // the curve.
  EXPECT_GE(checked, 6);  // the base-point and key-exchange cases are all on the curve
}

TEST(Curve25519VectorsTest, WycheproofX25519OnCurvePoints) {
  nlohmann::json file;
  ASSERT_TRUE(testsupport::loadTestData("wycheproof/x25519_test.json", file));
  std::vector<X25519Case> cases;
  for (const auto& group : file.at("testGroups")) {
    for (const auto& test : group.at("tests")) {
      cases.push_back(
          {"tcId " + test.at("tcId").dump(), text(test, "private"), text(test, "public"), text(test, "shared")});
    }
  }
  // Guards against a short or wrongly parsed file before the count below means anything.
  ASSERT_GT(cases.size(), 500u);
  int checked = 0;
  checkX25519(cases, checked);
  // Many Wycheproof public values lie on the twist and are skipped, so only a part of the cases is
  // checked.
  EXPECT_GT(checked, 200);
}

}  // namespace
}  // namespace crypto
