/* SPDX-License-Identifier: Apache-2.0 */
/*
 * A C application of libdazorid32: protects a message with the triple-DES
 * key of a key file, fingerprints it with MD5, and sends a number through a
 * fresh textbook RSA key pair.
 *
 *   usage: dazorid32_example_c KEYFILE
 *
 * KEYFILE is created with fresh keys when it does not exist, and reused as it
 * is otherwise. Exits 0 when every round trip gave back what went in.
 */
#include <dazorid32.h>

#include <openssl/bn.h>

#include <stdio.h>
#include <string.h>

static const char message[] = "Meet me at the usual place at ten.";

/* Encrypts the message under |keys|, decrypts it again and compares. */
static int protect_message(const DESede_key_schedule *keys) {
    /* Encryption pads in place: the input needs 8 bytes of room behind the
     * text, the output the padded length. */
    unsigned char plain[sizeof message + 8];
    unsigned char cipher[sizeof message + 8];
    unsigned char back[sizeof message + 8];
    int32_t len = (int32_t)strlen(message);
    int32_t clen;
    int32_t plen;

    memcpy(plain, message, (size_t)len);
    DESede_encrypt(*keys, plain, cipher, &len);
    if (len <= 0 || len % 8 != 0) {
        printf("encrypt: unexpected length %d\n", (int)len);
        return 0;
    }
    clen = len;
    printf("ciphertext: %d bytes\n", (int)clen);

    plen = DESede_decrypt(*keys, cipher, back, &len);
    if (plen != (int32_t)strlen(message) || len != plen ||
        memcmp(back, message, (size_t)plen) != 0) {
        printf("decrypt: got %d bytes back, not the message\n", (int)plen);
        return 0;
    }
    printf("decrypted:  %.*s\n", (int)plen, (const char *)back);
    return 1;
}

/* The key file holds K1, K2, K3 as 24 raw bytes: a second record made from
 * those bytes with DESede_set_key must decrypt what the first encrypted. */
static int reload_keys(const char *path, const DESede_key_schedule *keys) {
    DES_cblock k[3];
    DESede_key_schedule again;
    static const char note[] = "second record";
    unsigned char plain[sizeof note + 8];
    unsigned char cipher[sizeof note + 8];
    unsigned char back[sizeof note + 8];
    int32_t len = (int32_t)strlen(note);
    FILE *f = fopen(path, "rb");
    size_t got;

    if (f == NULL) {
        printf("cannot open %s\n", path);
        return 0;
    }
    got = fread(k, 1, sizeof k, f);
    fclose(f);
    if (got != sizeof k) {
        printf("%s holds %zu bytes, not 24\n", path, got);
        return 0;
    }
    if (DESede_set_key(&again, &k[0], &k[1], &k[2]) != 1) {
        printf("the keys of %s were refused\n", path);
        return 0;
    }
    memcpy(plain, note, (size_t)len);
    DESede_encrypt(*keys, plain, cipher, &len);
    if (DESede_decrypt(again, cipher, back, &len) != (int32_t)strlen(note) ||
        memcmp(back, note, strlen(note)) != 0) {
        printf("keys reloaded from %s do not decrypt\n", path);
        return 0;
    }
    printf("keys reloaded from %s decrypt the same\n", path);
    return 1;
}

static int fingerprint(void) {
    /* MD5("abc") from RFC 1321. */
    static const unsigned char abc[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                          0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    unsigned char digest[16];

    MD5Digest((const unsigned char *)message, (uint32_t)strlen(message), digest);
    printf("md5(message): ");
    MD5Print(digest);
    printf("\n");

    MD5Digest((const unsigned char *)"abc", 3, digest);
    if (memcmp(digest, abc, sizeof abc) != 0) {
        printf("md5(\"abc\") is wrong\n");
        return 0;
    }
    return 1;
}

static int rsa_round_trip(void) {
    BIGNUM *n = BN_new();
    BIGNUM *d = BN_new();
    BIGNUM *e = BN_new();
    BIGNUM *m = BN_bin2bn((const unsigned char *)message, (int)strlen(message), NULL);
    BIGNUM *c = NULL;
    BIGNUM *p = NULL;
    int ok = 0;

    if (n == NULL || d == NULL || e == NULL || m == NULL) {
        printf("out of memory\n");
    } else if (RSA_gen_keys(n, d, e) != 1) {
        printf("RSA_gen_keys failed\n");
    } else if ((c = RSA_encrypt(m, e, n)) == NULL || (p = RSA_decrypt(c, d, n)) == NULL) {
        printf("RSA_encrypt or RSA_decrypt failed\n");
    } else if (BN_cmp(p, m) != 0 || BN_cmp(c, m) == 0) {
        printf("RSA round trip did not restore the message\n");
    } else {
        printf("rsa: %d-bit modulus, message restored\n", BN_num_bits(n));
        ok = 1;
    }
    BN_free(p);
    BN_free(c);
    BN_free(m);
    BN_free(e);
    BN_clear_free(d);
    BN_free(n);
    return ok;
}

int main(int argc, char **argv) {
    DESede_key_schedule keys;
    char text[33];
    int ok;

    if (argc != 2) {
        fprintf(stderr, "usage: %s KEYFILE\n", argv[0]);
        return 2;
    }

    /* Refused keys show as "Key error" lines and leave their schedule as it
     * was, so the record starts zeroed rather than with stack contents. */
    memset(&keys, 0, sizeof keys);
    DESede_get_key(argv[1], &keys);

    ok = protect_message(&keys);
    ok = reload_keys(argv[1], &keys) && ok;
    ok = fingerprint() && ok;

    DESede_genkey(text);
    if (text[0] == '\0' || text[32] != '\n') {
        printf("DESede_genkey made no key\n");
        ok = 0;
    } else {
        printf("fresh key:  %.33s", text);
    }

    ok = rsa_round_trip() && ok;

    printf("%s\n", ok ? "all round trips passed" : "FAILED");
    return ok ? 0 : 1;
}
