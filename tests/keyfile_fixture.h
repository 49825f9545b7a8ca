// SPDX-License-Identifier: Apache-2.0
// The fixture of the key-file tests: a private directory, a file name in it,
// and the load of a record that starts out as a sentinel.
#ifndef DAZORID32_TESTS_KEYFILE_FIXTURE_H
#define DAZORID32_TESTS_KEYFILE_FIXTURE_H

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "bytes.h"
#include "capture.h"
#include "dazorid32.h"
#include "files.h"
#include "keys.h"

namespace dazorid32::test {

namespace fs = std::filesystem;

// What a call that loads nothing prints: one refusal per key.
inline const char *const kAllMissing = "Key error -1\nKey error -1\nKey error -1\n";

// Encrypts one fixed block with |keys|: a compact fingerprint of a record.
inline std::string fingerprint(DESede_key_schedule keys) {
    unsigned char block[16] = "fingerprint";
    int32_t len = 11;
    unsigned char out[16];
    DESede_encrypt(keys, block, out, &len);
    return hex(out, 16);
}

class KeyFile : public ::testing::Test {
protected:
    TempDir dir;
    fs::path file = dir / "keys.bin";

    // Loads |path| into a sentinel record and returns what was printed.
    std::string get_key(const fs::path &path, DESede_key_schedule &keys) {
        keys = sentinel_record();
        return capture_stdout([&] { DESede_get_key(path.string().c_str(), &keys); });
    }

    static void expect_loaded(const DESede_key_schedule &keys, const Bytes &block) {
        EXPECT_TRUE(same_schedule(keys.K1, schedule_of(key_at(block, 0)))) << "K1";
        EXPECT_TRUE(same_schedule(keys.K2, schedule_of(key_at(block, 1)))) << "K2";
        EXPECT_TRUE(same_schedule(keys.K3, schedule_of(key_at(block, 2)))) << "K3";
    }

    static void expect_untouched(const DESede_key_schedule &keys) {
        const DESede_key_schedule sentinel = sentinel_record();
        EXPECT_EQ(std::memcmp(&keys, &sentinel, sizeof keys), 0) << "the record was changed";
    }
};

}  // namespace dazorid32::test

#endif
