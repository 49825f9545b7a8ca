/* SPDX-License-Identifier: Apache-2.0 */
/* A Windows caller of dazorid32.dll. Linked against the import library, it
 * also resolves every export itself, by name and by ordinal, checks that both
 * give the address the loader bound for the import library, and runs the same
 * calls once through the import library and once through the ordinals.
 *
 * Usage: ordinals DIR (a scratch directory for the key file). */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <openssl/bn.h>
#include <openssl/des.h>

#include <dazorid32.h>

/* The twelve exports, as a caller sees them. */
struct Api {
    // Every exercise function calls through this table, so the same checks run on whichever set of
    // addresses fills it. The two cipher calls take the record by value; get_key and set_key fill
    // one through a pointer.
    int32_t (*decrypt)(DESede_key_schedule, const unsigned char *, unsigned char *, int32_t *);
    void (*encrypt)(DESede_key_schedule, unsigned char *, unsigned char *, int32_t *);
    void (*genkey)(char *);
    void (*get_key)(const char *, DESede_key_schedule *);
    int32_t (*set_key)(DESede_key_schedule *, const_DES_cblock *, const_DES_cblock *,
                       const_DES_cblock *);
    void (*digest)(const unsigned char *, uint32_t, unsigned char *);
    void (*print)(const unsigned char *);
    BIGNUM *(*rsa_decrypt)(const BIGNUM *, const BIGNUM *, const BIGNUM *);
    BIGNUM *(*rsa_encrypt)(const BIGNUM *, const BIGNUM *, const BIGNUM *);
    int32_t (*gen_keys)(BIGNUM *, BIGNUM *, BIGNUM *);
    int32_t (*random_key)(DES_cblock *);
    int32_t (*set_key_checked)(const_DES_cblock *, DES_key_schedule *);
};

// clang-format off
static const char *const kNames[13] = {
    NULL, "DESede_decrypt", "DESede_encrypt", "DESede_genkey", "DESede_get_key", "DESede_set_key",
    "MD5Digest", "MD5Print", "RSA_decrypt", "RSA_encrypt", "RSA_gen_keys", "des_random_key",
    "des_set_key_checked",
};
// clang-format on

static int failures;

static void check(int ok, const char *what) {
    // A failure is counted and the run goes on, so one run can report several; main turns the
    // count into the exit status.
    if (!ok) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

static void print_hex(const char *label, const unsigned char *bytes, size_t size) {
    size_t i;
    printf("  %s: ", label);
    for (i = 0; i < size; ++i) printf("%02x", bytes[i]);
    printf("\n");
}

static int odd_parity(const unsigned char *bytes, size_t size) {
    size_t i;
    for (i = 0; i < size; ++i) {
        unsigned bits = bytes[i], count = 0;
        // Counts the set bits from the low end: 0x01 has one and passes, 0x03 has two and makes
        // the whole block fail.
        while (bits != 0) {
            count += bits & 1u;
            bits >>= 1;
        }
        if (count % 2 == 0) return 0;
    }
    return 1;
}

/* Runs |body| with descriptor 1 sent to a pipe; what was written lands in
 * |text| (at most |size| - 1 bytes, NUL-terminated). Returns its length. */
static int capture_stdout(void (*body)(const void *), const void *arg, char *text, unsigned size) {
    int fds[2], saved, n, total = 0;
    // Text still in the stdio buffer must go out first, or it would end up in the pipe and be
    // counted as the body's.
    fflush(stdout);
    // Nothing reads the pipe until |body| has returned, so the body must write less than the pipe
    // holds (65536 bytes asked for here) or it would block. Binary mode keeps line feeds as they
    // are.
    if (_pipe(fds, 1 << 16, _O_BINARY) != 0) return -1;
    saved = _dup(1);
    _dup2(fds[1], 1);
    // Descriptor 1 is now the write end in use. Were this one left open, the read loop would never
    // see the end of the pipe.
    _close(fds[1]);
    body(arg);
    // The body's buffered text has to be pushed out while descriptor 1 is still the pipe.
    // Restoring the descriptor then closes that write end, which lets the reads come to an end.
    fflush(stdout);
    _dup2(saved, 1);
    _close(saved);
    while ((n = _read(fds[0], text + total, size - 1u - (unsigned)total)) > 0) total += n;
    _close(fds[0]);
    // The reads leave one byte spare, so with a 64-byte buffer the terminator lands at index 63 at
    // the latest.
    text[total] = '\0';
    return total;
}

struct PrintCall {
    // capture_stdout hands its body a single pointer, so the table and the digest travel together.
    const struct Api *api;
    const unsigned char *digest;
};

static void call_print(const void *arg) {
    const struct PrintCall *call = (const struct PrintCall *)arg;
    call->api->print(call->digest);
}

static void load_and_unload(const void *path) {
    // main passes the full path of the module it already holds, so this raises that module's
    // reference count and FreeLibrary lowers it again.
    HMODULE extra = LoadLibraryA((const char *)path);
    if (extra != NULL) FreeLibrary(extra);
}

static const IMAGE_NT_HEADERS *nt_headers(const unsigned char *base) {
    // e_lfanew is an offset from the start of the image, so |base| must be the address where a
    // module is mapped.
    return (const IMAGE_NT_HEADERS *)(base + ((const IMAGE_DOS_HEADER *)base)->e_lfanew);
}

/* The address the loader bound to |name| in this program's own import table
 * for dazorid32.dll; 0 when the program does not import it by that name. */
static uintptr_t bound_import(const char *name) {
    // A null name stands for the program itself, not the DLL: the import table searched is the
    // caller's.
    const unsigned char *base = (const unsigned char *)GetModuleHandleA(NULL);
    const IMAGE_DATA_DIRECTORY *dir =
        &nt_headers(base)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    const IMAGE_IMPORT_DESCRIPTOR *imp =
        (const IMAGE_IMPORT_DESCRIPTOR *)(base + dir->VirtualAddress);
    // The size is tested first because without an import directory |imp| points at no descriptor.
    // The list ends at an entry whose Name is 0.
    for (; dir->Size != 0 && imp->Name != 0; ++imp) {
        const IMAGE_THUNK_DATA *names, *addresses;
        // Windows ignores case in module names, and the import table may spell this one
        // differently.
        if (_stricmp((const char *)(base + imp->Name), "dazorid32.dll") != 0) continue;
        // Two parallel arrays: this one keeps the names, while the loader overwrites the other
        // with addresses. Stepping both together pairs each name with its bound address.
        names = (const IMAGE_THUNK_DATA *)(base + imp->OriginalFirstThunk);
        addresses = (const IMAGE_THUNK_DATA *)(base + imp->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
            const IMAGE_IMPORT_BY_NAME *by_name;
            // An entry imported by number holds the ordinal where others hold the offset of a
            // name, so it must be skipped before that offset is followed.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            by_name = (const IMAGE_IMPORT_BY_NAME *)(base + names->u1.AddressOfData);
            if (strcmp((const char *)by_name->Name, name) == 0)
                return (uintptr_t)addresses->u1.Function;
        }
    }
    return 0;
}

/* void (*)(void) is the generic function pointer type that converts to the
 * type of each export. */
typedef void (*AnyFn)(void);

static AnyFn by_ordinal(HMODULE module, WORD ordinal) {
    // The ordinal travels in the low 16 bits of the name pointer with the rest zero, which is how
    // GetProcAddress tells a number from a string.
    return (AnyFn)GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
}

static struct Api api_by_ordinal(HMODULE module) {
    struct Api api;
    // The casts hide any mismatch from the compiler, so each number must go with the right
    // signature. The numbering is that of kNames, whose entry 0 is NULL so that index and ordinal
    // agree.
    api.decrypt = (int32_t(*)(DESede_key_schedule, const unsigned char *, unsigned char *,
                              int32_t *))by_ordinal(module, 1);
    api.encrypt = (void (*)(DESede_key_schedule, unsigned char *, unsigned char *,
                            int32_t *))by_ordinal(module, 2);
    api.genkey = (void (*)(char *))by_ordinal(module, 3);
    api.get_key = (void (*)(const char *, DESede_key_schedule *))by_ordinal(module, 4);
    api.set_key = (int32_t(*)(DESede_key_schedule *, const_DES_cblock *, const_DES_cblock *,
                              const_DES_cblock *))by_ordinal(module, 5);
    api.digest = (void (*)(const unsigned char *, uint32_t, unsigned char *))by_ordinal(module, 6);
    api.print = (void (*)(const unsigned char *))by_ordinal(module, 7);
    api.rsa_decrypt =
        (BIGNUM * (*)(const BIGNUM *, const BIGNUM *, const BIGNUM *)) by_ordinal(module, 8);
    api.rsa_encrypt =
        (BIGNUM * (*)(const BIGNUM *, const BIGNUM *, const BIGNUM *)) by_ordinal(module, 9);
    api.gen_keys = (int32_t(*)(BIGNUM *, BIGNUM *, BIGNUM *))by_ordinal(module, 10);
    api.random_key = (int32_t(*)(DES_cblock *))by_ordinal(module, 11);
    api.set_key_checked =
        (int32_t(*)(const_DES_cblock *, DES_key_schedule *))by_ordinal(module, 12);
    return api;
}

static struct Api api_by_import_library(void) {
    struct Api api;
    // No casts here, so the compiler checks every signature in the table against the header.
    // Naming the functions also makes the program import them, which bound_import relies on.
    api.decrypt = DESede_decrypt;
    api.encrypt = DESede_encrypt;
    api.genkey = DESede_genkey;
    api.get_key = DESede_get_key;
    api.set_key = DESede_set_key;
    api.digest = MD5Digest;
    api.print = MD5Print;
    api.rsa_decrypt = RSA_decrypt;
    api.rsa_encrypt = RSA_encrypt;
    api.gen_keys = RSA_gen_keys;
    api.random_key = des_random_key;
    api.set_key_checked = des_set_key_checked;
    return api;
}

static void exercise_des_keys(const struct Api *api) {
    DES_cblock k1, k2, k3, zero, weak;
    DES_key_schedule schedule, untouched;
    DESede_key_schedule keys;

    memset(zero, 0, sizeof zero);
    // 0x01 has one bit set, so this key passes the parity test and is refused for its weakness
    // alone, giving -2 rather than -1.
    memset(weak, 0x01, sizeof weak);
    check(api->random_key(&k1) == 1 && api->random_key(&k2) == 1 && api->random_key(&k3) == 1,
          "des_random_key makes keys");
    check(odd_parity(k1, 8) && odd_parity(k2, 8) && odd_parity(k3, 8),
          "random keys have odd parity");
    check(memcmp(k1, k2, 8) != 0, "two random keys differ");
    check(api->set_key_checked(&k1, &schedule) == 0, "des_set_key_checked accepts a random key");
    // A known fill, copied to |untouched|, makes any write by the two refused calls show up in the
    // comparison.
    memset(&schedule, 0x5a, sizeof schedule);
    untouched = schedule;
    check(api->set_key_checked(&zero, &schedule) == -1, "zero key: parity refusal -1");
    check(api->set_key_checked(&weak, &schedule) == -2, "01..01: weak key refusal -2");
    check(memcmp(&schedule, &untouched, sizeof schedule) == 0, "refused keys leave the schedule");
    check(api->set_key(&keys, &k1, &k2, &k3) == 1, "DESede_set_key accepts three random keys");
    check(api->set_key(&keys, &k1, &weak, &k3) == 0, "DESede_set_key refuses a weak key");
}

static void exercise_key_file_and_buffers(const struct Api *api, const char *dir) {
    DESede_key_schedule from_file, from_bytes, again;
    // One byte more than the 24 expected, so that a longer file reads as 25 and fails the size
    // check. |message| has room to spare because encrypt writes its padding into it.
    unsigned char block[25], message[32] = "ordinal by ordinal", cipher[32], oracle[32], plain[32];
    DES_cblock k[3], iv;
    char path[MAX_PATH];
    int32_t len = (int32_t)strlen((const char *)message);
    // |len| is both input and output: 18 before encryption, 24 after it, and 18 again after
    // decryption. This copy keeps the first value.
    const int32_t original = len;
    size_t got;
    FILE *file;

    snprintf(path, sizeof path, "%s\\ordinals.key", dir);
    // A file left by an earlier run would be loaded instead of created.
    DeleteFileA(path);
    api->get_key(path, &from_file);
    file = fopen(path, "rb");
    got = file == NULL ? 0 : fread(block, 1, sizeof block, file);
    if (file != NULL) fclose(file);
    check(got == 24, "DESede_get_key created a key file of 24 bytes");
    check(odd_parity(block, 24), "the stored keys have odd parity");
    // |k| is three 8-byte blocks in a row, so one copy splits the file into its three keys.
    memcpy(k, block, 24);
    check(api->set_key(&from_bytes, &k[0], &k[1], &k[2]) == 1, "the stored keys are accepted");
    // The file exists now, so this call takes the loading path; its record must equal both the one
    // from creation and the one built from the stored bytes.
    api->get_key(path, &again);
    check(memcmp(&again, &from_bytes, sizeof again) == 0 &&
              memcmp(&from_file, &from_bytes, sizeof again) == 0,
          "the key file loads as the same three keys");

    api->encrypt(from_file, message, cipher, &len);
    check(len == 24, "ciphertext is padded to 24 bytes");
    // 18 bytes need 6 more to reach 24, and each added byte is the character '6', not the value 6.
    check(memcmp(message + original, "666666", 6) == 0, "digit padding: six bytes '6'");
    /* OpenSSL itself, on the same padded plaintext, is the reference. */
    memset(iv, 0, sizeof iv);
    // This must follow the encrypt call, which padded |message| in place to three whole blocks.
    // OpenSSL updates |iv| as it goes, so it would need resetting before another use.
    DES_ede3_cbc_encrypt(message, oracle, 24, &from_bytes.K1, &from_bytes.K2, &from_bytes.K3, &iv,
                         DES_ENCRYPT);
    if (memcmp(cipher, oracle, 24) != 0) {
        print_hex("ciphertext", cipher, 24);
        print_hex("expected  ", oracle, 24);
        check(0, "DESede_encrypt matches DES_ede3_cbc_encrypt");
    }
    // && evaluates left to right, so |len| is compared after the call has changed it.
    check(api->decrypt(from_bytes, cipher, plain, &len) == original && len == original,
          "DESede_decrypt restores the length");
    check(memcmp(plain, "ordinal by ordinal", (size_t)original) == 0 && plain[original] == 0,
          "DESede_decrypt restores the message and zeroes the padding");
    DeleteFileA(path);
}

static void exercise_key_text(const struct Api *api) {
    // There is no '=' here: 32 characters of 6 bits carry exactly 24 bytes, so the encoding needs
    // no padding.
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // 32 characters, the line feed, and one guard byte that must still be '#' afterwards.
    char text[34], other[34];
    int ok = 1;
    size_t i;
    memset(text, '#', sizeof text);
    memset(other, '#', sizeof other);
    api->genkey(text);
    api->genkey(other);
    // strchr also finds the terminating NUL of the alphabet, so a zero byte has to be ruled out
    // separately.
    for (i = 0; i < 32; ++i) ok = ok && text[i] != '\0' && strchr(alphabet, text[i]) != NULL;
    check(ok && text[32] == '\n' && text[33] == '#',
          "DESede_genkey writes 32 base64 characters and a line feed");
    check(memcmp(text, other, 32) != 0, "two key texts differ");
}

static void exercise_md5(const struct Api *api) {
    struct PrintCall call;
    unsigned char digest[16];
    char printed[64];
    api->digest((const unsigned char *)"abc", 3, digest);
    call.api = api;
    call.digest = digest;
    capture_stdout(call_print, &call, printed, sizeof printed);
    // The comparison is exact, so a line feed or space after the 32 hex digits would fail too.
    if (strcmp(printed, "900150983cd24fb0d6963f7d28e17f72") != 0) {
        printf("  printed: \"%s\"\n", printed);
        check(0, "MD5Digest and MD5Print give the RFC 1321 digest of \"abc\"");
    }
}

static void exercise_rsa(const struct Api *api) {
    BIGNUM *n = BN_new(), *d = BN_new(), *e = BN_new(), *m = BN_new(), *expected = BN_new();
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *c = NULL, *twin = NULL, *back = NULL;
    check(api->gen_keys(n, d, e) == 1, "RSA_gen_keys succeeds");
    check(BN_num_bits(n) == 1024, "the modulus has 1024 bits");
    // Results modulo n are below n, so only a message in that range can come back unchanged.
    check(BN_rand_range(m, n) == 1, "a message below n");
    c = api->rsa_encrypt(m, e, n);
    // The same exponent is given to both functions on purpose: they must compute the same value,
    // yet return separate objects, as each result is freed on its own below.
    twin = api->rsa_decrypt(m, e, n);
    check(c != NULL && twin != NULL && c != twin && BN_cmp(c, twin) == 0,
          "RSA_encrypt and RSA_decrypt give equal, separate results");
    check(BN_mod_exp(expected, m, e, n, ctx) == 1 && c != NULL && BN_cmp(c, expected) == 0,
          "RSA_encrypt agrees with BN_mod_exp");
    // A failed encryption must not be passed on; |back| then stays NULL and the next check reports
    // it.
    back = c == NULL ? NULL : api->rsa_decrypt(c, d, n);
    check(back != NULL && BN_cmp(back, m) == 0, "RSA_decrypt with d restores the message");
    // BN_free ignores NULL, so results that were never made need no test here.
    BN_free(c);
    BN_free(twin);
    BN_free(back);
    BN_free(n);
    BN_free(d);
    BN_free(e);
    BN_free(m);
    BN_free(expected);
    BN_CTX_free(ctx);
}

static void exercise(const struct Api *api, const char *dir) {
    exercise_des_keys(api);
    exercise_key_file_and_buffers(api, dir);
    exercise_key_text(api);
    exercise_md5(api);
    exercise_rsa(api);
}

int main(int argc, char **argv) {
    char module_path[MAX_PATH], printed[64];
    const unsigned char *base;
    const IMAGE_DATA_DIRECTORY *dir;
    HMODULE module;
    struct Api linked, numbered;
    WORD ordinal;

    if (argc != 2) {
        printf("usage: ordinals DIR\n");
        return 2;
    }
    /* The import library loaded the module already; this takes a second
     * reference, which FreeLibrary below drops again. */
    module = LoadLibraryA("dazorid32.dll");
    if (module == NULL) {
        printf("FAILED: LoadLibrary(dazorid32.dll): error %lu\n", GetLastError());
        return 1;
    }
    // The full path lets load_and_unload name this very module later on.
    GetModuleFileNameA(module, module_path, sizeof module_path);

    /* The export directory as the loader sees it. */
    base = (const unsigned char *)module;
    // A module handle is the address where the image is mapped, so its headers can be read
    // directly, and the directory's offsets count from there.
    dir = &nt_headers(base)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    check(dir->Size != 0, "the module has an export directory");
    if (dir->Size != 0) {
        const IMAGE_EXPORT_DIRECTORY *exports =
            (const IMAGE_EXPORT_DIRECTORY *)(base + dir->VirtualAddress);
        // With base 1, ordinal n is entry n - 1 of the address table, so 12 entries cover 1 to 12.
        check(exports->Base == 1, "ordinal base is 1");
        check(exports->NumberOfFunctions == 12, "12 export addresses");
        check(exports->NumberOfNames == 12, "12 export names");
    }
    for (ordinal = 1; ordinal <= 12; ++ordinal) {
        const uintptr_t by_name = (uintptr_t)GetProcAddress(module, kNames[ordinal]);
        const uintptr_t by_number = (uintptr_t)by_ordinal(module, ordinal);
        const uintptr_t bound = bound_import(kNames[ordinal]);
        // A name that is not exported gives 0, caught first; one that the program does not import
        // gives a bound address of 0, which then differs from the others.
        if (by_name == 0 || by_name != by_number || by_name != bound) {
            printf("FAILED: %s @%u: by name %p, by ordinal %p, bound %p\n", kNames[ordinal],
                   ordinal, (void *)by_name, (void *)by_number, (void *)bound);
            ++failures;
        }
    }
    // The nearest numbers on either side of the range.
    check(by_ordinal(module, 0) == NULL && by_ordinal(module, 13) == NULL,
          "no ordinal outside 1..12");
    check(by_ordinal(module, 8) == by_ordinal(module, 9),
          "RSA_decrypt and RSA_encrypt share one address");

    /* Loading once more and unloading adds nothing to standard output. */
    check(capture_stdout(load_and_unload, module_path, printed, sizeof printed) == 0,
          "load and unload print nothing");

    linked = api_by_import_library();
    exercise(&linked, argv[1]);
    numbered = api_by_ordinal(module);
    // The second pass can use the same directory because the key file is deleted at the start and
    // end of each pass.
    exercise(&numbered, argv[1]);

    // Only the extra reference goes; the program's own import keeps the DLL loaded until it exits.
    FreeLibrary(module);
    if (failures != 0) {
        printf("%d check(s) failed\n", failures);
        return 1;
    }
    printf(
        "the 12 exports resolve by name and by ordinal to the bound addresses and work both "
        "ways\n");
    return 0;
}
