// SPDX-License-Identifier: Apache-2.0
// rsa_mod_exp against OpenSSL's BN_mod_exp on non-negative operands.
//
// Input: three size bytes, then the big-endian bytes of the base, the
// exponent and the modulus, each 1 to 256 bytes long (size byte + 1, fewer
// when the input runs out).
//
// Checked: for a modulus of 1 or more the result is BN_mod_exp's, except for
// a zero exponent, where the loop never runs and the result is 1 unreduced,
// also for the modulus 1 (BN_mod_exp gives 0 there); a zero modulus gives
// NULL. The operands are left unchanged.
#include <memory>

#include <openssl/bn.h>

#include "bignum.h"
#include "fuzz_support.h"
#include "rsa/rsa.h"

using namespace dazorid32::fuzz;
using dazorid32::detail::rsa_mod_exp;
using dazorid32::test::BnPtr;

namespace {

BnPtr number(const Bytes &bytes) {
    BnPtr n(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    FUZZ_CHECK(n != nullptr);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input input(data, size);
    uint8_t sizes[3];
    if (!input.take(sizes, sizeof sizes)) return 0;
    const BnPtr m = number(input.take_up_to(size_t{sizes[0]} + 1));
    const BnPtr e = number(input.take_up_to(size_t{sizes[1]} + 1));
    const BnPtr n = number(input.take_up_to(size_t{sizes[2]} + 1));
    const BnPtr m0(BN_dup(m.get())), e0(BN_dup(e.get())), n0(BN_dup(n.get()));
    FUZZ_CHECK(m0 && e0 && n0);

    const BnPtr got(rsa_mod_exp(m.get(), e.get(), n.get()));
    FUZZ_CHECK(BN_cmp(m.get(), m0.get()) == 0);
    FUZZ_CHECK(BN_cmp(e.get(), e0.get()) == 0);
    FUZZ_CHECK(BN_cmp(n.get(), n0.get()) == 0);
    if (BN_is_zero(n.get())) {
        FUZZ_CHECK(got == nullptr);
        return 0;
    }
    FUZZ_CHECK(got != nullptr);
    FUZZ_CHECK(got.get() != m.get() && got.get() != e.get() && got.get() != n.get());

    BnPtr want(BN_new());
    FUZZ_CHECK(want != nullptr);
    if (BN_is_zero(e.get())) {
        FUZZ_CHECK(BN_one(want.get()) == 1);
    } else {
        BN_CTX *ctx = BN_CTX_new();
        FUZZ_CHECK(ctx != nullptr);
        FUZZ_CHECK(BN_mod_exp(want.get(), m.get(), e.get(), n.get(), ctx) == 1);
        BN_CTX_free(ctx);
    }
    FUZZ_CHECK(BN_cmp(got.get(), want.get()) == 0);
    return 0;
}
