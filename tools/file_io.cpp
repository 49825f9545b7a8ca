// SPDX-License-Identifier: Apache-2.0
#include "file_io.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "common/wipe.h"
#include "fs/durable.h"
#include "jobs.h"
#include "os/platform.h"
#include "status.h"

namespace dazorid {

namespace durable = dazorid32::detail;

namespace {

[[noreturn]] void too_large(const std::string &path, const std::string &reason,
                            const std::string &size) {
    fail(shown(path) + " is too large (" + size + "): " + reason);
}

[[noreturn]] void cannot(const char *what, const std::string &path, int error) {
    fail(std::string(what) + " " + shown(path) + ": " + error_text(error));
}

[[noreturn]] void not_flushed(const std::string &path, int error) {
    fail(shown(path) + " is in place, but its directory could not be flushed (" +
         error_text(error) + "): the new file may not survive a crash");
}

// A temporary copy that could not be removed is named, so that the user can
// remove it: the tool never ends well with one left.
std::string leftover_note(const durable::DurableResult &result) {
    if (result.leftover.empty()) return "";
    return "; a temporary copy could not be removed: " +
           shown(platform::shown_native(result.leftover));
}

[[noreturn]] void left_over(const std::string &path, const durable::DurableResult &result) {
    fail(shown(path) + " is in place, but its temporary copy " +
         shown(platform::shown_native(result.leftover)) + " could not be removed (" +
         error_text(result.error) + "); remove it");
}

// Why a rename cannot replace |path| where the shell's '>' could write, or
// would replace it with a file that others see otherwise; empty when
// nothing stands in the way.
std::string rename_refusal(const std::string &path, const std::string &target,
                           const platform::Info &info) {
    const std::string why =
        info.kind == platform::Kind::Missing ? "cannot create " : "cannot replace ";
    switch (platform::rename_hindrance(target, info)) {
    case platform::RenameHindrance::None: break;
    case platform::RenameHindrance::Unreadable:
        return why + shown(path) +
               ": its directory cannot be read, and the new name must be flushed to disk through "
               "it (the tool writes a new file and renames it into place)";
    case platform::RenameHindrance::NotOwned:
        return why + shown(path) + ": it belongs to another user, and the file that replaces it " +
               "would be yours (the tool replaces by rename; only root can give a file away)";
    case platform::RenameHindrance::Sticky:
        return why + shown(path) + ": it belongs to another user in a sticky directory, where " +
               "only its owner may rename over it (the tool replaces by rename)";
    case platform::RenameHindrance::MoreNames:
        return why + shown(path) + ": it has " + std::to_string(info.links) +
               " names, and the others would keep the old bytes (the tool replaces by rename)";
    case platform::RenameHindrance::MountPoint:
        return why + shown(path) + ": something is mounted on it, and no rename replaces a " +
               "mount point (the tool replaces by rename)";
    }
    return "";
}

}  // namespace

// --- Input -------------------------------------------------------------------

bool opened_by_name(const std::string &path) {
    return path != "-" && platform::descriptor_named(path) < 0;
}

InputFile::InputFile(const std::string &path, platform::Detail detail) : path_(path) {
    if (path == "-") {
        file_ = platform::File::standard(platform::Stream::Input);
    } else if (const int fd = platform::descriptor_named(path); fd >= 0) {
        if (const int error = platform::share_descriptor(fd, file_)) {
            fail(shown(path) + ": " + error_text(error));
        }
    } else if (const int error = platform::open_for_reading(path, file_)) {
        fail(shown(path) + ": " + error_text(error));
    }
    // An input that cannot say what it is (Wine's standard input, at
    // times) is read as a stream.
    if (platform::describe(file_, info_, detail) != 0) info_ = platform::Info{};
    if (info_.kind == platform::Kind::Directory) fail(shown(path) + ": " + error_text(EISDIR));
}

size_t InputFile::read(void *data, size_t size) {
    size_t got = 0;
    if (const int error = file_.read(data, size, got)) {
        fail(shown(path_) + ": " + error_text(error));
    }
    read_ += got;
    return got;
}

size_t InputFile::fill(void *data, size_t size) {
    auto *bytes = static_cast<unsigned char *>(data);
    size_t done = 0;
    while (done < size) {
        const size_t got = read(bytes + done, size - done);
        if (got == 0) break;
        done += got;
    }
    return done;
}

void InputFile::check_unchanged() {
    if (!regular()) return;
    // Every byte the file held when opened, and then the end: the reads saw
    // it neither cut nor grown, and a change after the end was read leaves
    // what was read one state of the file. No second look is needed.
    if (read_ == info_.size) return;
    // Files that merely report more than they hold (as some kernel files
    // do) keep their size, and are read as they are.
    platform::Info after;
    if (const int error = platform::describe(file_, after, platform::Detail::Identity)) {
        fail(shown(path_) + ": " + error_text(error));
    }
    if (after.size != info_.size) {
        fail(shown(path_) + ": changed while it was read (" + std::to_string(info_.size) +
             " bytes when opened, " + std::to_string(after.size) + " now)");
    }
}

size_t read_piece(InputFile &input, Buffer &piece, size_t size) {
    piece.clear();
    return piece.append_from(size,
                             [&](unsigned char *at, size_t room) { return input.read(at, room); });
}

Buffer read_input(const std::string &path, size_t limit, const std::string &limit_reason,
                  size_t spare, platform::Info *opened) {
    InputFile input(path, opened != nullptr ? platform::Detail::Trust : platform::Detail::Identity);
    if (opened != nullptr) *opened = input.info();
    Buffer buffer;
    if (input.regular() && input.info().size > 0) {
        if (input.info().size > limit) {
            too_large(path, limit_reason, std::to_string(input.info().size) + " bytes");
        }
        buffer.reserve(static_cast<size_t>(input.info().size) + spare + 1);
    }
    if (buffer.capacity() == 0) {
        // A pipe or a device gives no size: room for the limit is set aside
        // at once, which costs only the pages that data fills, so that no
        // growth ever holds two copies. Where the system refuses that much
        // address space, the buffer grows as data comes, up to the limit.
        try {
            buffer.reserve(limit + spare);
        } catch (const std::bad_alloc &) {
        }
    }
    unsigned char chunk[65536];
    const dazorid32::detail::Wipe<decltype(chunk)> wipe_chunk(chunk);
    for (;;) {
        const size_t got = input.read(chunk, sizeof chunk);
        if (got == 0) break;
        if (got > limit - buffer.size()) {
            too_large(path, limit_reason, "more than " + std::to_string(limit) + " bytes");
        }
        buffer.append(chunk, got, limit + spare);
    }
    buffer.reserve(buffer.size() + spare);
    return buffer;
}

// --- Output ------------------------------------------------------------------

// The file on its way to the target, and the watch that lists its temporary
// name for the signal handler (declared first: it outlives the file).
struct Output::Pending {
    platform::Temporaries temporaries;
    durable::DurableFile file;
};

Output::Output(const std::string &path, Access access) : path_(path), access_(access) {
    if (path == "-") return;
    if (const int fd = platform::descriptor_named(path); fd >= 0) {
        // The descriptor the shell opened, with its offset and its appending;
        // a closed one fails as "-" does.
        if (const int error = platform::share_descriptor(fd, stream_)) {
            cannot("cannot write", path, error);
        }
        return;
    }
    platform::Info info;
    if (const int error = platform::describe(path, info)) cannot("cannot write", path, error);
    switch (info.kind) {
    case platform::Kind::Directory: cannot("cannot write", path, EISDIR);
    case platform::Kind::Other:
        // A device or a pipe has no file to replace: it is written into
        // (opened at the first write), or /dev/null would be renamed away.
        return;
    case platform::Kind::Regular: {
        // A rename would replace even a file that the caller may not write;
        // what protects the file decides, as it does for the shell.
        if (const int error = platform::may_write(path)) cannot("cannot write", path, error);
        target_ = path;
        if (info.link) {
            if (const int error = platform::resolve(path, target_)) {
                cannot("cannot resolve", path, error);
            }
        }
        // The new file takes the old one's place by a rename in its
        // directory, which needs the right to change that directory.
        const int error = platform::may_create_in(platform::directory_of(target_));
        if (error == EACCES || error == EPERM) {
            fail("cannot replace " + shown(path) +
                 ": its directory is not writable (the tool replaces by rename)");
        }
        if (error != 0) cannot("cannot replace", path, error);
        refusal_ = rename_refusal(path, target_, info);
        exists_ = true;
        mode_ = access == Access::Private ? 0600u : info.mode;
        return;
    }
    case platform::Kind::Missing: break;
    }
    if (info.link) fail("cannot write " + shown(path) + ": it is a symbolic link to nothing");
    if (const int error = platform::may_create_in(platform::directory_of(path))) {
        cannot("cannot create", path, error);
    }
    refusal_ = rename_refusal(path, path, info);
    target_ = path;
    mode_ = access == Access::Private ? 0600u : platform::default_mode();
}

Output::~Output() = default;

bool Output::is_terminal() const {
    if (path_ == "-")
        return platform::is_terminal(platform::File::standard(platform::Stream::Output));
    return stream_.is_open() && platform::is_terminal(stream_);
}

bool Output::is_file(const std::string &path) const {
    if (!target_.empty()) return same_file(target_, path);
    platform::Info theirs;
    return platform::describe(path, theirs) == 0 && streams_into(theirs);
}

bool Output::streams_into(const platform::Info &file) const {
    if (!target_.empty()) return false;
    platform::Info mine;
    int error = 0;
    if (stream_.is_open()) {
        error = platform::describe(stream_, mine, platform::Detail::Identity);
    } else if (path_ == "-") {
        error = platform::describe(platform::File::standard(platform::Stream::Output), mine,
                                   platform::Detail::Identity);
    } else {
        error = platform::describe(path_, mine);  // a device or a pipe, not opened yet
    }
    return error == 0 && mine.kind == platform::Kind::Regular &&
           platform::same_identity(mine, file);
}

void Output::write(const void *data, size_t size) {
    if (path_ == "-") {
        // What others printed through stdio goes first; the bytes then go
        // straight to the descriptor, so that an error is seen here and not
        // again at exit.
        flush_stdout();
        const platform::File out = platform::File::standard(platform::Stream::Output);
        if (const int error = out.write_all(data, size)) {
            fail("cannot write to standard output: " + error_text(error));
        }
        return;
    }
    if (target_.empty() && !stream_.is_open()) {
        if (const int error = platform::open_for_writing(path_, stream_)) {
            cannot("cannot write", path_, error);
        }
        platform::Info info;
        if (platform::describe(stream_, info) == 0 && info.kind == platform::Kind::Regular) {
            // The device or pipe went away and the open made a file in its
            // place: that file is replaced whole like any other.
            stream_.close();
            target_ = path_;
            exists_ = true;
            mode_ = access_ == Access::Private ? 0600u : platform::default_mode();
        }
    }
    if (stream_.is_open()) {
        if (const int error = stream_.write_all(data, size)) cannot("cannot write", path_, error);
        return;
    }
    if (!pending_) {
        pending_ = std::make_unique<Pending>();
        const durable::Commit commit =
            exists_ ? durable::Commit::Replace : durable::Commit::CreateNew;
        if (const int error = pending_->file.start(platform::native_path(target_), mode_, commit,
                                                   pending_->temporaries.watch())) {
            pending_.reset();
            cannot(exists_ ? "cannot replace" : "cannot create", path_, error);
        }
    }
    if (size == 0) return;
    if (const int error = pending_->file.write(data, size)) cannot("cannot write", path_, error);
}

void Output::commit() {
    if (path_ == "-") return;
    if (stream_.is_open()) {
        if (const int error = stream_.close()) cannot("cannot write", path_, error);
        return;
    }
    // An empty output is a file too, and a device or a pipe is opened.
    if (!pending_) write(nullptr, 0);
    if (stream_.is_open()) {
        if (const int error = stream_.close()) cannot("cannot write", path_, error);
        return;
    }
    const durable::DurableResult result = pending_->file.commit();
    pending_.reset();
    switch (result.outcome) {
    case durable::Outcome::Done: return;
    case durable::Outcome::Taken:
        // Free when it was looked at: another file took the name since, or
        // holds it under another spelling on a file system that ignores case.
        fail("cannot create " + shown(path_) + ": " + error_text(EEXIST) +
             " (the name was taken meanwhile; it was left as it is)" + leftover_note(result));
    case durable::Outcome::NotFlushed: not_flushed(path_, result.error);
    case durable::Outcome::Leftover: left_over(path_, result);
    case durable::Outcome::Failed: break;
    }
    fail("cannot write " + shown(path_) + ": " + error_text(result.error) + leftover_note(result));
}

void Output::check_replaceable() const {
    if (!refusal_.empty()) fail(refusal_);
}

void write_output(const std::string &path, const void *data, size_t size, Access access) {
    Output output(path, access);
    output.check_replaceable();
    output.write(data, size);
    output.commit();
}

void check_output(const std::string &path) { Output(path, Access::Usual).check_replaceable(); }

bool same_file(const std::string &a, const std::string &b) {
    platform::Info first, second;
    if (platform::describe(a, first) != 0 || platform::describe(b, second) != 0) return false;
    const bool first_exists = first.kind != platform::Kind::Missing;
    const bool second_exists = second.kind != platform::Kind::Missing;
    if (first_exists && second_exists) return platform::same_identity(first, second);
    if (first_exists || second_exists || first.link || second.link) return false;
    // Two free names: one file once made when they are one leaf in one
    // directory. Spellings that a file system takes for one name are told
    // only once one of them exists; the caller asks again then.
    if (platform::leaf_of(a) != platform::leaf_of(b)) return false;
    return platform::describe(platform::directory_of(a), first) == 0 &&
           platform::describe(platform::directory_of(b), second) == 0 &&
           platform::same_identity(first, second);
}

void refuse_existing(const std::string &path) {
    if (!opened_by_name(path)) return;
    platform::Info info;
    const int error = platform::describe(path, info);
    if (error != 0) return;
    if (info.kind == platform::Kind::Regular || info.kind == platform::Kind::Directory ||
        info.link) {
        fail(shown(path) + " exists already; it is not replaced (keys in it may be in use)");
    }
    if (info.kind == platform::Kind::Other) {
        fail(shown(path) +
             " exists already and is no regular file: new keys go to a new "
             "file, to standard output (-) or to a descriptor (/dev/fd/N)");
    }
}

void write_new_private_file(const std::string &path, const void *data, size_t size) {
    if (!opened_by_name(path)) {
        write_output(path, data, size, Access::Private);
        return;
    }
    refuse_existing(path);
    const platform::Temporaries temporaries;
    durable::DurableFile file;
    if (const int error = file.start(platform::native_path(path), 0600, durable::Commit::CreateNew,
                                     temporaries.watch())) {
        cannot("cannot create", path, error);
    }
    if (const int error = file.write(data, size)) cannot("cannot write", path, error);
    const durable::DurableResult result = file.commit();
    switch (result.outcome) {
    case durable::Outcome::Done: return;
    case durable::Outcome::Taken:
        if (result.leftover.empty()) refuse_existing(path);
        fail("cannot create " + shown(path) + ": " + error_text(EEXIST) + leftover_note(result));
    case durable::Outcome::NotFlushed: not_flushed(path, result.error);
    case durable::Outcome::Leftover: left_over(path, result);
    case durable::Outcome::Failed: break;
    }
    fail("cannot create " + shown(path) + ": " + error_text(result.error) + leftover_note(result));
}

bool close_stdout() {
    std::cout.flush();
    const bool ok = std::cout.good() && std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (!ok) {
        const int error = errno;
        report("cannot write to standard output: " + error_text(error));
    }
    return ok;
}

void flush_stdout() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int error = errno;
        std::clearerr(stdout);
        fail("cannot write to standard output: " + error_text(error));
    }
}

void read_overlapped(InputFile &input, size_t piece_size,
                     const std::function<void(const unsigned char *, size_t)> &take) {
    struct Turn {
        Buffer piece;
        size_t got = 0;
        bool full = false;
    };
    const auto turns = std::make_unique<Turn[]>(2);
    std::mutex mutex;
    std::condition_variable changed;
    std::exception_ptr error;
    ThreadsWithoutSignals reader;
    reader.start(1, [&] {
        for (size_t k = 0;; ++k) {
            Turn &turn = turns[k % 2];
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return !turn.full; });
            }
            size_t got = 0;
            std::exception_ptr failed;
            try {
                got = read_piece(input, turn.piece, piece_size);
            } catch (...) {
                failed = std::current_exception();
            }
            {
                const std::lock_guard<std::mutex> lock(mutex);
                turn.got = got;
                turn.full = true;
                error = failed;
            }
            changed.notify_one();
            if (got == 0) return;
        }
    });
    for (size_t k = 0;; ++k) {
        Turn &turn = turns[k % 2];
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return turn.full; });
        }
        // The end, or a failed read.
        if (turn.got == 0) break;
        take(turn.piece.data(), turn.got);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            turn.full = false;
        }
        changed.notify_one();
    }
    reader.join();
    if (error) std::rethrow_exception(error);
}

}  // namespace dazorid
