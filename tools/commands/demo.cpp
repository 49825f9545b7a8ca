// SPDX-License-Identifier: Apache-2.0
// demo: the typical use of the library, one step after another, in a folder
// of its own. Keys are shown by fingerprint and size only.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "command.h"
#include "common/wipe.h"
#include "dazorid32.h"
#include "hex.h"
#include "file_io.h"
#include "keys.h"
#include "os/platform.h"
#include "status.h"
#include "text.h"

namespace {

using namespace dazorid;

// Walks through six steps in a fixed order, because later steps use what earlier ones leave
// behind. The key file of step 1 is loaded again in step 3, the ciphertext of step 2 is decrypted
// in step 3 and tried under other keys in step 4, and the digest of step 5 becomes the number that
// RSA handles in step 6. A result that is not as expected ends the run through check(), and
// TempFolder removes the files when run_demo() is left.
const char kMessage[] = "The quick brown fox jumps over the lazy dog";
// Its widely published MD5 digest.
const char kMessageMd5[] = "9e107d9d372bb6826bd81d3542a419d6";

class TempFolder {
public:
    TempFolder() {
        // A nonzero return is an error code. When fail() throws here the destructor does not run,
        // so nothing is removed for a folder that was not made.
        if (const int error = platform::make_temporary_directory("dazorid-demo", path_)) {
            fail("cannot make a temporary folder from '" + path_ + "': " + error_text(error));
        }
        // A signal ends the demo without unwinding; the folder goes then too.
        slot_ = platform::remember_directory(path_);
    }
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would terminate the program. The slot is given up last, so a signal during the removal still
    // finds the folder remembered.
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        platform::forget(slot_);
    }
    // A copy would remove the same folder and forget the same slot a second time.
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const char *name) const { return path_ + "/" + name; }

private:
    std::string path_;
    int slot_ = -1;
};

// The first 8 bytes of the MD5 digest: enough to tell keys apart, nothing
// that helps to recover them.
std::string fingerprint(const unsigned char *data, size_t size) {
    unsigned char digest[16];
    MD5Digest(data, static_cast<uint32_t>(size), digest);
    return hex_of(digest, 8);
}

Buffer encrypt(const Keys &keys, const std::string &message) {
    Buffer buffer;
    buffer.append(message.data(), message.size());
    // Room for the padding: the 43 bytes of kMessage grow to 48, the next multiple of 8, within
    // the 51 reserved here. |length| goes in as the message size and comes back as the ciphertext
    // size, to which the buffer is then cut.
    buffer.resize(message.size() + 8);
    auto length = static_cast<int32_t>(message.size());
    DESede_encrypt(keys.record, buffer.data(), buffer.data(), &length);
    buffer.resize(static_cast<size_t>(length));
    return buffer;
}

// The plaintext, or nothing when DESede_decrypt refuses the ciphertext.
bool decrypt(const Keys &keys, const Buffer &cipher, std::string &plain) {
    Buffer buffer;
    // Decryption overwrites its buffer, so it works on a copy; run_demo() needs the ciphertext of
    // step 2 again in step 4.
    buffer.append(cipher.data(), cipher.size());
    auto length = static_cast<int32_t>(cipher.size());
    const int32_t got = DESede_decrypt(keys.record, buffer.data(), buffer.data(), &length);
    // Tested before the cast below, which would turn a negative result into a huge size. |plain|
    // keeps its old content on this path.
    if (got < 0) return false;
    plain.assign(reinterpret_cast<const char *>(buffer.data()), static_cast<size_t>(got));
    return true;
}

// Returns only when |ok| holds, so the code behind a call may rely on the condition.
void check(bool ok, const char *step, const char *what) {
    if (!ok) fail(std::string("demo step ") + step + ": " + what);
}

int run_demo() {
    const std::string message = kMessage;
    TempFolder folder;
    std::printf("dazorid demo: the typical use of the dazorid32 library, step by step.\n");
    std::printf("Working in a fresh temporary folder: %s\n\n", folder.path().c_str());

    // 1. A key file, created because it is missing.
    const std::string key_path = folder / "demo.key";
    Keys keys;
    DESede_get_key(key_path.c_str(), &keys.record);
    const Buffer key_file = read_input(key_path, 4096, "a key file holds 24 bytes");
    platform::Info info;
    check(platform::describe(key_path, info) == 0 && info.kind == platform::Kind::Regular &&
              key_file.size() == 24,
          "1", "the key file does not hold 24 bytes");
    std::printf("1. Key file\n");
    std::printf("   DESede_get_key found no file demo.key and created it with three fresh keys:\n");
    std::printf("   %zu bytes, access rights %03o, fingerprint %s\n", key_file.size(), info.mode,
                fingerprint(key_file.data(), key_file.size()).c_str());
    std::printf(
        "   (the dazorid tool makes a key file only when asked: 'dazorid genkey -k FILE';\n");
    std::printf("   'dazorid encrypt -k FILE' refuses a FILE that does not exist)\n");

    // 2. Encrypt the message.
    const Buffer cipher = encrypt(keys, message);
    std::printf("2. Encrypt\n");
    std::printf("   message: \"%s\" (%zu bytes)\n", message.c_str(), message.size());
    std::printf("   DESede_encrypt padded it to whole 8-byte blocks: %zu bytes of ciphertext\n",
                cipher.size());
    std::printf("   ciphertext in base64: %s", base64_lines(cipher.data(), cipher.size()).c_str());

    // 3. Decrypt with keys loaded afresh from the same file, as another
    // process would.
    Keys again;
    DESede_get_key(key_path.c_str(), &again.record);
    std::string plain;
    check(decrypt(again, cipher, plain), "3", "DESede_decrypt refused the ciphertext");
    check(plain == message, "3", "the decrypted text differs from the message");
    std::printf("3. Decrypt\n");
    std::printf("   DESede_get_key loaded the same keys from demo.key again;\n");
    std::printf("   DESede_decrypt gave back %zu bytes: \"%s\", the message\n", plain.size(),
                plain.c_str());

    // 4. A key as text, loaded through DESede_set_key.
    char line[33];
    const dazorid32::detail::Wipe<decltype(line)> wipe_line(line);
    DESede_genkey(line);
    check(line[0] != '\0', "4", "DESede_genkey made no key");
    const std::string text_path = folder / "demo.keytext";
    write_new_private_file(text_path, line, sizeof line);
    const std::string line_print = fingerprint(reinterpret_cast<unsigned char *>(line), 32);
    Keys text_keys;
    load_key_text(text_path, text_keys);
    const Buffer cipher2 = encrypt(text_keys, message);
    check(decrypt(text_keys, cipher2, plain) && plain == message, "4",
          "the message does not round-trip under the key text");
    const bool differs = cipher2.size() != cipher.size() ||
                         std::memcmp(cipher2.data(), cipher.data(), cipher.size()) != 0;
    check(differs, "4", "two fresh keys gave the same ciphertext");
    std::string other;
    const bool accepted = decrypt(text_keys, cipher, other);
    std::printf("4. Key text\n");
    std::printf("   DESede_genkey made a key line of 33 bytes (32 base64 characters and a line\n");
    std::printf("   feed), fingerprint %s; DESede_set_key loaded it from demo.keytext\n",
                line_print.c_str());
    std::printf("   the message round-trips under it, with a ciphertext unlike step 2's\n");
    std::printf("   step 2's ciphertext under these keys: %s\n",
                accepted ? "decrypts to other bytes (the format carries no check)"
                         : "refused by DESede_decrypt");

    // 5. MD5 of the message.
    unsigned char digest[16];
    MD5Digest(reinterpret_cast<const unsigned char *>(message.data()),
              static_cast<uint32_t>(message.size()), digest);
    const std::string digest_hex = hex_of(digest, sizeof digest);
    check(digest_hex == kMessageMd5, "5", "MD5Digest differs from the published digest");
    std::printf("5. MD5\n");
    std::printf("   MD5Digest of the message: %s, the published digest of this sentence\n",
                digest_hex.c_str());

    // 6. An RSA key and a round trip of the digest, read as a number.
    const Bignum n(BN_new()), e(BN_new()), d(BN_new());
    check(n && e && d, "6", "out of memory");
    check(RSA_gen_keys(n.get(), d.get(), e.get()) == 1, "6", "RSA_gen_keys failed");
    const Bignum m(BN_bin2bn(digest, sizeof digest, nullptr));
    check(m != nullptr, "6", "out of memory");
    const Bignum c(RSA_encrypt(m.get(), e.get(), n.get()));
    check(c != nullptr, "6", "RSA_encrypt failed");
    const Bignum back(RSA_decrypt(c.get(), d.get(), n.get()));
    check(back != nullptr && BN_cmp(back.get(), m.get()) == 0, "6",
          "RSA_decrypt did not give back the number");
    std::printf("6. RSA\n");
    std::printf("   RSA_gen_keys made a modulus n of %d bits, a public exponent e of %d bits\n",
                BN_num_bits(n.get()), BN_num_bits(e.get()));
    std::printf("   and a private exponent d of %d bits ('dazorid rsa keygen' prints them)\n",
                BN_num_bits(d.get()));
    const std::string c_hex = to_hex(c.get());
    std::printf("   RSA_encrypt of the digest as a number: %s... (%d bits)\n",
                c_hex.substr(0, 24).c_str(), BN_num_bits(c.get()));
    std::printf("   RSA_decrypt gave back %s, the digest\n", to_hex(back.get()).c_str());

    std::printf("\nEvery step worked; the temporary folder is removed.\n");
    flush_stdout();
    return 0;
}

}  // namespace

void dazorid::cmd_demo(CLI::App *demo, CommandSet &commands) {
    demo->description("Walk through the typical use in a fresh temporary directory, step by step");
    commands.on(demo, [] { return run_demo(); });
}
