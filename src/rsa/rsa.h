/* SPDX-License-Identifier: Apache-2.0 */
// Textbook RSA: key generation and exponentiation on OpenSSL's BIGNUMs.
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

// rsa_gen_keys stores in |n| a 1024-bit modulus of two random 512-bit primes,
// in |e| a random odd 1024-bit exponent below phi = (p-1)(q-1) and coprime to
// it, and in |d| its inverse modulo phi. Returns 1, or 0 when OpenSSL fails:
// |d| is then unchanged, |n| and |e| may hold new values. The primes and phi
// are cleared before they are freed.
int rsa_gen_keys(BIGNUM *n, BIGNUM *d, BIGNUM *e);

}  // namespace dazorid32::detail

#endif
