/*
 * Gives tests their byte and text conversions, scratch directories and files, captured standard
 * output, an independent triple-DES result from OpenSSL, a random source that fails on demand, and
 * a reader for CAVP vector files. Helpers report failure by throwing, while the clean-up in
 * destructors stays silent. The failing random source is a process-wide swap of OpenSSL's method:
 * the constructor saves the old one, the destructor restores it, and in between random_bytes
 * throws as well. Capturing output and creating directories have separate Windows and POSIX
 * versions.
 */
#include "support.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace dazorid32::test {

std::string hex(const unsigned char *data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High half first, so 0xAF becomes "af".
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

Bytes unhex(const std::string &text) {
    if (text.size() % 2 != 0) throw std::invalid_argument("odd hex length: " + text);
    Bytes bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Takes the two digits at offset 2 * i: for "0aff", i = 1 reads "ff" and stores 255. Text
        // that does not start with a number makes stoul throw.
        bytes[i] = static_cast<unsigned char>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
    }
    return bytes;
}

Bytes random_bytes(size_t size) {
    Bytes bytes(size);
    // A size of zero skips the generator, so it succeeds even while random calls are made to fail.
    if (size != 0 && RAND_bytes(bytes.data(), static_cast<int>(size)) != 1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    return bytes;
}

#ifdef _WIN32

// The C runtime's descriptors stand in for POSIX ones; stdout is bound to
// descriptor 1 in the runtime the library shares with the tests.
std::string capture_stdout(const std::function<void()> &body) {
    // Sends text already buffered to the real stdout, so that it does not end up in the capture.
    std::fflush(stdout);
    int fds[2];
    // Asks for a 65536-byte pipe without newline translation. Nothing reads it until body returns,
    // so the output has to fit.
    if (::_pipe(fds, 1 << 16, _O_BINARY) != 0) throw std::runtime_error("pipe failed");
    const int saved = ::_dup(1);
    ::_dup2(fds[1], 1);
    ::_close(fds[1]);
    body();
    // Pushes out what body left in the buffer while descriptor 1 is still the pipe.
    std::fflush(stdout);
    ::_dup2(saved, 1);
    ::_close(saved);
    std::string text;
    char buffer[4096];
    int n;
    // Ends when read returns 0, which needs every write end closed; putting the saved descriptor
    // back on 1 closed the last one held here.
    while ((n = ::_read(fds[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    ::_close(fds[0]);
    return text;
}

// No mkdtemp: a random name, created only if it is not taken.
TempDir::TempDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = base / ("dazorid32-test-" + hex(random_bytes(6)));
        // Returns false when the directory already exists, and then another name is tried; other
        // errors throw.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

#else

std::string capture_stdout(const std::function<void()> &body) {
    // Text buffered before the capture must leave through the real stdout, not the pipe.
    std::fflush(stdout);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const int saved = ::dup(1);
    ::dup2(fds[1], 1);
    ::close(fds[1]);
    // The pipe is drained only after |body| returns; a temporary file would
    // not block, but output of the tests here stays far below a pipe's size.
    body();
    // Has to run before descriptor 1 is restored, or the buffered tail of body's output would miss
    // the pipe.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Reaches end of file because restoring descriptor 1 closed the last write end held here; with
    // one still open, read would wait forever.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    return text;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dazorid32-test-XXXXXX").string();
    // mkdtemp replaces the X's in place and creates the directory, so pattern holds the real name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

#endif

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken away the owner's rights to the directory, which would stop the
    // removal. Both calls use the error_code form, so that failures do not throw out of a
    // destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

Bytes read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // Stream buffer iterators hand over every byte as it is, without skipping whitespace.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes evp_des_ede3_cbc(const Bytes &key24, const Bytes &data, bool encrypt, const Bytes &iv) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    const Bytes zero(8, 0);
    // An empty iv stands for eight zero bytes.
    const Bytes &vector = iv.empty() ? zero : iv;
    // The length test precedes the initialisation because OpenSSL reads 24 key bytes from a bare
    // pointer. With padding off, data must be a multiple of 8 bytes long; otherwise the final call
    // fails and this throws.
    if (!ctx || key24.size() != 24 ||
        EVP_CipherInit_ex(ctx.get(), EVP_des_ede3_cbc(), nullptr, key24.data(), vector.data(),
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        throw std::runtime_error("EVP DES-EDE3-CBC setup failed");
    }
    // Leaves room for one block beyond the input; the resize below cuts it to the bytes really
    // written.
    Bytes out(data.size() + 8);
    int n = 0, tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
        throw std::runtime_error("EVP DES-EDE3-CBC failed");
    }
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

namespace {

std::atomic<int> failing_random_calls{0};

// Zero is OpenSSL's failure result; out is left unwritten, and each attempt is counted so that a
// test can tell whether randomness was asked for.
int fail_bytes(unsigned char *, int) {
    ++failing_random_calls;
    return 0;
}

int fail_status() { return 0; }

const RAND_METHOD failing_method = {
    nullptr,     // seed
    fail_bytes,  // bytes
    nullptr,     // cleanup
    nullptr,     // add
    fail_bytes,  // pseudorand
    fail_status, // status
};

}  // namespace

// The saved method is fetched before the replacement goes in, and the shared counter restarts at
// zero for each object.
FailingRandom::FailingRandom() : saved_(RAND_get_rand_method()) {
    failing_random_calls = 0;
    if (RAND_set_rand_method(&failing_method) != 1) {
        throw std::runtime_error("RAND_set_rand_method failed");
    }
}

FailingRandom::~FailingRandom() {
    RAND_set_rand_method(static_cast<const RAND_METHOD *>(saved_));
}

int FailingRandom::calls() { return failing_random_calls; }

std::string CavpRecord::get(const std::string &name) const {
    // Searches in file order, so the first of several fields with the same name wins.
    for (const auto &[key, value] : fields) {
        if (key == name) return value;
    }
    throw std::out_of_range("CAVP record has no field " + name);
}

std::vector<CavpRecord> read_cavp(const std::filesystem::path &path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::vector<CavpRecord> records;
    std::string section, line;
    bool open = false;
    while (std::getline(in, line)) {
        // Files with CRLF line ends would otherwise keep '\r' in values, and their blank lines
        // would not look empty.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') {
            // A blank or comment line ends the current record; the next field line starts a new
            // one.
            open = false;
            continue;
        }
        if (line[0] == '[') {
            // For "[ENCRYPT]" the bracket is found at 8, so seven characters from offset 1 give
            // "ENCRYPT". The section applies to the records that follow, until the next header.
            section = line.substr(1, line.find(']') - 1);
            open = false;
            continue;
        }
        const auto eq = line.find(" = ");
        // A line without " = " is skipped and leaves the current record open.
        if (eq == std::string::npos) continue;
        if (!open) {
            // Created only when a field turns up, so runs of blank lines make no empty records.
            records.push_back({section, {}});
            open = true;
        }
        // "COUNT = 0" splits at 5 into "COUNT" and "0"; later " = " sequences stay in the value.
        records.back().fields.emplace_back(line.substr(0, eq), line.substr(eq + 3));
    }
    return records;
}

}  // namespace dazorid32::test
