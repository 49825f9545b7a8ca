// SPDX-License-Identifier: Apache-2.0
// encrypt and decrypt: files under triple DES, keys from a key file or a key
// text.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "common/wipe.h"
#include "dazorid32.h"
#include "des/cbc.h"
#include "des_lanes.h"
#include "file_io.h"
#include "jobs.h"
#include "keys.h"
#include "progress.h"
#include "status.h"
#include "text.h"

namespace {

using namespace dazorid;

struct CipherOptions {
    std::string input = "-";
    std::string output = "-";
    std::string key_file;
    std::string key_text;
    bool base64 = false;
    bool force = false;  // encrypt onto a terminal
    bool progress = false;
    std::string jobs;  // decrypt: how many threads, when given
    const CLI::Option *jobs_option = nullptr;
    // Which of the two was given: an empty name must still be refused.
    const CLI::Option *key_file_option = nullptr;
    const CLI::Option *key_text_option = nullptr;
};

// Text and ciphertext go through in segments of this size, whatever the
// length of the whole: whole blocks of 8 bytes and whole base64 lines of 57,
// about 1 MiB, so that memory stays small and each decryption job is worth a
// thread. The one-shot calls take at most INT32_MAX - 7 bytes; the segments
// have no such limit.
constexpr size_t kSegment = 456 * 2300;
static_assert(kSegment % 8 == 0 && kSegment % 57 == 0);

constexpr const char *kProgressHelp =
    "Show on standard error, when it is a terminal, how far the run has come";

bool uses_key_file(const CipherOptions &options) { return options.key_file_option->count() > 0; }

// Checks made before anything is read or written: where the keys and the
// result come from and go, so that a refused command leaves no trace.
void check_places(const CipherOptions &options) {
    if (!uses_key_file(options) && options.key_text_option->count() == 0) {
        misuse("one of --key-file and --key-text is needed");
    }
    if (options.output.empty()) {
        misuse("the output name is empty (-o needs the name of a file, or - for standard output)");
    }
    if (options.key_text == "-" && options.input == "-" && !uses_key_file(options)) {
        misuse("standard input cannot hold both the key text and the input");
    }
}

// Refuses an output that is the file the keys come from. Asked again once a
// key file exists: two free names that a file system takes for one (app.key
// and APP.KEY where case is ignored) are one file only from then on.
void check_not_keys(const CipherOptions &options, const Output &output) {
    const std::string &keys = uses_key_file(options) ? options.key_file : options.key_text;
    if (keys != "-" && !keys.empty() && output.is_file(keys)) {
        fail((options.output == "-" ? std::string("standard output")
                                    : "the output " + shown(options.output)) +
             " is the " + (uses_key_file(options) ? "key file" : "key text") +
             " itself; writing it would destroy the keys");
    }
}

// Refuses a stream output that is the input (standard output appended to
// it, say), as cat does: each segment written would be read again, and the
// file would grow until the disk is full. An output file named by -o is
// written beside its name and may replace the input.
void check_not_input(const CipherOptions &options, const Output &output, const InputFile &input) {
    if (input.regular() && output.streams_into(input.info())) {
        fail(shown(options.input) +
             ": input file is output file: what is written would be read "
             "again (-o with the input's name replaces it whole)");
    }
}

// Ciphertext as base64 text or as it is, read in segments.
class CiphertextReader {
public:
    CiphertextReader(InputFile &input, bool base64) : input_(input), base64_(base64) {}

    // Fills |data| with up to |size| bytes of ciphertext; fewer only at the end.
    size_t fill(unsigned char *data, size_t size) {
        if (!base64_) return input_.fill(data, size);
        while (decoded_.size() - taken_ < size && !ended_) {
            char text[65536];
            const size_t got = input_.read(text, sizeof text);
            decoded_.consume(taken_);
            taken_ = 0;
            const bool good = got == 0 ? decoder_.finish(decoded_)
                                       : decoder_.feed(std::string_view(text, got), decoded_);
            if (!good) fail(shown(input_.path()) + " is not base64 text");
            ended_ = got == 0;
        }
        const size_t count = std::min(size, decoded_.size() - taken_);
        if (count > 0) std::memcpy(data, decoded_.data() + taken_, count);
        taken_ += count;
        return count;
    }

private:
    InputFile &input_;
    const bool base64_;
    Base64Decoder decoder_;
    Buffer decoded_;
    size_t taken_ = 0;  // bytes of |decoded_| handed out
    bool ended_ = false;
};

// The size that --progress counts towards: that of a regular file.
std::optional<std::uint64_t> known_size(const InputFile &input) {
    if (!input.regular()) return std::nullopt;
    return input.info().size;
}

[[noreturn]] void not_a_ciphertext(const std::string &input, std::uint64_t length) {
    fail(shown(input) + " is not a ciphertext: its length, " + std::to_string(length) +
         " bytes, is not a positive multiple of 8");
}

// Encryption is one CBC chain: each block needs the ciphertext of the one
// before it, so it runs on one thread, segment after segment.
int run_encrypt(const CipherOptions &options) {
    check_places(options);
    Output output(options.output, Access::Usual);
    check_not_keys(options, output);
    output.check_replaceable();
    if (!options.base64 && !options.force && output.streams() && output.is_terminal()) {
        fail(
            "ciphertext is not written onto a terminal: use -o FILE or --base64, or -f to "
            "force it");
    }
    InputFile input(options.input);
    check_not_input(options, output, input);
    Keys keys;
    if (uses_key_file(options)) {
        load_key_file(options.key_file, keys, KeyUse::Encrypt);
    } else {
        load_key_text(options.key_text, keys);
    }
    check_not_keys(options, output);

    Progress progress(options.progress, known_size(input));
    Buffer segment;
    segment.resize(kSegment + 8);
    DES_cblock chain = {};
    const dazorid32::detail::Wipe<DES_cblock> wipe_chain(chain);
    for (;;) {
        const size_t got = input.fill(segment.data(), kSegment);
        progress.add(got);
        size_t length = got;
        if (got < kSegment) {
            // The end: the last block carries the digit padding.
            const size_t whole = got / 8 * 8;
            length = whole + dazorid32::detail::pad_tail(segment.data() + whole, got - whole);
        }
        dazorid32::detail::ede3_cbc_segment(keys.record, segment.data(), segment.data(), length,
                                            chain, DES_ENCRYPT);
        if (options.base64) {
            const std::string text = base64_lines(segment.data(), length);
            output.write(text.data(), text.size());
        } else {
            output.write(segment.data(), length);
        }
        if (got < kSegment) break;
    }
    input.check_unchanged();
    input.close();
    output.commit();
    return 0;
}

// One segment of ciphertext, decrypted in place on a worker thread.
struct Segment {
    Buffer data;
    size_t length = 0;
    DES_cblock chain = {};  // the ciphertext block before the segment
};

// Decryption needs of each block only the ciphertext and the block before
// it, so segments decrypt on several threads at once, each from the last
// ciphertext block of the segment before, and are written in order. The
// last plaintext block is held back until the end shows it to be the last:
// its padding decides how much of it is plaintext, and whether a file
// output appears at all.
int run_decrypt(const CipherOptions &options) {
    check_places(options);
    const unsigned jobs = options.jobs_option->count() > 0 ? parse_jobs(options.jobs) : cpu_count();
    Output output(options.output, Access::Private);
    check_not_keys(options, output);
    output.check_replaceable();
    InputFile input(options.input);
    check_not_input(options, output, input);
    if (!options.base64 && input.regular() &&
        (input.info().size == 0 || input.info().size % 8 != 0)) {
        not_a_ciphertext(options.input, input.info().size);
    }
    Keys keys;
    if (uses_key_file(options)) {
        load_key_file(options.key_file, keys, KeyUse::Decrypt);
    } else {
        load_key_text(options.key_text, keys);
    }
    check_not_keys(options, output);

    // Progress counts ciphertext, of which text holds an unknown amount.
    Progress progress(options.progress, options.base64 ? std::nullopt : known_size(input));
    CiphertextReader reader(input, options.base64);
    std::vector<Buffer> spare;  // segments written out, for reuse
    DES_cblock chain = {};
    unsigned char held[8] = {};  // the last plaintext block so far
    std::uint64_t total = 0;
    bool ended = false;
    const dazorid32::detail::Wipe<DES_cblock> wipe_chain(chain);
    const dazorid32::detail::Wipe<decltype(held)> wipe_held(held);

    auto next = [&](Segment &segment) {
        if (ended) return false;
        if (spare.empty()) {
            segment.data.resize(kSegment);
        } else {
            segment.data = std::move(spare.back());
            spare.pop_back();
        }
        segment.length = reader.fill(segment.data.data(), kSegment);
        total += segment.length;
        ended = segment.length < kSegment;
        if (ended && (total == 0 || total % 8 != 0)) not_a_ciphertext(options.input, total);
        if (segment.length == 0) return false;
        std::memcpy(segment.chain, chain, sizeof chain);
        std::memcpy(chain, segment.data.data() + segment.length - 8, sizeof chain);
        return true;
    };
    auto work = [&](Segment &segment) {
        decrypt_segment(keys, segment.data.data(), segment.length, segment.chain);
    };
    bool holding = false;
    auto emit = [&](Segment &segment) {
        const dazorid32::detail::Wipe<DES_cblock> wipe_segment_chain(segment.chain);
        progress.add(segment.length);
        if (holding) output.write(held, sizeof held);
        output.write(segment.data.data(), segment.length - 8);
        std::memcpy(held, segment.data.data() + segment.length - 8, sizeof held);
        holding = true;
        spare.push_back(std::move(segment.data));
    };
    run_in_order<Segment>(jobs, next, work, emit);

    input.check_unchanged();
    input.close();
    const int tail = dazorid32::detail::unpad_tail(held);
    if (tail < 0) {
        fail(shown(options.input) +
             " does not decrypt under these keys (wrong keys or damaged data)");
    }
    output.write(held, static_cast<size_t>(tail));
    output.commit();
    return 0;
}

void add_cipher_options(CLI::App *command, CipherOptions &options, const char *input_help,
                        const char *output_help, const char *key_file_help,
                        const char *base64_help) {
    command->add_option("input", options.input, input_help)
        ->type_name("FILE")
        ->capture_default_str();
    command->add_option("-o,--output", options.output, output_help)
        ->type_name("FILE")
        ->capture_default_str();
    CLI::Option_group *keys = command->add_option_group("keys", "Where the keys come from");
    CLI::Option *key_file =
        keys->add_option("-k,--key-file", options.key_file, key_file_help)->type_name("PATH");
    CLI::Option *key_text =
        keys->add_option("--key-text", options.key_text,
                         "File holding one key line as 'dazorid genkey' prints it")
            ->type_name("PATH");
    key_file->excludes(key_text);
    options.key_file_option = key_file;
    options.key_text_option = key_text;
    command->add_flag("-a,--base64", options.base64, base64_help);
}

}  // namespace

void dazorid::cmd_encrypt(CLI::App *encrypt, CommandSet &commands) {
    auto encrypt_options = std::make_shared<CipherOptions>();
    encrypt->description("Encrypt a file with triple DES");
    encrypt->add_flag("--progress", encrypt_options->progress, kProgressHelp);
    add_cipher_options(encrypt, *encrypt_options, "File to encrypt; - reads standard input",
                       "Ciphertext file, replaced only when all went well; - for standard output",
                       "Key file of 24 bytes, as 'dazorid genkey -k' makes it",
                       "Write the ciphertext as base64 text");
    encrypt->add_flag("-f,--force", encrypt_options->force,
                      "Write the ciphertext onto a terminal all the same");
    commands.on(encrypt, [encrypt_options] { return run_encrypt(*encrypt_options); });
}

void dazorid::cmd_decrypt(CLI::App *decrypt, CommandSet &commands) {
    auto decrypt_options = std::make_shared<CipherOptions>();
    decrypt->description("Decrypt a file that encrypt made");
    decrypt->add_flag("--progress", decrypt_options->progress, kProgressHelp);
    add_cipher_options(decrypt, *decrypt_options, "File to decrypt; - reads standard input",
                       "Plaintext file (access rights 600), replaced only when all went well; "
                       "- for standard output",
                       "Key file of 24 bytes that encrypted", "Read the ciphertext as base64 text");
    decrypt_options->jobs_option =
        decrypt->add_option("-j,--jobs", decrypt_options->jobs, kJobsHelp)->type_name("N");
    decrypt->footer(
        "The format carries no integrity check: only the padding digit in the last byte\n"
        "is checked. Damage before the last two blocks is never noticed, and wrong keys\n"
        "or damage in the last two blocks are refused only when that byte comes out as\n"
        "no pad digit; otherwise they decrypt to garbage without a word.");
    commands.on(decrypt, [decrypt_options] { return run_decrypt(*decrypt_options); });
}
