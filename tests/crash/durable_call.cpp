// SPDX-License-Identifier: Apache-2.0
// crash_durable CALLER FILE [unnamed|named|rename|exclusive|noproc] [competitor]
// crash_durable digest FILE
//
// The calls that must leave a durable file, for the power-cut cases, and what
// each leaves at FILE as one line on standard output, to be compared after
// the crash:
//   key      DESede_get_key (creating FILE when missing): after whatever the
//            library printed, one block encrypted under the loaded keys in
//            hex, so two runs print the same line exactly when they loaded
//            the same keys
//   new      DurableFile CreateNew of 1 MiB of fixed bytes: the MD5 of what
//            FILE must hold now (the competitor's bytes when it won)
//   replace  the same through DurableFile Replace
//   digest   the MD5 of what FILE holds, the line new and replace print
//
// The third argument forces one way of creating the file, by refusing the
// calls that the ways before it need (fs_faults.h): named (no unnamed files),
// rename (no hard links either), exclusive (no renameat2 either); noproc
// keeps the unnamed file but no /proc to link it through, so that its bytes
// are copied to a named temporary. With
// "competitor", another writer puts a whole file of its own at the name,
// flushed, just before the call that would give the file its name.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "dazorid32.h"
#include "fs/durable.h"
#include "fs_faults.h"

namespace {

using dazorid32::detail::Commit;
using dazorid32::detail::DurableFile;
using dazorid32::detail::DurableResult;
using dazorid32::detail::Outcome;
using dazorid32::test::FsFaults;
using dazorid32::test::FsFaultScope;

// Three well-formed keys that are not weak: what the competitor's key file
// holds, and its bytes for the other callers.
const unsigned char kCompetitors[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                        0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01,
                                        0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23};

std::vector<unsigned char> our_bytes() {
    std::vector<unsigned char> bytes(1 << 20);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + i / 251);
    return bytes;
}

std::string md5_of(const std::vector<unsigned char> &bytes) {
    unsigned char digest[16];
    MD5Digest(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
    std::string hex;
    char pair[3];
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

bool read_whole(const char *path, std::vector<unsigned char> &bytes) {
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    unsigned char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

// The competitor: a whole file at |path|, on disk with its name before the
// call under test goes on.
void compete(const std::string &path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const bool written = ::write(fd, kCompetitors, sizeof kCompetitors) == sizeof kCompetitors;
    const bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!written || !flushed || dir < 0 || ::fsync(dir) != 0) {
        std::fprintf(stderr, "crash_durable: the competitor could not write %s\n", path.c_str());
    }
    if (dir >= 0) ::close(dir);
}

int usage() {
    std::fprintf(
        stderr,
        "usage: crash_durable key|new|replace FILE [unnamed|named|rename|exclusive|noproc] "
        "[competitor]\n"
        "       crash_durable digest FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return usage();
    const std::string caller = argv[1];
    const std::string path = argv[2];
    if (caller == "digest") {
        std::vector<unsigned char> bytes;
        if (argc != 3) return usage();
        if (!read_whole(path.c_str(), bytes)) {
            std::fprintf(stderr, "crash_durable: cannot read %s: %s\n", path.c_str(),
                         std::strerror(errno));
            return 1;
        }
        std::printf("%s\n", md5_of(bytes).c_str());
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const std::string way = argc >= 4 ? argv[3] : "unnamed";
    const bool competitor = argc == 5 && std::string(argv[4]) == "competitor";
    FsFaults faults;
    if (way == "named" || way == "rename" || way == "exclusive") faults.no_unnamed_files = true;
    if (way == "rename" || way == "exclusive") faults.link_error = EPERM;
    if (way == "exclusive") faults.renameat2_error = EINVAL;
    faults.no_proc = way == "noproc";
    if ((caller != "key" && caller != "new" && caller != "replace") || argc > 5 ||
        (argc == 5 && !competitor) ||
        (way != "unnamed" && !faults.no_unnamed_files && !faults.no_proc)) {
        return usage();
    }
    const std::string leaf = path.substr(path.rfind('/') + 1);
    bool competed = false;
    if (competitor) {
        // The call that would name the file, on the way forced: its target is
        // the leaf, whatever the temporary's name.
        const std::string naming = way == "unnamed" || way == "named" || way == "noproc" ? "linkat"
                                   : way == "rename" ? "renameat2"
                                                     : "openat";
        faults.before_naming = [&, naming](const std::string &function, const std::string &name) {
            const bool naming_call =
                function == naming || (caller == "replace" && function == "renameat");
            if (!competed && naming_call && name == leaf) {
                competed = true;
                if (caller == "replace") ::unlink(path.c_str());
                compete(path);
            }
        };
    }
    std::optional<FsFaultScope> scope;
    if (way != "unnamed" || competitor) scope.emplace(faults);

    if (caller == "key") {
        DESede_key_schedule keys;
        std::memset(&keys, 0, sizeof keys);
        DESede_get_key(path.c_str(), &keys);
        scope.reset();
        unsigned char plain[16] = "fingerprint";
        unsigned char cipher[16];
        int32_t len = 11;
        DESede_encrypt(keys, plain, cipher, &len);
        for (int32_t i = 0; i < len; ++i) std::printf("%02x", cipher[i]);
        std::printf("\n");
    } else {
        const std::vector<unsigned char> ours = our_bytes();
        DurableFile file;
        int error = file.start(path, 0644, caller == "new" ? Commit::CreateNew : Commit::Replace);
        if (error == 0) error = file.write(ours.data(), ours.size());
        DurableResult result{Outcome::Failed, error, {}};
        if (error == 0) result = file.commit();
        scope.reset();
        if (result.outcome == Outcome::Done) {
            std::printf("%s\n", md5_of(ours).c_str());
        } else if (result.outcome == Outcome::Taken) {
            std::printf("%s\n", md5_of({kCompetitors, kCompetitors + sizeof kCompetitors}).c_str());
        } else {
            std::fprintf(stderr, "crash_durable: %s: outcome %d: %s\n", path.c_str(),
                         static_cast<int>(result.outcome), std::strerror(result.error));
            return 1;
        }
    }
    if (competitor && !competed) {
        std::fprintf(stderr, "crash_durable: the competitor never got its moment\n");
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
