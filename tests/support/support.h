// Helpers shared by the unit tests: hex conversion, capture of standard
// output, private temporary directories and OpenSSL oracles.
#ifndef DAZORID32_TESTS_SUPPORT_H
#define DAZORID32_TESTS_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace dazorid32::test {

using Bytes = std::vector<unsigned char>;

std::string hex(const unsigned char *data, size_t size);
inline std::string hex(const Bytes &bytes) { return hex(bytes.data(), bytes.size()); }
Bytes unhex(const std::string &text);

// Random bytes from OpenSSL's generator (not the library's).
Bytes random_bytes(size_t size);

// Runs |body| with the process's standard output (file descriptor 1 and
// stdout) sent to a pipe and returns everything written meanwhile.
std::string capture_stdout(const std::function<void()> &body);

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

// OpenSSL's EVP DES-EDE3-CBC, padding off, of |data| (a whole number of
// blocks) under the 24-byte key K1||K2||K3 and |iv| (zero when empty).
Bytes evp_des_ede3_cbc(const Bytes &key24, const Bytes &data, bool encrypt,
                       const Bytes &iv = {});

// While alive, OpenSSL's RAND_bytes (and everything drawing on it) goes to a
// test-only method that counts the calls and fails every one of them. The
// method in place before is restored afterwards.
class FailingRandom {
public:
    FailingRandom();
    ~FailingRandom();
    FailingRandom(const FailingRandom &) = delete;
    FailingRandom &operator=(const FailingRandom &) = delete;
    static int calls();

private:
    const void *saved_;
};

// Fields of a NIST CAVP response file: one map per record, in file order,
// each tagged with the section ("ENCRYPT" or "DECRYPT") it stands in.
struct CavpRecord {
    std::string section;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string get(const std::string &name) const;
};
std::vector<CavpRecord> read_cavp(const std::filesystem::path &path);

}  // namespace dazorid32::test

#endif
