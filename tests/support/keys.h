// SPDX-License-Identifier: Apache-2.0
// DES keys for tests: parity, records made by OpenSSL itself, and a few keys
// whose class (good, weak, bad parity) is known.
#ifndef DAZORID32_TESTS_SUPPORT_KEYS_H
#define DAZORID32_TESTS_SUPPORT_KEYS_H

#include <array>
#include <cstddef>
#include <optional>

#include "bytes.h"
#include "dazorid32.h"

namespace dazorid32::test {

using Key = std::array<unsigned char, 8>;

// The 16 weak and semi-weak keys of FIPS 74, in odd-parity form.
extern const Key kWeakKeys[16];
// Three well-formed keys, none weak (NIST CAVP TCBCMMT3, COUNT = 0).
extern const Key kGoodKeys[3];
// kGoodKeys[0] with the parity of its last byte broken.
extern const Key kEvenParityKey;

// True when every one of the |size| bytes has an odd number of bits set.
bool has_odd_parity(const unsigned char *bytes, size_t size = 8);
inline bool has_odd_parity(const Bytes &bytes) {
    return has_odd_parity(bytes.data(), bytes.size());
}
// Sets the low bit of every byte so that each has odd parity.
void set_odd_parity(unsigned char *bytes, size_t size);

Bytes block_of(const Key &k1, const Key &k2, const Key &k3);
// The |index|-th key (0 to 2) of a 24-byte block.
Key key_at(const Bytes &block, size_t index);

// The record of the three keys K1||K2||K3 at |block24|, built by OpenSSL's
// DES_set_key_checked: nothing when it refuses one of them.
std::optional<DESede_key_schedule> record_from_block(const unsigned char *block24);
// As above; throws unless |block| holds exactly 24 bytes.
std::optional<DESede_key_schedule> record_from_block(const Bytes &block);

// OpenSSL's schedule of |key| without any check.
DES_key_schedule schedule_of(const Key &key);
bool same_schedule(const DES_key_schedule &a, const DES_key_schedule &b);
bool same_record(const DESede_key_schedule &a, const DESede_key_schedule &b);

// A record of one recognisable byte pattern, to show what a call left alone.
DESede_key_schedule sentinel_record();
const DES_key_schedule &sentinel_schedule();

}  // namespace dazorid32::test

#endif
