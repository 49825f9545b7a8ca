/* SPDX-License-Identifier: Apache-2.0 */
/* A C99 program using the public header as an application would. */
#include <stdio.h>
#include <string.h>

#include <dazorid32.h>

/* Has DESede_get_key create a key file in the given directory, rebuilds a second schedule from the
   24 bytes stored there, then encrypts with the first and decrypts with the second, which ties the
   file to the keys in memory. A failed check reports through fail and ends the program with status
   1. */
static int fail(const char *what) {
    fprintf(stderr, "c_consumer: %s\n", what);
    return 1;
}

int main(int argc, char **argv) {
    char path[4096];
    DESede_key_schedule keys, same_keys;
    DES_cblock k1, k2, k3;
    DES_key_schedule single;
    unsigned char message[64] = "a message from C";
    unsigned char cipher[64], plain[64];
    int32_t len = (int32_t)strlen((const char *)message);
    const int32_t original = len;
    FILE *file;

    if (argc != 2) return fail("usage: c_consumer DIR");
    snprintf(path, sizeof path, "%s/c_consumer.key", argv[1]);
    remove(path);

    DESede_get_key(path, &keys);
    file = fopen(path, "rb");
    if (file == NULL) return fail("no key file was created");
    if (fread(k1, 1, 8, file) != 8 || fread(k2, 1, 8, file) != 8 || fread(k3, 1, 8, file) != 8) {
        fclose(file);
        return fail("key file is short");
    }
    fclose(file);
    if (DESede_set_key(&same_keys, &k1, &k2, &k3) != 1) return fail("stored keys refused");
    if (des_set_key_checked(&k1, &single) != 0) return fail("first key refused");
    /* Overwrites k1, so it has to follow the checks of the stored key. */
    if (des_random_key(&k1) != 1) return fail("no random key");

    DESede_encrypt(keys, message, cipher, &len);
    /* The 16 characters fill two blocks, so padding adds a whole third: 16 + 8 = 24. */
    if (len != 24) return fail("unexpected ciphertext length");
    if (DESede_decrypt(same_keys, cipher, plain, &len) != original || len != original)
        return fail("decryption did not restore the length");
    /* plain[16] is the first padding byte, which decryption must have zeroed. */
    if (memcmp(plain, "a message from C", (size_t)original) != 0 || plain[original] != 0)
        return fail("decryption did not restore the message");
    remove(path);
    return 0;
}
