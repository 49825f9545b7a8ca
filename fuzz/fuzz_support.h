/* SPDX-License-Identifier: Apache-2.0 */
// Helpers shared by the fuzz targets: reading fields off the fuzzer's input,
// keys, and a check that turns a wrong result into a crash the fuzzer keeps
// as a reproducer. The OpenSSL oracles are the tests' own; they throw when
// OpenSSL fails, which the fuzzer reports as a crash too.
#ifndef DAZORID32_FUZZ_SUPPORT_H
#define DAZORID32_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "dazorid32.h"
#include "evp.h"
#include "keys.h"

namespace dazorid32::fuzz {

using test::Bytes;

[[noreturn]] inline void fail(const char *what, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : ::dazorid32::fuzz::fail(#condition, __FILE__, __LINE__))

// Input consumed from the front, field by field.
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    size_t left() const { return size_; }
    const uint8_t *rest() const { return data_; }
    bool take(void *into, size_t count) {
        if (count > size_) return false;
        std::memcpy(into, data_, count);
        data_ += count;
        size_ -= count;
        return true;
    }
    // Up to |count| bytes, fewer when the input runs out.
    Bytes take_up_to(size_t count) {
        const size_t n = count < size_ ? count : size_;
        Bytes bytes(data_, data_ + n);
        data_ += n;
        size_ -= n;
        return bytes;
    }

private:
    const uint8_t *data_;
    size_t size_;
};

// The record for the 24 bytes at |key24|, or false when OpenSSL refuses
// them. A random byte has odd parity only half the time, so three raw keys
// would pass once in 2^24 inputs and the fuzzer would spend nearly all of its
// time on refusals: the parity is set first, and only the weak keys are still
// refused. |key24| receives the keys as loaded.
inline bool load_keys(unsigned char *key24, DESede_key_schedule &keys) {
    test::set_odd_parity(key24, 24);
    const auto record = test::record_from_block(key24);
    if (record) keys = *record;
    return record.has_value();
}

using test::digit_padded;
using test::evp_des_ede3_cbc;
using test::evp_encode_block;
using test::evp_md5;

}  // namespace dazorid32::fuzz

#endif
