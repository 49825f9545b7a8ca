// SPDX-License-Identifier: Apache-2.0
// NIST CAVP response files.
#ifndef DAZORID32_TESTS_SUPPORT_CAVP_H
#define DAZORID32_TESTS_SUPPORT_CAVP_H

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace dazorid32::test {

// The fields of one record, in file order, tagged with the section
// ("ENCRYPT" or "DECRYPT") it stands in.
struct CavpRecord {
    std::string section;
    std::vector<std::pair<std::string, std::string>> fields;
    // Throws when the record has no field |name|.
    std::string get(const std::string &name) const;
};
std::vector<CavpRecord> read_cavp(const std::filesystem::path &path);

}  // namespace dazorid32::test

#endif
