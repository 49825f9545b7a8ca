// genkey, encrypt and decrypt, and the two ways of loading keys.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "commands.h"
#include "files.h"
#include "text.h"

namespace dazorid {

namespace {

constexpr size_t kKeyFileBytes = 24;
// Base64 turns 3 bytes into 4 characters, so 24 bytes make exactly 32 characters with no padding.
constexpr size_t kKeyTextChars = 32;

// One library call takes a signed 32-bit length. Encryption adds 1 to 8 bytes
// of padding, and the padded length must still fit.
constexpr size_t kMaxPlaintext = INT32_MAX - 8;
// The longest plaintext, 2147483639 bytes, takes one byte of padding and so becomes exactly these
// 2147483640 bytes.
constexpr size_t kMaxCiphertext = INT32_MAX - 7;  // the largest multiple of 8
// Base64 of the largest ciphertext, with room for CR LF line ends.
constexpr size_t kMaxBase64Text = (kMaxCiphertext / 3 + 1) * 4 / 76 * 78 + 80;

std::string why_refused(int32_t code) {
    switch (code) {
    case -1:
        return "a byte lacks odd parity";
    case -2:
        return "it is a weak or semi-weak DES key";
    default:
        return "refused with code " + std::to_string(code);
    }
}

// The reason a file could not be created at |path|, judged from its folder.
std::string why_not_created(const std::string &path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare file name has no folder part and is created in the current directory.
    if (folder.empty()) folder = ".";
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return error_text(errno);
    if (!S_ISDIR(info.st_mode)) return error_text(ENOTDIR);
    // Making a file needs both write and search permission on the folder.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return error_text(errno);
    return "the library could not write it";
}

// Names the refused keys of |block| ("key 2: a byte lacks odd parity"), or
// returns an empty text when all three pass.
std::string refused_keys(const unsigned char *block) {
    // Each key is checked on its own, so that the message can name every refused one and not just
    // the first. Key i starts at byte 8 * i and is counted from 1 for the user: bytes 8 to 15 are
    // "key 2".
    std::string found;
    for (int i = 0; i < 3; ++i) {
        DES_cblock key;
        DES_key_schedule scratch;
        std::memcpy(key, block + 8 * i, sizeof key);
        const int32_t code = des_set_key_checked(&key, &scratch);
        // The key and the schedule made from it are both wiped in each round, whatever the check
        // said.
        OPENSSL_cleanse(key, sizeof key);
        OPENSSL_cleanse(&scratch, sizeof scratch);
        if (code != 0) {
            if (!found.empty()) found += "; ";
            found += "key " + std::to_string(i + 1) + ": " + why_refused(code);
        }
    }
    return found;
}

// Explains why DESede_get_key refused the keys of |path|, which it reported
// with the |codes| it printed.
[[noreturn]] void explain_key_file(const std::string &path, bool existed,
                                   const std::vector<int32_t> &codes) {
    // Runs after the library has already refused the file, and looks at the file again to find a
    // cause it can put into words: missing, unreadable, too short, or holding bad keys. Every path
    // ends in fail, which does not return.
    const std::string name = "key file " + shown(path);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // A file that was missing before the call and is missing still could not be created; one
        // that was there before has vanished or become unreachable.
        if (!existed) fail("cannot create " + name + ": " + why_not_created(path));
        fail("cannot read " + name + ": " + error_text(errno));
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot read " + name + ": " + error_text(errno));
    unsigned char block[kKeyFileBytes];
    size_t got = 0;
    int error = 0;
    // A read may deliver fewer bytes than asked for, so it is repeated until the block is full,
    // the file ends or an error comes. An interrupted read is simply tried again.
    while (got < sizeof block) {
        const ssize_t n = ::read(fd, block + got, sizeof block - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    std::string refused;
    // A short block is not checked, as its tail was never filled.
    if (got == sizeof block) refused = refused_keys(block);
    // The wipe comes before the calls to fail below, since none of them returns here.
    OPENSSL_cleanse(block, sizeof block);
    if (error != 0) fail("cannot read " + name + ": " + error_text(error));
    if (got < sizeof block) {
        fail(name + " holds " + std::to_string(got) + " bytes; a key file holds 24 (three keys)");
    }
    if (!refused.empty()) fail(name + " holds refused keys: " + refused);
    // The file changed meanwhile; the library's own report is all there is.
    std::string printed;
    for (int32_t code : codes) printed += " Key error " + std::to_string(code);
    fail(name + ": the library refused its keys:" + printed);
}

}  // namespace

// The record starts as zeros, so it has a defined content even when loading fails before the
// library fills it.
Keys::Keys() { std::memset(&record, 0, sizeof record); }

// Clears the key schedules on every way out of a command, including an exception from a later
// step.
Keys::~Keys() { OPENSSL_cleanse(&record, sizeof record); }

// Loads through DESede_get_key, which makes a new key file when there is none. What went wrong is
// learned from the lines it prints, so the call runs inside capture_stdout.
void load_key_file(const std::string &path, Keys &keys, bool may_create) {
    struct stat info {};
    // Noted before the library call, because that call may create the file and a later look could
    // not tell the difference.
    const bool existed = ::stat(path.c_str(), &info) == 0;
    if (!existed) {
        if (errno != ENOENT) fail("cannot use key file " + shown(path) + ": " + error_text(errno));
        // Has to be refused before the library is called, which would otherwise make fresh keys
        // that cannot decrypt the data.
        if (!may_create) {
            fail("key file " + shown(path) +
                 " does not exist; decrypting needs the key file that encrypted");
        }
    } else if (S_ISDIR(info.st_mode)) {
        fail("key file " + shown(path) + " is a directory");
    }

    const std::string printed =
        capture_stdout([&] { DESede_get_key(path.c_str(), &keys.record); });

    std::vector<int32_t> codes;
    std::string other;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
        int code = 0;
        char tail = 0;
        if (std::sscanf(line.c_str(), "Key error %d%c", &code, &tail) == 1) {
            codes.push_back(code);
        } else {
            other += line + "\n";
        }
    }
    // Other lines are passed on first, because explain_key_file does not return and they would be
    // lost.
    if (!other.empty()) std::fputs(other.c_str(), stderr);
    if (!codes.empty()) explain_key_file(path, existed, codes);
    if (!other.empty()) fail("key file " + shown(path) + ": unexpected output of the library");
}

void load_key_text(const std::string &path, Keys &keys) {
    const std::string name = "key text " + shown(path);
    Buffer file = read_input(path, 4096, "a key text is one line of 32 characters");
    const std::string_view text =
        trim(std::string_view(reinterpret_cast<const char *>(file.data()), file.size()));
    // Checked before decoding, so that a text of the wrong shape gets a message about its shape
    // and not about its decoded size.
    bool well_formed = text.size() == kKeyTextChars;
    for (char c : text) well_formed = well_formed && is_base64_alphabet(c);
    if (!well_formed) {
        fail(name + " is not one line of 32 base64 characters as 'dazorid genkey' prints it");
    }
    Buffer block;
    // The size is tested as well, because the copy below takes exactly 24 bytes from the block.
    if (!base64_decode(text, block) || block.size() != kKeyFileBytes) {
        fail(name + " does not decode to 24 bytes");
    }
    DES_cblock key[3];
    std::memcpy(key, block.data(), sizeof key);
    const int32_t accepted = DESede_set_key(&keys.record, &key[0], &key[1], &key[2]);
    // The copy is wiped before the result is looked at, so a refusal does not leave it on the
    // stack. The block keeps the keys for refused_keys, and its destructor wipes them.
    OPENSSL_cleanse(key, sizeof key);
    if (accepted != 1) {
        const std::string refused = refused_keys(block.data());
        // DESede_set_key may refuse although the single checks find nothing; the message then says
        // just that.
        fail(name + " holds refused keys: " + (refused.empty() ? "DESede_set_key said no" : refused));
    }
}

namespace {

void load_keys(const CipherOptions &options, Keys &keys, bool may_create) {
    // A key file wins if both options are set. A key text is never created, so may_create matters
    // for the key file alone.
    if (!options.key_file.empty()) {
        load_key_file(options.key_file, keys, may_create);
    } else {
        load_key_text(options.key_text, keys);
    }
}

void check_streams(const CipherOptions &options) {
    // Both would read the same stream, and whichever came first would use up what the other needs.
    if (options.key_text == "-" && options.input == "-") {
        misuse("standard input cannot hold both the key text and the input");
    }
}

}  // namespace

int run_genkey(const GenkeyOptions &options) {
    // Tested before a key is made, so that no key is drawn just to be thrown away.
    if (!options.out.empty()) refuse_existing(options.out);
    // Holds 32 characters and the newline in the last place. There is no terminating zero, so it
    // must be written by its size and not as a C string.
    char line[kKeyTextChars + 1];
    DESede_genkey(line);
    // The newline and the 32 characters are the only sign of success looked at here.
    bool well_formed = line[0] != '\0' && line[kKeyTextChars] == '\n';
    for (size_t i = 0; well_formed && i < kKeyTextChars; ++i) {
        well_formed = is_base64_alphabet(line[i]);
    }
    if (!well_formed) {
        OPENSSL_cleanse(line, sizeof line);
        fail("no key could be made (the random source failed)");
    }
    try {
        if (options.out.empty()) {
            write_output("-", line, sizeof line, Access::Private);
        } else {
            write_new_private_file(options.out, line, sizeof line);
        }
    } catch (...) {
        // A failed write must not leave the key text on the stack, so it is wiped before the
        // exception goes on.
        OPENSSL_cleanse(line, sizeof line);
        throw;
    }
    OPENSSL_cleanse(line, sizeof line);
    return 0;
}

int run_encrypt(const CipherOptions &options) {
    check_streams(options);
    Buffer data = read_input(options.input, kMaxPlaintext,
                             "one DESede_encrypt call takes at most " +
                                 std::to_string(kMaxPlaintext) + " bytes",
                             8);
    Keys keys;
    load_keys(options, keys, true);

    // Taken before the buffer grows, as the library needs the length without the padding. The cast
    // fits, since the limit given to read_input is 8 below INT32_MAX.
    auto length = static_cast<int32_t>(data.size());
    // The padding goes into the input buffer itself, behind the data.
    data.resize(data.size() + 8);
    DESede_encrypt(keys.record, data.data(), data.data(), &length);
    if (length < 0) fail("DESede_encrypt refused the length of " + shown(options.input));

    // The call has replaced the length by that of the ciphertext: 100 bytes of input become 104.
    // The buffer is then 108 bytes long, so its own size must not be used for the output.
    const auto size = static_cast<size_t>(length);
    if (options.base64) {
        const std::string text = base64_lines(data.data(), size);
        write_output(options.output, text.data(), text.size(), Access::Usual);
    } else {
        write_output(options.output, data.data(), size, Access::Usual);
    }
    return 0;
}

int run_decrypt(const CipherOptions &options) {
    check_streams(options);
    const std::string reason = "one DESede_decrypt call takes at most " +
                               std::to_string(kMaxCiphertext) + " bytes";
    Buffer cipher;
    if (options.base64) {
        const Buffer text = read_input(options.input, kMaxBase64Text, reason);
        const std::string_view view(reinterpret_cast<const char *>(text.data()), text.size());
        if (!base64_decode(view, cipher)) fail(shown(options.input) + " is not base64 text");
        // The limit on the text is not enough: it leaves room for line ends, and a text without
        // them could decode to more than one call takes.
        if (cipher.size() > kMaxCiphertext) {
            fail(shown(options.input) + " is too large (" + std::to_string(cipher.size()) +
                 " bytes of ciphertext): " + reason);
        }
    } else {
        cipher = read_input(options.input, kMaxCiphertext, reason);
    }
    // Encryption always pads, so even an empty plaintext gives 8 bytes, and an empty input cannot
    // be a ciphertext.
    if (cipher.empty() || cipher.size() % 8 != 0) {
        fail(shown(options.input) + " is not a ciphertext: its length, " +
             std::to_string(cipher.size()) + " bytes, is not a positive multiple of 8");
    }
    Keys keys;
    // Passing false keeps a mistyped key file name from creating a new file of useless keys.
    load_keys(options, keys, false);

    auto length = static_cast<int32_t>(cipher.size());
    const int32_t plain = DESede_decrypt(keys.record, cipher.data(), cipher.data(), &length);
    // Decryption works in place and returns the length of the plaintext, or a negative number on
    // failure. The test comes before the output, so a failed run writes nothing.
    if (plain < 0) {
        fail(shown(options.input) +
             " does not decrypt under these keys (wrong keys or damaged data)");
    }
    // Only the first bytes up to the returned length are plaintext; the padding behind them is
    // left out. The output is asked for as private, unlike the ciphertext of run_encrypt.
    write_output(options.output, cipher.data(), static_cast<size_t>(plain), Access::Private);
    return 0;
}

}  // namespace dazorid
