/* SPDX-License-Identifier: Apache-2.0 */
/*
 * dazorid32.h - triple-DES buffers, MD5 and textbook RSA behind twelve C calls.
 *
 * Conventions shared by every function below:
 *   - Arguments are not checked: pointers must designate memory of the sizes
 *     stated here, lengths must lie in the stated range.
 *   - Failures show only in results and in short lines printed with printf on
 *     standard output; the library never writes to standard error and never
 *     flushes standard output itself.
 *   - Nothing is kept between calls and no lock is taken. Calls on different
 *     threads with separate arguments are independent; read-only arguments may
 *     be shared.
 *   - Lengths of caller buffers are signed 32-bit, the MD5 byte count unsigned
 *     32-bit.
 */
#ifndef DAZORID32_H
#define DAZORID32_H

#include <stdint.h>

#include <openssl/macros.h>

/* The record below is made of OpenSSL's DES key schedules, whose declarations
 * OpenSSL hides when deprecated 3.0 interfaces are compiled out: when
 * OPENSSL_NO_DEPRECATED is defined and the API level is 3.0 or above (an
 * OPENSSL_API_COMPAT of 30000 or more, or none, since 3.0 is the default).
 * OPENSSL_API_COMPAT alone only marks the DES functions deprecated, and
 * OPENSSL_NO_DEPRECATED with an OPENSSL_API_COMPAT below 30000 keeps them.
 * Stop here with one clear message rather than a cascade of unknown-type
 * errors. */
#ifdef OPENSSL_NO_DEPRECATED_3_0
#error \
    "dazorid32.h needs OpenSSL's DES declarations: OPENSSL_NO_DEPRECATED hides them unless OPENSSL_API_COMPAT is below 30000"
#else

#include <openssl/bn.h>
#include <openssl/des.h>

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(DAZORID32_BUILDING)
#define DAZORID32_API __declspec(dllexport)
#elif defined(DAZORID32_STATIC)
#define DAZORID32_API
#else
#define DAZORID32_API __declspec(dllimport)
#endif
#elif defined(DAZORID32_BUILDING) && defined(__GNUC__)
#define DAZORID32_API __attribute__((visibility("default")))
#else
#define DAZORID32_API
#endif

/* Every function below uses the C calling convention: on 32-bit Windows
 * __cdecl, the caller removes the arguments and the exported names carry no
 * decoration. DAZORID32_CALL says so in each declaration, so that a caller
 * whose compiler defaults to another convention (/Gz, /Gr, /Gv) still calls
 * them right. It is empty elsewhere, where there is one C convention. */
#if defined(_WIN32) || defined(__CYGWIN__)
#define DAZORID32_CALL __cdecl
#else
#define DAZORID32_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* DESede_key_schedule holds the three expanded keys of one triple-DES key:
 * K1 and K3 are the outer encryption steps, K2 the middle decryption step.
 * It lives in the caller's memory; the buffer functions take it by value and
 * never change it. A field is usable only after a key for it was accepted. */
typedef struct DESede_key_schedule {
    DES_key_schedule K1;
    DES_key_schedule K2;
    DES_key_schedule K3;
} DESede_key_schedule;

/* --- Single DES keys ---------------------------------------------------- */

/* des_random_key fills |key| with a fresh random DES key of odd parity that is
 * none of the 16 weak and semi-weak keys. Returns 1, or 0 when the random
 * source fails (then |key| holds no usable key). Prints nothing. */
DAZORID32_API int32_t DAZORID32_CALL des_random_key(DES_cblock *key);

/* des_set_key_checked expands |key| into |schedule|. Returns 0 when the key is
 * accepted, -1 when a byte lacks odd parity (checked first), -2 when it is a
 * weak or semi-weak key. |schedule| is written only when the result is 0. */
DAZORID32_API int32_t DAZORID32_CALL des_set_key_checked(const_DES_cblock *key,
                                                         DES_key_schedule *schedule);

/* --- Triple-DES key records --------------------------------------------- */

/* DESede_get_key fills |keys| from the 24-byte key file |path| (K1, K2, K3 in
 * that order, raw bytes). When no file of that name exists it creates one,
 * mode 0600, with three fresh random keys; concurrent first calls on one name
 * all end with the same keys. A new file appears only whole and never
 * replaces another, and it is on disk, its directory entry included, before
 * the call returns, so a power cut afterwards cannot take away keys the
 * caller has already used. An existing file is never rewritten, and bytes
 * past the 24th are ignored. Prints "Key error %d\n" once per refused key with
 * the code of des_set_key_checked and leaves that field as it was. A short
 * file gives one line, with -1, for each key it does not hold whole. A file
 * that cannot be read, or a new one that cannot be made whole and on disk (a
 * failing random source makes none), counts as -1 for all three keys. So
 * does a name that exists but is no regular file (directory, FIFO, socket,
 * device): it is not waited on, not read and not replaced. When a creation
 * fails (a full disk, say), the name is read once more, as after losing the
 * race, and a file that another caller made meanwhile is loaded. A new file
 * whose directory flush fails stays in place, since other callers may
 * already use its keys and a later call loads them, but this call reports
 * its keys refused; a file system that cannot flush directories at all
 * (EINVAL, ENOTSUP) counts as flushed. On a file system
 * that can neither link nor rename without replacing, concurrent first
 * callers may see the new file before its keys are written and report them
 * refused. Every descriptor the call opens is close-on-exec (on Windows, no
 * handle is inheritable). There is no result: a caller that must know reads
 * these lines, or loads keys of its own with DESede_set_key. */
DAZORID32_API void DAZORID32_CALL DESede_get_key(const char *path, DESede_key_schedule *keys);

/* DESede_set_key loads the 8-byte keys |key1|, |key2|, |key3| into K1, K2, K3.
 * Returns 1 when all three were accepted, 0 at the first refused key, whose
 * field and those behind it are left untouched. Prints nothing. */
DAZORID32_API int32_t DAZORID32_CALL DESede_set_key(DESede_key_schedule *keys,
                                                    const_DES_cblock *key1, const_DES_cblock *key2,
                                                    const_DES_cblock *key3);

/* --- Triple-DES buffers -------------------------------------------------- */

/* DESede_encrypt pads the L = *len bytes of |in| with p = 8 - L % 8 bytes of
 * the digit '0' + p, written into |in| itself at L..L+p-1, then encrypts the
 * L + p bytes into |out| with DES-EDE3-CBC under K1, K2, K3 and an all-zero
 * IV, and stores L + p in *len. Both |in| and |out| need room for L + p bytes
 * (at most L + 8); they may be the same buffer. A negative L, or one whose
 * padded length does not fit in int32_t, writes nothing and stores -1 in *len.
 * With the fixed IV, equal plaintexts give equal ciphertexts, and nothing
 * protects the ciphertext's integrity. Prints nothing. */
DAZORID32_API void DAZORID32_CALL DESede_encrypt(DESede_key_schedule keys, unsigned char *in,
                                                 unsigned char *out, int32_t *len);

/* DESede_decrypt decrypts the N = *len bytes of |in| into |out| (N bytes of
 * room; |in| == |out| is allowed), zeroes the padding and returns the
 * plaintext length, also stored in *len. Returns -1 and stores -1 in *len when
 * N is not a positive multiple of 8 (nothing written) or the last decrypted
 * byte is no pad count '1' to '8'. In that second case a separate |out| is
 * zeroed and |in| left as it was, and a buffer decrypted in place holds the
 * ciphertext again, byte for byte, so the right keys can still decrypt it.
 * The format carries no integrity check: only the last block's padding is
 * checked, and only its last byte. Wrong keys or damage near the end can
 * pass it, and damage before the last two blocks is never caught. Nothing
 * past out[N-1] is ever written. Prints nothing. */
DAZORID32_API int32_t DAZORID32_CALL DESede_decrypt(DESede_key_schedule keys,
                                                    const unsigned char *in, unsigned char *out,
                                                    int32_t *len);

/* --- Key text ------------------------------------------------------------ */

/* DESede_genkey writes a fresh triple-DES key to |out| as exactly 33 bytes:
 * 32 base64 characters of the 24 key bytes K1, K2, K3, then a line feed, with
 * no NUL behind them. When no key can be made it writes a single NUL at out[0]
 * instead, so the buffer reads as an empty string. Prints nothing. */
DAZORID32_API void DAZORID32_CALL DESede_genkey(char *out);

/* --- MD5 ----------------------------------------------------------------- */

/* MD5Digest writes the 16-byte MD5 digest of the |len| bytes at |data| to
 * |digest|. Nothing is read from |data| when |len| is 0. Prints nothing. */
DAZORID32_API void DAZORID32_CALL MD5Digest(const unsigned char *data, uint32_t len,
                                            unsigned char *digest);

/* MD5Print prints the 16 bytes of |digest| on standard output as 32 lowercase
 * hex digits (sixteen printf calls of "%02x"), with no newline and no flush. */
DAZORID32_API void DAZORID32_CALL MD5Print(const unsigned char *digest);

/* --- Textbook RSA -------------------------------------------------------- */

/* RSA_gen_keys stores in |n| a 1024-bit modulus made of two random 512-bit
 * primes, in |e| a random odd 1024-bit exponent below phi = (p-1)(q-1) and
 * coprime to it, and in |d| its inverse modulo phi. The three BIGNUMs are the
 * caller's. Returns 1 on success, 0 when OpenSSL fails: d is then unchanged,
 * n and e may hold new values. Should the inverse not exist, which only a
 * failing OpenSSL can cause, it prints "b has no inverse modulo n.\n". */
DAZORID32_API int32_t DAZORID32_CALL RSA_gen_keys(BIGNUM *n, BIGNUM *d, BIGNUM *e);

/* RSA_encrypt returns a new BIGNUM holding m^e mod n by plain
 * square-and-multiply, for m >= 0, e >= 0 and n >= 1; e = 0 gives 1 for every
 * such n, n = 1 included. The caller frees it with BN_free. Returns NULL when
 * OpenSSL fails, and for a zero modulus or a negative exponent. No padding:
 * this is textbook RSA. Prints nothing. */
DAZORID32_API BIGNUM *DAZORID32_CALL RSA_encrypt(const BIGNUM *m, const BIGNUM *e, const BIGNUM *n);

/* RSA_decrypt is RSA_encrypt under a second name, one function at one
 * address: c^d mod n. A message survives RSA_encrypt then RSA_decrypt when
 * 0 <= m < n. The loop is not constant-time. */
DAZORID32_API BIGNUM *DAZORID32_CALL RSA_decrypt(const BIGNUM *c, const BIGNUM *d, const BIGNUM *n);

#ifdef __cplusplus
}
#endif

#endif /* OPENSSL_NO_DEPRECATED_3_0 */

#endif /* DAZORID32_H */
