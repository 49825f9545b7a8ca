// SPDX-License-Identifier: Apache-2.0
// Textbook RSA: key generation with our own Euclid and extended Euclid, and
// square-and-multiply exponentiation, all on OpenSSL's BIGNUM arithmetic.
//
// Every OpenSSL result is checked. A failure (no memory, a zero modulus, a
// failed prime generation or random draw) ends the call with 0 or NULL rather
// than a number that merely looks like a result. The numbers of a call are
// owned by unique_ptr, so every path out of it releases them, and they are
// released with BN_clear_free because they hold primes, phi and exponents.
#include "rsa/rsa.h"

#include <cstdio>
#include <memory>
#include <utility>

namespace {

struct BnClearFree {
    void operator()(BIGNUM *number) const noexcept { BN_clear_free(number); }
};
struct CtxFree {
    void operator()(BN_CTX *ctx) const noexcept { BN_CTX_free(ctx); }
};
using Bn = std::unique_ptr<BIGNUM, BnClearFree>;
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;

constexpr int kPrimeBits = 512;
constexpr int kExponentBits = 1024;

}  // namespace

namespace dazorid32::detail {

int rsa_gcd(BIGNUM *g, const BIGNUM *a, const BIGNUM *b) {
    Bn A(BN_dup(a));
    Bn B(BN_dup(b));
    Bn T(BN_new());
    Ctx ctx(BN_CTX_new());
    if (!A || !B || !T || !ctx) {
        return 0;
    }
    while (!BN_is_zero(B.get())) {
        if (BN_mod(T.get(), A.get(), B.get(), ctx.get()) != 1) {
            return 0;
        }
        // A takes B and B takes the remainder. Passing the numbers round
        // instead of copying them saves two copies of up to 1024 bits in each
        // of the several hundred steps a key's gcd takes; the old A is the
        // next step's room for the remainder.
        std::swap(A, B);
        std::swap(B, T);
    }
    return BN_copy(g, A.get()) != nullptr ? 1 : 0;
}

int rsa_mod_inverse(BIGNUM *res, const BIGNUM *b, const BIGNUM *n) {
    // Only the coefficient of b is carried, and it is kept reduced modulo n,
    // so no number here grows past n times a quotient.
    Bn c0(BN_dup(n));
    Bn c1(BN_dup(b));
    Bn t0(BN_new());
    Bn t(BN_new());
    Bn quot(BN_new());
    Bn rem(BN_new());
    Bn temp(BN_new());
    Ctx ctx(BN_CTX_new());
    if (!c0 || !c1 || !t0 || !t || !quot || !rem || !temp || !ctx) {
        return 0;
    }
    if (BN_set_word(t0.get(), 0) != 1 || BN_set_word(t.get(), 1) != 1 ||
        BN_div(quot.get(), rem.get(), c0.get(), c1.get(), ctx.get()) != 1) {
        return 0;
    }
    // Remainders are never negative here, so "rem > 0" is "rem is not zero";
    // the sign test keeps the loop finite should that ever not hold.
    while (!BN_is_zero(rem.get()) && !BN_is_negative(rem.get())) {
        if (BN_mul(temp.get(), quot.get(), t.get(), ctx.get()) != 1 ||
            BN_sub(temp.get(), t0.get(), temp.get()) != 1) {
            return 0;
        }
        // The residue of t0 - quot * t lands in t0, whose value is spent: it
        // is replaced by t just below. A negative value is never a multiple
        // of n (its remainder partner lies strictly between 0 and n), so
        // n - (|temp| mod n) stays below n.
        const bool negative = BN_is_negative(temp.get()) != 0;
        if (negative) {
            BN_set_negative(temp.get(), 0);
        }
        if (BN_mod(t0.get(), temp.get(), n, ctx.get()) != 1) {
            return 0;
        }
        if (negative && BN_sub(t0.get(), n, t0.get()) != 1) {
            return 0;
        }
        // t0 = t, t = the new coefficient; c0 = c1, c1 = rem. The numbers
        // change places rather than values; the old c0 holds the next
        // remainder.
        std::swap(t0, t);
        std::swap(c0, c1);
        std::swap(c1, rem);
        if (BN_div(quot.get(), rem.get(), c0.get(), c1.get(), ctx.get()) != 1) {
            return 0;
        }
    }
    if (!BN_is_one(c1.get())) {
        std::printf("b has no inverse modulo n.\n");
        return 0;
    }
    // res is written only by the last copy, which either succeeds whole or
    // leaves it alone: a failure never leaves res half computed.
    if (BN_mod(temp.get(), t.get(), n, ctx.get()) != 1 || BN_copy(res, temp.get()) == nullptr) {
        return 0;
    }
    return 1;
}

BIGNUM *rsa_mod_exp(const BIGNUM *m, const BIGNUM *e, const BIGNUM *n) {
    // Without this check e = 0 would give 1 for a zero modulus, where every
    // other exponent fails in the first reduction. A negative exponent would
    // silently be taken as its absolute value, since only its bits are read.
    if (BN_is_zero(n) || BN_is_negative(e)) {
        return nullptr;
    }
    const int bits = BN_num_bits(e);
    Bn r(BN_new());
    Ctx ctx(BN_CTX_new());
    if (!r || !ctx || BN_set_word(r.get(), 1) != 1) {
        return nullptr;
    }
    // m is not reduced first: every BN_mod_mul reduces its product. The
    // first squaring squares 1, so r stays 1, unreduced, when e is 0.
    for (int i = bits - 1; i >= 0; --i) {
        if (BN_mod_mul(r.get(), r.get(), r.get(), n, ctx.get()) != 1) {
            return nullptr;
        }
        if (BN_is_bit_set(e, i) && BN_mod_mul(r.get(), r.get(), m, n, ctx.get()) != 1) {
            return nullptr;
        }
    }
    return r.release();
}

int rsa_gen_keys(BIGNUM *n, BIGNUM *d, BIGNUM *e) {
    Bn p(BN_new());
    Bn q(BN_new());
    Bn phi(BN_new());
    Bn g(BN_new());
    Ctx ctx(BN_CTX_new());
    if (!p || !q || !phi || !g || !ctx) {
        return 0;
    }
    // Two independent 512-bit primes with their two top bits set, so n has
    // exactly 1024 bits. They are never compared: equal 512-bit primes are
    // not a practical event. The primes are the secret of the key, so their
    // primality tests run OpenSSL's constant-time exponentiation; on common
    // targets that is also its fastest one for 512-bit moduli.
    BN_set_flags(p.get(), BN_FLG_CONSTTIME);
    BN_set_flags(q.get(), BN_FLG_CONSTTIME);
    if (BN_generate_prime_ex(p.get(), kPrimeBits, 0, nullptr, nullptr, nullptr) != 1 ||
        BN_generate_prime_ex(q.get(), kPrimeBits, 0, nullptr, nullptr, nullptr) != 1) {
        return 0;
    }
    if (BN_mul(n, p.get(), q.get(), ctx.get()) != 1 || BN_sub_word(p.get(), 1) != 1 ||
        BN_sub_word(q.get(), 1) != 1 || BN_mul(phi.get(), p.get(), q.get(), ctx.get()) != 1) {
        return 0;
    }
    // Both primes are at least 3 * 2^510, so phi > 2^1023 + 2^1019 and more
    // than one in sixteen odd 1024-bit draws lies below it: the loop ends.
    // The gcd is paid only for draws below phi.
    for (;;) {
        if (BN_rand(e, kExponentBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) != 1) {
            return 0;
        }
        if (BN_cmp(e, phi.get()) != -1) {
            continue;
        }
        if (rsa_gcd(g.get(), e, phi.get()) != 1) {
            return 0;
        }
        if (BN_is_one(g.get())) {
            break;
        }
    }
    // d is written only when its inverse is complete; n and e already hold
    // the new key's values whatever happens here.
    return rsa_mod_inverse(d, e, phi.get());
}

}  // namespace dazorid32::detail
