// SPDX-License-Identifier: Apache-2.0
// Private temporary directories and whole-file reads and writes.
#ifndef DAZORID32_TESTS_SUPPORT_FILES_H
#define DAZORID32_TESTS_SUPPORT_FILES_H

#include <filesystem>
#include <string>
#include <vector>

#include "bytes.h"

namespace dazorid32::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

Bytes read_file(const std::filesystem::path &path);
void write_file(const std::filesystem::path &path, const Bytes &bytes);

// The names in |dir|, sorted.
std::vector<std::string> list_directory(const std::filesystem::path &dir);

// A name of exactly |length| characters ending in /|leaf|, below |dir| through
// directories made for it: a name near the system's limit (PATH_MAX) whose
// leaf is short.
std::filesystem::path name_of_length(const std::filesystem::path &dir, size_t length,
                                     const std::string &leaf);

}  // namespace dazorid32::test

#endif
