// SPDX-License-Identifier: Apache-2.0
// crash_get_key KEYFILE
//
// Loads KEYFILE with DESede_get_key (creating it when missing) and prints,
// after whatever the library printed, one block encrypted under the loaded
// keys in hex. Two runs print the same line exactly when they loaded the
// same keys, so a caller's ciphertext made before a crash can be checked
// against the key file found after it.
#include <stdio.h>
#include <string.h>

#include "dazorid32.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: crash_get_key KEYFILE\n");
        return 2;
    }
    DESede_key_schedule keys;
    memset(&keys, 0, sizeof keys);
    DESede_get_key(argv[1], &keys);
    unsigned char plain[16] = "fingerprint";
    unsigned char cipher[16];
    int32_t len = 11;
    DESede_encrypt(keys, plain, cipher, &len);
    for (int32_t i = 0; i < len; ++i) printf("%02x", cipher[i]);
    printf("\n");
    return fflush(stdout) == 0 ? 0 : 1;
}
