// SPDX-License-Identifier: Apache-2.0
// crash_get_key KEYFILE [unnamed|named|rename|exclusive]
//
// Loads KEYFILE with DESede_get_key (creating it when missing) and prints,
// after whatever the library printed, one block encrypted under the loaded
// keys in hex. Two runs print the same line exactly when they loaded the
// same keys, so a caller's ciphertext made before a crash can be checked
// against the key file found after it.
//
// The second argument forces one way of creating the file, by refusing the
// calls that the ways before it need (fs_faults.h): named (no unnamed
// files), rename (no hard links either), exclusive (no renameat2 either).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "dazorid32.h"
#include "fs_faults.h"

using dazorid32::test::FsFaults;
using dazorid32::test::FsFaultScope;

int main(int argc, char **argv) {
    const std::string way = argc == 3 ? argv[2] : "unnamed";
    FsFaults faults;
    if (way == "named" || way == "rename" || way == "exclusive") faults.no_unnamed_files = true;
    if (way == "rename" || way == "exclusive") faults.link_error = EPERM;
    if (way == "exclusive") faults.renameat2_error = EINVAL;
    if ((argc != 2 && argc != 3) || (way != "unnamed" && !faults.no_unnamed_files)) {
        std::fprintf(stderr, "usage: crash_get_key KEYFILE [unnamed|named|rename|exclusive]\n");
        return 2;
    }
    DESede_key_schedule keys;
    std::memset(&keys, 0, sizeof keys);
    {
        std::optional<FsFaultScope> scope;
        if (way != "unnamed") scope.emplace(faults);
        DESede_get_key(argv[1], &keys);
    }
    unsigned char plain[16] = "fingerprint";
    unsigned char cipher[16];
    int32_t len = 11;
    DESede_encrypt(keys, plain, cipher, &len);
    for (int32_t i = 0; i < len; ++i) std::printf("%02x", cipher[i]);
    std::printf("\n");
    return std::fflush(stdout) == 0 ? 0 : 1;
}
