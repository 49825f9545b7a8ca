// SPDX-License-Identifier: Apache-2.0
// The library as a program loads it: its names, its entry and exit, and that
// any export can be the first call.
#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include <dlfcn.h>
#include <openssl/rand.h>
#include <gtest/gtest.h>

#include "dazorid32.h"
#include "bytes.h"
#include "capture.h"
#include "child.h"
#include "files.h"
#include "random.h"

namespace {

using namespace dazorid32::test;

// Each name here also needs its own branch in first_call; a name without one leaves ok false there
// and fails AnyExportCanBeTheFirstCall.
const std::array<const char *, 12> kExports = {
    "DESede_decrypt", "DESede_encrypt", "DESede_genkey",  "DESede_get_key",
    "DESede_set_key", "MD5Digest",      "MD5Print",       "RSA_decrypt",
    "RSA_encrypt",    "RSA_gen_keys",   "des_random_key", "des_set_key_checked",
};

TEST(Module, LoadingAndUnloadingDoNothingOfTheirOwn) {
    TempDir dir;
    const auto cwd = std::filesystem::current_path();
    // Working in an empty directory makes a file created under a relative name show up in the
    // is_empty check below.
    std::filesystem::current_path(dir.path());
    const RAND_METHOD *before = nullptr;
    std::string printed;
    // Starts at -1 so that a count that was never taken cannot pass for zero draws.
    int draws = -1;
    {
        RandomSwap counting(
            RandomPolicy::fail_always());  // counts every draw from the random source
        // Read after the swap, so this is the counting method; loading and unloading must leave
        // exactly that one installed.
        before = RAND_get_rand_method();
        printed = capture_stdout([] {
            void *handle = ::dlopen(DAZORID32_LIBRARY, RTLD_NOW | RTLD_LOCAL);
            // A failed ASSERT returns from this lambda only, and the checks after the capture
            // still run.
            ASSERT_NE(handle, nullptr) << ::dlerror();
            EXPECT_EQ(::dlclose(handle), 0);
        });
        draws = counting.requests();
        EXPECT_EQ(RAND_get_rand_method(), before) << "the random method was changed";
    }
    // Restored before the checks and before TempDir goes, so later tests do not run in a removed
    // directory.
    std::filesystem::current_path(cwd);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(draws, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "loading created a file";
}

TEST(Module, ResolvesEveryExportAndTheTwoRsaNamesAreOneFunction) {
    void *handle = ::dlopen(DAZORID32_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    for (const char *name : kExports) EXPECT_NE(::dlsym(handle, name), nullptr) << name;
    EXPECT_EQ(::dlsym(handle, "RSA_encrypt"), ::dlsym(handle, "RSA_decrypt"));
    // dlsym on a handle searches the library's dependencies as well, so none of them may offer
    // this name either.
    EXPECT_EQ(::dlsym(handle, "base64_encode"), nullptr);
    ::dlclose(handle);
}

// Loads the library and makes |name| a call with valid arguments; 0 when the
// call worked.
int first_call(const std::string &name, const std::filesystem::path &dir) {
    // 99 tells a library that did not load from a call that gave a wrong result, which is 1. The
    // handle stays open, as the child process ends soon after.
    void *lib = ::dlopen(DAZORID32_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return 99;
    auto sym = [&](const char *symbol) { return ::dlsym(lib, symbol); };
    // Pointer conversions from dlsym are how a loader-based program works.
    using Random = int32_t (*)(DES_cblock *);
    using Checked = int32_t (*)(const_DES_cblock *, DES_key_schedule *);
    using SetKey = int32_t (*)(DESede_key_schedule *, const_DES_cblock *, const_DES_cblock *,
                               const_DES_cblock *);
    using GetKey = void (*)(const char *, DESede_key_schedule *);
    using Encrypt = void (*)(DESede_key_schedule, unsigned char *, unsigned char *, int32_t *);
    using Decrypt =
        int32_t (*)(DESede_key_schedule, const unsigned char *, unsigned char *, int32_t *);
    using GenKey = void (*)(char *);
    using Digest = void (*)(const unsigned char *, uint32_t, unsigned char *);
    using Print = void (*)(const unsigned char *);
    using GenRsa = int32_t (*)(BIGNUM *, BIGNUM *, BIGNUM *);
    using Exp = BIGNUM *(*)(const BIGNUM *, const BIGNUM *, const BIGNUM *);

    // Every byte has an odd number of one bits (0xb5 has five), as the checked key setup requires.
    DES_cblock key = {0xb5, 0xcb, 0x15, 0x04, 0x80, 0x23, 0x26, 0xc7};
    DES_key_schedule schedule;
    DESede_key_schedule keys;
    // The rest of the array is zero, so the eight bytes that the decrypt branch passes are all
    // initialised.
    unsigned char buffer[16] = "abc";
    unsigned char out[16];
    int32_t len = 3;
    bool ok = false;
    if (name == "des_random_key") {
        ok = reinterpret_cast<Random>(sym("des_random_key"))(&key) == 1;
    } else if (name == "des_set_key_checked") {
        // Success is 0 here, while des_random_key and DESede_set_key report it as 1.
        ok = reinterpret_cast<Checked>(sym("des_set_key_checked"))(&key, &schedule) == 0;
    } else if (name == "DESede_set_key") {
        ok = reinterpret_cast<SetKey>(sym("DESede_set_key"))(&keys, &key, &key, &key) == 1;
    } else if (name == "DESede_get_key") {
        reinterpret_cast<GetKey>(sym("DESede_get_key"))((dir / "first.key").c_str(), &keys);
        // The export returns nothing, so the file it creates is the evidence: three keys of 8
        // bytes make 24.
        ok = std::filesystem::file_size(dir / "first.key") == 24;
    } else if (name == "DESede_encrypt") {
        // The schedules come straight from libcrypto; using DESede_set_key would make that export
        // the first call instead.
        DES_set_key_unchecked(&key, &keys.K1);
        keys.K2 = keys.K3 = keys.K1;
        reinterpret_cast<Encrypt>(sym("DESede_encrypt"))(keys, buffer, out, &len);
        // len goes in as 3 and comes back as 8, the input padded to one DES block.
        ok = len == 8;
    } else if (name == "DESede_decrypt") {
        DES_set_key_unchecked(&key, &keys.K1);
        keys.K2 = keys.K3 = keys.K1;
        len = 8;
        ok = reinterpret_cast<Decrypt>(sym("DESede_decrypt"))(keys, buffer, out, &len) == len;
    } else if (name == "DESede_genkey") {
        char text[34] = {0};
        reinterpret_cast<GenKey>(sym("DESede_genkey"))(text);
        // 24 key bytes encode to 32 base64 characters; with the newline that is 33, and the
        // array's last byte holds the terminator.
        ok = std::strlen(text) == 33 && text[32] == '\n';
    } else if (name == "MD5Digest") {
        reinterpret_cast<Digest>(sym("MD5Digest"))(buffer, 3, out);
        // The published MD5 test value for "abc".
        ok = hex(out, 16) == "900150983cd24fb0d6963f7d28e17f72";
    } else if (name == "MD5Print") {
        const unsigned char digest[16] = {0};
        const std::string printed =
            capture_stdout([&] { reinterpret_cast<Print>(sym("MD5Print"))(digest); });
        // Sixteen zero bytes print as 32 digits, with no newline after them.
        ok = printed == std::string(32, '0');
    } else if (name == "RSA_gen_keys") {
        BIGNUM *n = BN_new(), *d = BN_new(), *e = BN_new();
        ok = reinterpret_cast<GenRsa>(sym("RSA_gen_keys"))(n, d, e) == 1 && BN_num_bits(n) == 1024;
        BN_free(n), BN_free(d), BN_free(e);
    } else if (name == "RSA_encrypt" || name == "RSA_decrypt") {
        BIGNUM *m = BN_new(), *e = BN_new(), *n = BN_new();
        BN_set_word(m, 4), BN_set_word(e, 13), BN_set_word(n, 497);
        BIGNUM *r = reinterpret_cast<Exp>(sym(name.c_str()))(m, e, n);
        // 4^13 mod 497: 4^4 is 256, 4^8 leaves 429, 4^12 leaves 484, and 484 * 4 = 1936 leaves
        // 445.
        ok = r != nullptr && BN_is_word(r, 445);
        // The caller frees the result too; BN_free ignores null, so a failed call needs no branch.
        BN_free(r), BN_free(m), BN_free(e), BN_free(n);
    }
    return ok ? 0 : 1;
}

// In a fresh child process, where the call is the library's first; 100 when
// the child did not exit.
int first_call_in_child(const std::string &name, const std::filesystem::path &dir) {
    const ChildResult child = run_in_child([&] { return first_call(name, dir); });
    // A negative code means the child did not exit by itself; 100 is distinct from the 0, 1 and 99
    // of first_call.
    return child.exit_code >= 0 ? child.exit_code : 100;
}

TEST(Module, AnyExportCanBeTheFirstCall) {
    TempDir dir;
    // One directory serves all the children, since only the DESede_get_key branch creates a file
    // in it.
    for (const char *name : kExports) EXPECT_EQ(first_call_in_child(name, dir.path()), 0) << name;
}

}  // namespace
