/* SPDX-License-Identifier: Apache-2.0 */
// Internal arithmetic of the textbook RSA exports. Not installed; the tests
// reach these routines through the library's objects.
#ifndef DAZORID32_RSA_RSA_H
#define DAZORID32_RSA_RSA_H

#include <openssl/bn.h>

namespace dazorid32::detail {

// rsa_gcd stores the greatest common divisor of the non-negative |a| and |b|
// in |g| by Euclid's algorithm (|a| when |b| is 0). |a| and |b| are left as
// they are and may be |g| itself. Returns 1, or 0 when OpenSSL fails, in which
// case |g| is unchanged.
int rsa_gcd(BIGNUM *g, const BIGNUM *a, const BIGNUM *b);

// rsa_mod_inverse stores the inverse of |b| modulo |n|, a value from 0 to
// n - 1, in |res| by the extended Euclidean algorithm, for 0 < b < n. Returns
// 1 on success. When gcd(b, n) is not 1 it prints
// "b has no inverse modulo n.\n" and returns 0; when OpenSSL fails it returns 0
// and prints nothing. |res| is written only on success.
int rsa_mod_inverse(BIGNUM *res, const BIGNUM *b, const BIGNUM *n);

// rsa_mod_exp returns a new BIGNUM, freed by the caller with BN_free, holding
// m^e mod n by left-to-right square-and-multiply; 1 (unreduced) when e is 0.
// Returns NULL when |n| is zero, |e| is negative or OpenSSL fails.
BIGNUM *rsa_mod_exp(const BIGNUM *m, const BIGNUM *e, const BIGNUM *n);

}  // namespace dazorid32::detail

#endif
