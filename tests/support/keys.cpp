// SPDX-License-Identifier: Apache-2.0
#include "keys.h"

#include <cstring>
#include <stdexcept>

namespace dazorid32::test {

const Key kWeakKeys[16] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
    {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE},
    {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1},
    {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1},
    {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE},
    {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E},
    {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE},
    {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

// Each key is also usable where the checked key set-up of record_from_block must succeed.
const Key kGoodKeys[3] = {{0xb5, 0xcb, 0x15, 0x04, 0x80, 0x23, 0x26, 0xc7},
                          {0x3d, 0xf1, 0x86, 0xe3, 0xe3, 0x52, 0xa2, 0x0d},
                          {0xe6, 0x43, 0xb0, 0xd6, 0x3e, 0xe3, 0x0e, 0x37}};

const Key kEvenParityKey = {0xb5, 0xcb, 0x15, 0x04, 0x80, 0x23, 0x26, 0xc6};

namespace {

// Shifts the byte right until nothing is left, adding up the low bits on the way. 0xc7 has five
// bits set and gives true; 0xc6 has four and gives false, as does zero.
bool odd(unsigned char byte) {
    int count = 0;
    for (unsigned bits = byte; bits != 0; bits >>= 1) count += static_cast<int>(bits & 1u);
    return count % 2 == 1;
}

}  // namespace

bool has_odd_parity(const unsigned char *bytes, size_t size) {
    // Stops at the first even byte; an empty range passes, since nothing in it is even.
    for (size_t i = 0; i < size; ++i) {
        if (!odd(bytes[i])) return false;
    }
    return true;
}

void set_odd_parity(unsigned char *bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        // Flipping one bit changes the number of set bits by one, so the parity turns odd
        // whichever way the low bit goes: 0xc6 becomes 0xc7. Bytes that are already odd stay
        // untouched.
        if (!odd(bytes[i])) bytes[i] ^= 1u;
    }
}

Bytes block_of(const Key &k1, const Key &k2, const Key &k3) {
    // The keys lie end to end at offsets 0, 8 and 16, the layout that key_at and record_from_block
    // read back.
    Bytes bytes(k1.begin(), k1.end());
    bytes.insert(bytes.end(), k2.begin(), k2.end());
    bytes.insert(bytes.end(), k3.begin(), k3.end());
    return bytes;
}

Key key_at(const Bytes &block, size_t index) {
    // Must come before the copy, which has no bounds check of its own. Index 2 needs at least 24
    // bytes; a longer block is accepted.
    if (block.size() < 8 * (index + 1)) throw std::out_of_range("no key " + std::to_string(index));
    Key key;
    std::memcpy(key.data(), block.data() + 8 * index, 8);
    return key;
}

std::optional<DESede_key_schedule> record_from_block(const unsigned char *block24) {
    // Gives the whole record a defined value before the schedules are written into it.
    DESede_key_schedule keys = sentinel_record();
    DES_key_schedule *fields[3] = {&keys.K1, &keys.K2, &keys.K3};
    for (int i = 0; i < 3; ++i) {
        DES_cblock key;
        std::memcpy(key, block24 + 8 * i, 8);
        // OpenSSL returns non-zero for wrong parity and for a weak key. The first refusal ends the
        // loop, and the partly filled record is dropped.
        if (DES_set_key_checked(&key, fields[i]) != 0) return std::nullopt;
    }
    return keys;
}

std::optional<DESede_key_schedule> record_from_block(const Bytes &block) {
    if (block.size() != 24)
        throw std::invalid_argument("a key block of " + std::to_string(block.size()) + " bytes");
    return record_from_block(block.data());
}

DES_key_schedule schedule_of(const Key &key) {
    DES_key_schedule schedule;
    DES_cblock block;
    std::memcpy(block, key.data(), 8);
    // The unchecked call also schedules weak keys and keys of even parity, for which
    // record_from_block returns nothing.
    DES_set_key_unchecked(&block, &schedule);
    return schedule;
}

bool same_schedule(const DES_key_schedule &a, const DES_key_schedule &b) {
    // Compares raw memory; a and b are references, so sizeof gives the size of the whole schedule,
    // not of a pointer.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_record(const DESede_key_schedule &a, const DESede_key_schedule &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

DESede_key_schedule sentinel_record() {
    DESede_key_schedule keys;
    std::memset(&keys, 0xA5, sizeof keys);
    return keys;
}

const DES_key_schedule &sentinel_schedule() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const DESede_key_schedule keys = sentinel_record();
    return keys.K1;
}

}  // namespace dazorid32::test
