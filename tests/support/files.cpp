// SPDX-License-Identifier: Apache-2.0
#include "files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#ifndef _WIN32
#include <cstdlib>
#endif

namespace dazorid32::test {

#ifdef _WIN32

// No mkdtemp: a random name, created only if it is not taken.
TempDir::TempDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = base / ("dazorid32-test-" + hex(random_bytes(6)));
        // False means the directory already exists, so the next attempt draws another name; other
        // errors throw.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

#else

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "dazorid32-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

#endif

TempDir::~TempDir() {
    // A test may have taken its own rights away; they are needed to remove it.
    std::error_code ignored;
    // The error_code overloads keep failures from throwing out of the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

Bytes read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // Stream buffer iterators take each byte as it is; formatted reading would skip whitespace.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> list_directory(const std::filesystem::path &dir) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so sorting makes results comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::filesystem::path name_of_length(const std::filesystem::path &dir, size_t length,
                                     const std::string &leaf) {
    std::filesystem::path deep = dir;
    const auto size = [&] { return deep.string().size(); };
    // Components of 200 characters while the rest keeps room for one more
    // and a last one of at least 50.
    while (size() + 1 + 200 + 1 + 50 + 1 + leaf.size() < length) deep /= std::string(200, 'd');
    if (size() + 1 + 1 + 1 + leaf.size() > length)
        throw std::runtime_error("name_of_length: too short");
    deep /= std::string(length - size() - 1 - 1 - leaf.size(), 'e');
    std::filesystem::create_directories(deep);
    return deep / leaf;
}

}  // namespace dazorid32::test
