// Errors, wiped buffers, whole-file input, all-or-nothing output and the
// capture of what the library prints.
#ifndef DAZORID_TOOLS_FILES_H
#define DAZORID_TOOLS_FILES_H

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace dazorid {

// Exit statuses: a failed operation, and a command line that makes no sense.
constexpr int kFailed = 1;
constexpr int kMisuse = 2;

// Failure is the one line that main reports on standard error, with the exit
// status that goes with it.
class Failure : public std::runtime_error {
public:
    Failure(int status, const std::string &message)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

[[noreturn]] void fail(const std::string &message);
[[noreturn]] void misuse(const std::string &message);

// The text of errno value |error|.
std::string error_text(int error);
// How a path appears in messages: quoted, or "standard input" for "-".
std::string shown(const std::string &path);

// Buffer owns bytes that may be secret: plaintext, keys. Every copy it lets go
// of, on growth or at the end, is wiped first.
class Buffer {
public:
    Buffer() = default;
    ~Buffer();
    Buffer(Buffer &&other) noexcept;
    Buffer &operator=(Buffer &&other) noexcept;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;

    unsigned char *data() { return bytes_.get(); }
    const unsigned char *data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void reserve(size_t capacity);
    // New bytes are zero.
    void resize(size_t size);
    void append(const void *data, size_t size);

private:
    std::unique_ptr<unsigned char[]> bytes_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// read_input reads all of |path| ("-": standard input) into a buffer with
// |spare| bytes of room behind the data. More than |limit| bytes are refused
// with |limit_reason| in the message, for a regular file before any is read.
Buffer read_input(const std::string &path, size_t limit, const std::string &limit_reason,
                  size_t spare = 0);

// Who may read an output file that the tool creates.
enum class Access {
    Usual,    // as the umask allows, or as the file it replaces allowed
    Private,  // the owner only
};

// write_output puts |size| bytes at |path| ("-": standard output). A file is
// written beside its final name and renamed into place only once all of it is
// on disk, so a failure leaves whatever was there before.
void write_output(const std::string &path, const void *data, size_t size, Access access);

// write_new_private_file creates |path| readable by its owner only and never
// replaces an existing file: keys that are already in use stay where they are.
void write_new_private_file(const std::string &path, const void *data, size_t size);
// refuse_existing fails when |path| exists, before any work is spent on it.
void refuse_existing(const std::string &path);

// flush_stdout reports a failed write to standard output (a full disk, a
// closed pipe) instead of losing it at exit.
void flush_stdout();

// capture_stdout runs |body| with standard output sent elsewhere and returns
// what was printed meanwhile. The library reports refused keys only there,
// and those lines must not end up in the middle of a ciphertext.
std::string capture_stdout(const std::function<void()> &body);

// ensure_standard_streams opens /dev/null on any of descriptors 0, 1 and 2
// that the caller left closed, so that no file the tool opens takes their
// place.
void ensure_standard_streams();

}  // namespace dazorid

#endif
