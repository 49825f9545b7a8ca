/* SPDX-License-Identifier: Apache-2.0 */
/* A caller on another C runtime than the module's: this program runs on the
 * UCRT, as MSVC-built programs do, while dazorid32.dll and OpenSSL's
 * libcrypto DLL run on msvcrt.dll. It makes and frees its BIGNUMs itself with
 * BN_new and BN_free and frees the results of RSA_encrypt and RSA_decrypt.
 * That is sound only when the module and the caller share one libcrypto: a
 * BIGNUM handed to a libcrypto that did not allocate it goes back to a heap
 * it never came from, which Windows does not define and Wine leaks.
 *
 * After a warm-up round, the bytes in use in all of the process's heaps are
 * counted by walking them (Wine reports no private bytes for a process), a
 * second round of the same calls runs, and the count must not have grown by
 * more than a small tolerance.
 *
 * Usage: ucrt_consumer [PAIRS KEYS]   (defaults 2000 and 24) */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <windows.h>

#include <openssl/bn.h>

#include <dazorid32.h>

/* One BIGNUM of 1024 bits lost per pair of calls would be about 300 KB over
 * the 2000 pairs; the heaps' own bookkeeping stays far below this. */
#define GROWTH_TOLERANCE (16 * 1024)

static int failures;

static void check(int ok, const char *what) {
    if (!ok) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

/* Bytes in busy blocks over every heap of the process. */
static long long heap_bytes_in_use(void) {
    HANDLE heaps[256];
    DWORD count = GetProcessHeaps(256, heaps), i;
    long long total = 0;
    if (count > 256) count = 256;
    for (i = 0; i < count; ++i) {
        PROCESS_HEAP_ENTRY entry;
        if (!HeapLock(heaps[i])) continue;
        entry.lpData = NULL;
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += (long long)entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return total;
}

struct Key {
    BIGNUM *n, *d, *e;
};

/* |pairs| round trips of one message through RSA_encrypt and RSA_decrypt,
 * every result freed, and |keys| key generations into the same BIGNUMs. */
static void round_of_calls(struct Key *key, BIGNUM *spare_n, BIGNUM *spare_d, BIGNUM *spare_e,
                           const BIGNUM *m, int pairs, int keys) {
    int i, equal = 1, made = 1;
    for (i = 0; i < pairs; ++i) {
        BIGNUM *c = RSA_encrypt(m, key->e, key->n);
        BIGNUM *back = c == NULL ? NULL : RSA_decrypt(c, key->d, key->n);
        equal = equal && back != NULL && BN_cmp(back, m) == 0;
        BN_free(back);
        BN_free(c);
    }
    for (i = 0; i < keys; ++i) made = made && RSA_gen_keys(spare_n, spare_d, spare_e) == 1;
    check(equal, "every message survives RSA_encrypt then RSA_decrypt");
    check(made, "RSA_gen_keys succeeds every time");
}

int main(int argc, char **argv) {
    int pairs = argc > 2 ? atoi(argv[1]) : 2000;
    int keys = argc > 2 ? atoi(argv[2]) : 24;
    struct Key key;
    BIGNUM *m = BN_new(), *spare_n = BN_new(), *spare_d = BN_new(), *spare_e = BN_new();
    long long before, after;

    /* The point of the program is two C runtimes in one process. */
    check(GetModuleHandleA("ucrtbase.dll") != NULL, "this program runs on the UCRT");
    check(GetModuleHandleA("msvcrt.dll") != NULL, "the module brings msvcrt.dll");

    key.n = BN_new();
    key.d = BN_new();
    key.e = BN_new();
    check(key.n != NULL && key.d != NULL && key.e != NULL && m != NULL && spare_n != NULL &&
              spare_d != NULL && spare_e != NULL,
          "BN_new");
    if (failures) return 1;
    check(RSA_gen_keys(key.n, key.d, key.e) == 1, "RSA_gen_keys makes the key");
    check(BN_rand_range(m, key.n) == 1, "a message below n");
    if (failures) return 1;

    /* The warm-up lets every lazily made table of OpenSSL and the runtimes
     * exist before the count. */
    round_of_calls(&key, spare_n, spare_d, spare_e, m, pairs / 10 + 1, 2);
    before = heap_bytes_in_use();
    round_of_calls(&key, spare_n, spare_d, spare_e, m, pairs, keys);
    after = heap_bytes_in_use();
    printf(
        "heap bytes in use: %lld before, %lld after %d pairs and %d keys: growth %lld "
        "(tolerance %d)\n",
        before, after, pairs, keys, after - before, GROWTH_TOLERANCE);
    check(before > 0, "the heap walk sees the blocks in use");
    check(after - before <= GROWTH_TOLERANCE, "the heaps do not grow with the calls");

    BN_free(m);
    BN_free(spare_n);
    BN_free(spare_d);
    BN_free(spare_e);
    BN_free(key.n);
    BN_free(key.d);
    BN_free(key.e);
    if (failures == 0) printf("ucrt_consumer: passed\n");
    return failures == 0 ? 0 : 1;
}
