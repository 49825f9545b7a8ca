// SPDX-License-Identifier: Apache-2.0
// The core's CBC over segments against the one-call exports: the input's
// keys, then two plans of segment sizes (four bytes each, a size of 0 to 7
// blocks per byte), then the message. Encrypted in the first plan's segments
// with the tail padded, it must give DESede_encrypt's bytes; decrypted in the
// second plan's segments, in place, and ended by unpad_tail as the tool's
// decrypt ends, the plaintext followed by the pad zeroed.
#include <algorithm>
#include <cstring>

#include "des/cbc.h"
#include "fuzz_support.h"

using namespace dazorid32::fuzz;
using dazorid32::detail::ede3_cbc_segment;
using dazorid32::detail::pad_tail;
using dazorid32::detail::unpad_tail;

namespace {

// Runs the |size| bytes at |in| into |out| in segments of the plan's sizes,
// taken in turn, from and into |chain|; an all-empty plan is one segment.
void in_segments(const DESede_key_schedule &keys, const unsigned char (&plan)[4],
                 const unsigned char *in, unsigned char *out, size_t size, DES_cblock &chain,
                 int direction) {
    bool any = false;
    for (const unsigned char blocks : plan) any = any || blocks % 8 != 0;
    size_t done = 0;
    for (size_t step = 0; done < size; ++step) {
        const size_t part =
            any ? std::min(8 * static_cast<size_t>(plan[step % 4] % 8), size - done) : size;
        ede3_cbc_segment(keys, in + done, out + done, part, chain, direction);
        done += part;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input input(data, size);
    unsigned char key24[24];
    unsigned char encrypt_plan[4], decrypt_plan[4];
    if (!input.take(key24, sizeof key24) || !input.take(encrypt_plan, 4) ||
        !input.take(decrypt_plan, 4)) {
        return 0;
    }
    DESede_key_schedule keys;
    if (!load_keys(key24, keys)) return 0;
    const Bytes plain(input.rest(), input.rest() + input.left());
    const size_t whole = plain.size() - plain.size() % 8;
    const size_t padded = whole + 8;

    Bytes expected(plain);
    expected.resize(padded);
    int32_t len = static_cast<int32_t>(plain.size());
    DESede_encrypt(keys, expected.data(), expected.data(), &len);
    FUZZ_CHECK(len == static_cast<int32_t>(padded));

    // The tail block chains from the block the last segment handed back.
    Bytes cipher(padded);
    DES_cblock chain = {0};
    in_segments(keys, encrypt_plan, plain.data(), cipher.data(), whole, chain, DES_ENCRYPT);
    unsigned char tail[8];
    std::copy(plain.begin() + static_cast<long>(whole), plain.end(), tail);
    FUZZ_CHECK(pad_tail(tail, plain.size() - whole) == 8);
    ede3_cbc_segment(keys, tail, cipher.data() + whole, 8, chain, DES_ENCRYPT);
    FUZZ_CHECK(cipher == expected);
    FUZZ_CHECK(std::memcmp(chain, cipher.data() + whole, 8) == 0);

    Bytes back(cipher);
    DES_cblock back_chain = {0};
    in_segments(keys, decrypt_plan, back.data(), back.data(), padded, back_chain, DES_DECRYPT);
    FUZZ_CHECK(std::memcmp(back_chain, cipher.data() + whole, 8) == 0);
    FUZZ_CHECK(unpad_tail(back.data() + whole) == static_cast<int>(plain.size() - whole));
    FUZZ_CHECK(std::equal(plain.begin(), plain.end(), back.begin()));
    FUZZ_CHECK(std::all_of(back.begin() + static_cast<long>(plain.size()), back.end(),
                           [](unsigned char byte) { return byte == 0; }));
    return 0;
}
