/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Loads libdazorid32 at run time, the way a plug-in host would, and resolves
 * every export by its bare name.
 *
 *   usage: dlopen_consumer LIBRARY
 *
 * LIBRARY is handed to dlopen unchanged: a path, or a bare SONAME that the
 * loader looks up in its own directories. Built without the library and
 * without its header, so nothing is resolved at link time.
 */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static const char *const exports[] = {
    "DESede_decrypt", "DESede_encrypt", "DESede_genkey",  "DESede_get_key",
    "DESede_set_key", "MD5Digest",      "MD5Print",       "RSA_decrypt",
    "RSA_encrypt",    "RSA_gen_keys",   "des_random_key", "des_set_key_checked",
};
enum { export_count = sizeof exports / sizeof exports[0] };

typedef void (*md5_digest_fn)(const unsigned char *data, uint32_t len, unsigned char *digest);
typedef void (*genkey_fn)(char *out);

/* ISO C has no conversion from an object pointer to a function pointer;
 * POSIX guarantees the representation, so the bytes are copied into the
 * generic function pointer type, which casts to any other. */
static void *resolve(void *handle, const char *name, void (**fn)(void)) {
    void *address;

    dlerror();
    address = dlsym(handle, name);
    if (address != NULL && fn != NULL) {
        memcpy(fn, &address, sizeof address);
    }
    return address;
}

int main(int argc, char **argv) {
    static const unsigned char md5_abc[16] = {/* RFC 1321 */
                                              0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                              0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    void *handle;
    void *decrypt;
    void *encrypt;
    void (*fn)(void) = NULL;
    md5_digest_fn md5_digest;
    genkey_fn genkey;
    unsigned char digest[16];
    char text[33];
    int resolved = 0;
    int failures = 0;
    int i;

    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        printf("dlopen %s: %s\n", argv[1], dlerror());
        return 1;
    }

    for (i = 0; i < export_count; ++i) {
        if (resolve(handle, exports[i], NULL) == NULL) {
            printf("missing export %s\n", exports[i]);
            ++failures;
        } else {
            ++resolved;
        }
    }

    /* One function under two names: both must resolve to one address. */
    decrypt = resolve(handle, "RSA_decrypt", NULL);
    encrypt = resolve(handle, "RSA_encrypt", NULL);
    if (decrypt != NULL && decrypt != encrypt) {
        printf("RSA_decrypt (%p) and RSA_encrypt (%p) are not one function\n", decrypt, encrypt);
        ++failures;
    }

    /* Two calls through the resolved pointers show the code behind them runs. */
    if (resolve(handle, "MD5Digest", &fn) != NULL) {
        md5_digest = (md5_digest_fn)fn;
        md5_digest((const unsigned char *)"abc", 3, digest);
        if (memcmp(digest, md5_abc, sizeof digest) != 0) {
            printf("MD5Digest(\"abc\") through dlsym is wrong\n");
            ++failures;
        }
    }
    if (resolve(handle, "DESede_genkey", &fn) != NULL) {
        genkey = (genkey_fn)fn;
        memset(text, 0, sizeof text);
        genkey(text);
        if (text[0] == '\0' || text[32] != '\n') {
            printf("DESede_genkey through dlsym made no key\n");
            ++failures;
        }
    }

    if (dlclose(handle) != 0) {
        printf("dlclose: %s\n", dlerror());
        ++failures;
    }
    printf("dlopen_consumer: %d of %d exports resolved, %d failures\n", resolved, (int)export_count,
           failures);
    return failures == 0 ? 0 : 1;
}
