// SPDX-License-Identifier: Apache-2.0
// md5: checksum lines and their verification, in the line forms and with the
// messages and exit statuses of the usual checksum tools, so that lists and
// the scripts that read them can be exchanged with those tools. Every input
// is read in pieces, so no size is too large and an endless input is read
// until the tool is stopped; with -j, several files are digested at once
// and their results still come out in the order of the arguments.
#include <algorithm>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checksum_list.h"
#include "command.h"
#include "digest/md5.h"
#include "digest/md5_lanes.h"
#include "file_io.h"
#include "hex.h"
#include "jobs.h"
#include "lane_scheduler.h"
#include "os/platform.h"
#include "progress.h"
#include "status.h"
#include "version.h"

namespace {

using namespace dazorid;
using dazorid32::detail::kMd5Bytes;
using dazorid32::detail::Md5;

// One read of an input. Large enough that the system calls cost nothing
// beside the digest, small enough to stay in the cache it is hashed from.
constexpr size_t kPiece = size_t{64} << 10;
// A checksum line holds a digest and one file name; no name comes near this.
constexpr size_t kLongestLine = size_t{64} << 10;

using Digest = unsigned char[kMd5Bytes];

// How many jobs of results may wait for their turn, per thread. One large
// file holds back every result behind it; with room for many, the other
// threads go on meanwhile. A job holds names and digests only.
constexpr size_t kSlotsPerJob = 16;
// How many inputs a listing finds ahead of the digests.
constexpr size_t kAhead = 4096;
// How long a result line of a check may wait for others to share its write.
constexpr auto kLineDelay = std::chrono::milliseconds(20);

// --- Input -------------------------------------------------------------------

// A large file is read on a thread of its own, so that copying one piece out
// of the page cache overlaps the digest of the piece before; two pieces take
// turns. Below this size the thread would cost more than it saves.
constexpr std::uint64_t kOverlapFrom = std::uint64_t{8} << 20;

void digest_overlapped(InputFile &input, Md5 &md5, Progress &progress) {
    read_overlapped(input, kPiece, [&](const unsigned char *data, size_t size) {
        md5.update(data, size);
        progress.add(size);
    });
}

enum class IfMissing { Fail, Skip };
enum class Found { Yes, Missing };

// Digests the rest of an open input on one chain.
//
// Regular files are read, not mapped: a mapped file that another program
// truncates kills the reader with SIGBUS at the first page past the new end,
// where a read ends early and the change is reported for this file alone.
void digest_opened(InputFile &input, Digest &digest, Progress &progress) {
    Md5 md5;
    if (input.regular() && input.info().size >= kOverlapFrom) {
        digest_overlapped(input, md5, progress);
    } else {
        Buffer piece;
        for (;;) {
            const size_t got = read_piece(input, piece, kPiece);
            if (got == 0) break;
            md5.update(piece.data(), got);
            progress.add(got);
        }
    }
    input.check_unchanged();
    md5.final(digest);
}

// What became of one file: with IfMissing::Skip, a name that does not exist
// is Missing, without a message; any other problem is an error naming the
// file, a file cut or grown while it was read included.
struct FileResult {
    Found found = Found::Yes;
    Digest digest{};
    std::optional<std::string> error;
};

// Names standard input in a message as the usual checksum tools do when it
// is an input to digest: by the operand, "-".
std::string as_operand(const std::string &path, const std::string &error) {
    const std::string shown_as = shown(path) + ": ";
    if (path != "-" || !error.starts_with(shown_as)) return error;
    return "-: " + error.substr(shown_as.size());
}

// The most files handed to a thread at once: as many as the widest lanes.
constexpr size_t kBatch = dazorid32::detail::kMd5MostLanes;

// Descriptors left to other than md5's inputs: the standard streams, the
// checksum list being read, and the like.
constexpr size_t kSpareDescriptors = 16;

// How many threads md5 runs and how many files each keeps open at once: up
// to a lane's width each, but within the descriptors the system allows, so
// that no input fails with "Too many open files" however many CPUs there
// are. The table of descriptors is grown to that size before any thread
// starts.
struct OpenFiles {
    unsigned threads = 1;
    size_t per_thread = 1;
};

OpenFiles plan_open_files(unsigned threads) {
    const size_t allowed = platform::open_files_allowed();
    const size_t room = allowed > 2 * kSpareDescriptors ? allowed - kSpareDescriptors : 1;
    OpenFiles plan;
    plan.threads = static_cast<unsigned>(std::clamp<size_t>(threads, 1, room));
    plan.per_thread = std::clamp<size_t>(room / plan.threads, 1, md5_lane_capacity());
    platform::make_room_for_descriptors(plan.threads * plan.per_thread + kSpareDescriptors);
    return plan;
}

// Digests the whole of each of |paths| ("-": standard input), several at a
// time on the lanes of this thread, which read into |pieces|; large files
// and other inputs one chain each, as they come.
void digest_files(const std::string *const *paths, FileResult *results, size_t count,
                  IfMissing missing, Buffer &pieces, Progress &progress) {
    for (size_t done = 0; done < count;) {
        LaneInput inputs[kBatch];
        const size_t part = std::min(count - done, std::size(inputs));
        for (size_t i = 0; i < part; ++i) {
            inputs[i].path = paths[done + i];
            inputs[i].skip_missing = missing == IfMissing::Skip;
        }
        digest_on_lanes(
            inputs, part, pieces, progress, kOverlapFrom,
            [&](InputFile &input, Digest &digest) { digest_opened(input, digest, progress); });
        for (size_t i = 0; i < part; ++i) {
            FileResult &result = results[done + i];
            result.found =
                inputs[i].outcome == LaneInput::Outcome::Missing ? Found::Missing : Found::Yes;
            if (inputs[i].outcome == LaneInput::Outcome::Failed) {
                result.error = as_operand(*paths[done + i], inputs[i].error);
            }
            std::memcpy(result.digest, inputs[i].digest, sizeof result.digest);
        }
        done += part;
    }
}

// The lines of a checksum list, one at a time.
class LineReader {
public:
    explicit LineReader(InputFile &input) : input_(input) {}
    // The next line without its line feed, or false at the end. A line
    // longer than kLongestLine comes back empty with |too_long| set.
    bool next(std::string &line, bool &too_long);

private:
    InputFile &input_;
    Buffer buffer_;
    size_t at_ = 0, end_ = 0;
    bool ended_ = false;
};

bool LineReader::next(std::string &line, bool &too_long) {
    line.clear();
    too_long = false;
    bool any = false;
    for (;;) {
        if (at_ == end_) {
            if (ended_) return any;
            at_ = 0;
            end_ = read_piece(input_, buffer_, kPiece);
            if (end_ == 0) {
                ended_ = true;
                return any;
            }
        }
        any = true;
        const unsigned char *start = buffer_.data() + at_;
        const auto *feed = static_cast<const unsigned char *>(std::memchr(start, '\n', end_ - at_));
        const size_t size = feed != nullptr ? static_cast<size_t>(feed - start) : end_ - at_;
        if (!too_long && line.size() + size > kLongestLine) {
            too_long = true;
            line.clear();
        }
        if (!too_long) line.append(reinterpret_cast<const char *>(start), size);
        at_ += size;
        if (feed != nullptr) {
            ++at_;
            return true;
        }
    }
}

// --- Output --------------------------------------------------------------------

#ifdef PIPE_BUF
constexpr size_t kAtOnce = PIPE_BUF;
#else
constexpr size_t kAtOnce = 4096;  // what a pipe keeps whole on the systems without it
#endif

// Standard output in whole lines (or NUL-ended records). Lines gather and
// go out in writes of at most kAtOnce bytes, which a pipe keeps whole, so
// that runs in parallel into one pipe (xargs -P) never cut each other's
// lines; a line longer than that goes out alone. Many lines to one write
// keep many small files as fast as a buffer of stdio would.
class LineOutput {
public:
    LineOutput() = default;
    LineOutput(const LineOutput &) = delete;
    LineOutput &operator=(const LineOutput &) = delete;

    // A piece of the line being made.
    void put(std::string_view text) { buffer_ += text; }
    // Ends the line with |end|.
    void end(char end) {
        buffer_ += end;
        if (buffer_.size() > kAtOnce) {
            if (whole_ > 0) {
                write(buffer_.data(), whole_);
                buffer_.erase(0, whole_);
            }
            if (buffer_.size() > kAtOnce) {
                write(buffer_.data(), buffer_.size());
                buffer_.clear();
            }
        }
        whole_ = buffer_.size();
        since_flush_ += 1;
    }
    // Writes the lines ended so far, as a message or a pause comes.
    void flush() {
        if (whole_ > 0) write(buffer_.data(), whole_);
        buffer_.erase(0, whole_);
        whole_ = 0;
        since_flush_ = 0;
    }
    // The lines ended since the last flush.
    size_t waiting() const { return since_flush_; }

private:
    static void write(const char *data, size_t size) {
        const platform::File out = platform::File::standard(platform::Stream::Output);
        if (const int error = out.write_all(data, size)) {
            fail("cannot write to standard output: " + error_text(error));
        }
    }

    std::string buffer_;
    size_t whole_ = 0;  // the bytes of ended lines at the start of buffer_
    size_t since_flush_ = 0;
};

// --- Printing ----------------------------------------------------------------

struct Printing {
    LineForm form = LineForm::Text;
    // Lines end with a NUL instead of a line feed, and names go out as
    // they are, for readers that split at NULs.
    bool zero = false;
};

void print_line(LineOutput &out, const std::string &file, const Digest &digest,
                const Printing &printing) {
    out.put(checksum_line(hex_of(digest, sizeof digest), file, printing.form, !printing.zero));
    out.end(printing.zero ? '\0' : '\n');
}

// --- Checking ----------------------------------------------------------------

// How much a check tells: --status nothing but the exit status (and why a
// file could not be read), --quiet only the failures, --warn also every line
// that is no checksum line.
enum class Verbosity { Status, Quiet, Normal, Warn };

struct CheckOptions {
    Verbosity verbosity = Verbosity::Normal;
    bool strict = false;          // improper lines fail the check
    bool ignore_missing = false;  // listed files that do not exist are skipped
    unsigned jobs = 1;
};

// One line of a list on its way through the jobs: what next found in it,
// and what work then made of the file it names.
struct CheckJob {
    enum class Line { Entry, Improper, Unreadable } line = Line::Entry;
    size_t number = 0;
    Entry entry;
    std::string error;  // why the list or the file could not be read
    enum class Result { Missing, Digested, Unreadable } result = Result::Missing;
    Digest digest{};
};

class Checker {
public:
    Checker(const CheckOptions &options, Progress &progress, LineOutput &out)
        : options_(options), progress_(progress), out_(out) {}
    // Verifies one list ("-": standard input). False when any entry failed
    // or could not be read, when nothing was verified, or (--strict) when a
    // line was not a checksum line.
    bool check(const std::string &list);

private:
    void print_result(const std::string &name, const char *result) const;
    void say(const std::string &message) const {
        out_.flush();
        progress_.clear();
        report(message);
    }

    const CheckOptions &options_;
    Progress &progress_;
    LineOutput &out_;
    ChecksumLines lines_;
};

// A result line; names with a line break are escaped as in the lists.
void Checker::print_result(const std::string &name, const char *result) const {
    progress_.clear();
    if (name.find('\n') != std::string::npos) {
        out_.put("\\");
        out_.put(list_escaped(name));
    } else {
        out_.put(name);
    }
    out_.put(": ");
    out_.put(result);
    out_.end('\n');
}

std::string count(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool Checker::check(const std::string &list) {
    // A list that opens but cannot be read (a directory, a failing disk)
    // is a read error, without the system's reason, as the usual tools say.
    const std::string read_error = shown(list) + ": read error";
    std::optional<InputFile> input;
    try {
        platform::Info info;
        const int described =
            list == "-" ? platform::describe(platform::File::standard(platform::Stream::Input),
                                             info, platform::Detail::Identity)
                        : platform::describe(list, info);
        if (described == 0 && info.kind == platform::Kind::Directory) {
            say(read_error);
            return false;
        }
        input.emplace(list);
    } catch (const Failure &failure) {
        say(failure.what());
        return false;
    }
    LineReader lines(*input);
    const bool quiet_ok =
        options_.verbosity == Verbosity::Status || options_.verbosity == Verbosity::Quiet;
    const bool silent = options_.verbosity == Verbosity::Status;
    size_t number = 0, proper = 0, improper = 0, unreadable = 0, mismatched = 0, matched = 0;
    bool list_read = true;
    auto last_flush = std::chrono::steady_clock::now();

    // Lines are read and judged in order; only the files they name are
    // digested side by side.
    auto next = [&](CheckJob &job) {
        if (!list_read) return false;
        std::string text;
        for (;;) {
            bool too_long = false;
            try {
                if (!lines.next(text, too_long)) return false;
            } catch (const Failure &) {
                // Reported in its turn, behind the results of the lines before.
                job.line = CheckJob::Line::Unreadable;
                job.error = read_error;
                list_read = false;
                return true;
            }
            job.number = ++number;
            std::string_view line = text;
            if (too_long) {
                job.line = CheckJob::Line::Improper;
                return true;
            }
            if (line.starts_with('#')) continue;
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (line.empty()) continue;
            // A list read from standard input cannot also name it.
            if (!lines_.parse(line, job.entry) || (list == "-" && job.entry.name == "-")) {
                job.line = CheckJob::Line::Improper;
            }
            return true;
        }
    };
    // The files of a batch of lines are digested side by side on the lanes
    // of one thread.
    struct CheckBatch {
        CheckJob jobs[kBatch];
        size_t count = 0;
    };
    auto work = [&](CheckBatch &batch, Buffer &pieces) {
        const std::string *paths[kBatch];
        FileResult results[kBatch];
        size_t of[kBatch];
        size_t files = 0;
        for (size_t i = 0; i < batch.count; ++i) {
            if (batch.jobs[i].line != CheckJob::Line::Entry) continue;
            paths[files] = &batch.jobs[i].entry.name;
            of[files++] = i;
        }
        digest_files(paths, results, files,
                     options_.ignore_missing ? IfMissing::Skip : IfMissing::Fail, pieces,
                     progress_);
        for (size_t k = 0; k < files; ++k) {
            CheckJob &job = batch.jobs[of[k]];
            if (results[k].error) {
                job.result = CheckJob::Result::Unreadable;
                job.error = *results[k].error;
            } else if (results[k].found == Found::Missing) {
                job.result = CheckJob::Result::Missing;
            } else {
                job.result = CheckJob::Result::Digested;
                std::memcpy(job.digest, results[k].digest, sizeof job.digest);
            }
        }
    };
    auto emit = [&](CheckJob &job) {
        switch (job.line) {
        case CheckJob::Line::Unreadable: say(job.error); return;
        case CheckJob::Line::Improper:
            ++improper;
            if (options_.verbosity == Verbosity::Warn) {
                say(shown(list) + ": " + std::to_string(job.number) +
                    ": improperly formatted MD5 checksum line");
            }
            return;
        case CheckJob::Line::Entry: break;
        }
        ++proper;
        switch (job.result) {
        case CheckJob::Result::Missing: return;
        case CheckJob::Result::Unreadable:
            say(job.error);
            if (!silent) print_result(job.entry.name, "FAILED open or read");
            ++unreadable;
            return;
        case CheckJob::Result::Digested: break;
        }
        std::string wanted = job.entry.hex;
        for (char &c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (hex_of(job.digest, sizeof job.digest) == wanted) {
            ++matched;
            if (!quiet_ok) print_result(job.entry.name, "OK");
        } else {
            ++mismatched;
            if (!silent) print_result(job.entry.name, "FAILED");
        }
        // Lines wait for more to share a write, but not for long: the next
        // file may take a while.
        const auto now = std::chrono::steady_clock::now();
        if (now - last_flush >= kLineDelay) {
            out_.flush();
            last_flush = now;
        }
    };
    const OpenFiles open = plan_open_files(options_.jobs);
    run_in_order<CheckBatch, Buffer>(
        open.threads,
        [&](CheckBatch &batch) {
            while (batch.count < open.per_thread && next(batch.jobs[batch.count])) {
                ++batch.count;
            }
            return batch.count > 0;
        },
        work,
        [&](CheckBatch &batch) {
            for (size_t i = 0; i < batch.count; ++i) emit(batch.jobs[i]);
        },
        kSlotsPerJob);
    out_.flush();
    // A list that could not be read to its end has no summary: what it
    // would sum up is not known.
    if (!list_read) return false;
    if (proper == 0) {
        say(shown(list) + ": no properly formatted checksum lines found");
        return false;
    }
    if (!silent) {
        if (improper > 0) {
            say("WARNING: " +
                count(improper, "line is improperly formatted", "lines are improperly formatted"));
        }
        if (unreadable > 0) {
            say("WARNING: " + count(unreadable, "listed file could not be read",
                                    "listed files could not be read"));
        }
        if (mismatched > 0) {
            say("WARNING: " + count(mismatched, "computed checksum did NOT match",
                                    "computed checksums did NOT match"));
        }
        if (options_.ignore_missing && matched == 0) {
            say(shown(list) + ": no file was verified");
        }
    }
    return matched > 0 && mismatched == 0 && unreadable == 0 && (!options_.strict || improper == 0);
}

// --- The command -------------------------------------------------------------

struct Md5Options {
    std::vector<std::string> files;
    bool check = false;
    bool tag = false;
    bool strict = false;
    bool ignore_missing = false;
    bool zero = false;
    bool progress = false;
    bool recursive = false;
    // As in md5sum: -b 1, -t 0, neither -1; --tag means binary.
    int binary = -1;
    Verbosity verbosity = Verbosity::Normal;
    std::string jobs_text;
    unsigned jobs = 0;  // 0: one per CPU
};

// The total of what a listing reads, when every input has a size.
std::optional<std::uint64_t> total_size(const std::vector<std::string> &files) {
    std::uint64_t total = 0;
    for (const std::string &file : files) {
        platform::Info info;
        if (file == "-" || platform::describe(file, info) != 0 ||
            info.kind != platform::Kind::Regular) {
            return std::nullopt;
        }
        total += info.size;
    }
    return total;
}

// One input of a listing: a name to digest, or a directory of a tree that
// could not be read, reported in its turn.
struct Input {
    std::string name;
    std::optional<std::string> error;
};

// The inputs of a listing in their order: the arguments, and with
// --recursive each directory among them replaced by the regular files under
// it, depth first, the entries of each directory in byte order, named as
// find names them. Symbolic links inside a tree and files of other kinds
// are passed over; a link given as an argument is followed. The walk goes a
// few thousand names ahead of the digests, so that the threads get batches
// of a fitting size and --progress a total that grows as the walk goes.
class Inputs {
public:
    Inputs(const std::vector<std::string> &arguments, bool recursive, Progress &progress)
        : arguments_(arguments), recursive_(recursive), progress_(progress) {}

    // Finds up to |most| inputs ahead; how many there are.
    size_t ahead(size_t most) {
        while (ahead_.size() < most && find_one()) {
        }
        return ahead_.size();
    }
    bool next(Input &input) {
        if (ahead(1) == 0) return false;
        input = std::move(ahead_.front());
        ahead_.pop_front();
        return true;
    }

private:
    struct Directory {
        std::string base;  // the name of the directory, as entries join it
        std::vector<platform::Entry> entries;
        size_t at = 0;
    };

    // Puts one more input ahead, or returns false at the end.
    bool find_one() {
        const size_t before = ahead_.size();
        while (ahead_.size() == before) {
            if (!open_.empty()) {
                Directory &directory = open_.back();
                if (directory.at == directory.entries.size()) {
                    open_.pop_back();
                    continue;
                }
                const platform::Entry &entry = directory.entries[directory.at++];
                std::string name = directory.base.ends_with('/')
                                       ? directory.base + entry.name
                                       : directory.base + "/" + entry.name;
                if (entry.kind == platform::Kind::Directory) {
                    enter(std::move(name));
                } else if (entry.kind == platform::Kind::Regular) {
                    found_file(std::move(name));
                }
                continue;
            }
            if (given_ == arguments_.size()) return false;
            const std::string &argument = arguments_[given_++];
            platform::Info info;
            const bool described =
                recursive_ && argument != "-" && platform::describe(argument, info) == 0;
            if (described && info.kind == platform::Kind::Directory) {
                enter(argument);
            } else {
                if (described && info.kind == platform::Kind::Regular)
                    progress_.add_total(info.size);
                ahead_.push_back(Input{argument, std::nullopt});
            }
        }
        return true;
    }

    void enter(std::string name) {
        Directory directory;
        if (const int error = platform::list_directory(name, directory.entries)) {
            ahead_.push_back(Input{name, shown(name) + ": " + error_text(error)});
        }
        std::sort(
            directory.entries.begin(), directory.entries.end(),
            [](const platform::Entry &a, const platform::Entry &b) { return a.name < b.name; });
        directory.base = std::move(name);
        open_.push_back(std::move(directory));
    }

    void found_file(std::string name) {
        platform::Info info;
        if (progress_.shown() && platform::describe(name, info) == 0)
            progress_.add_total(info.size);
        ahead_.push_back(Input{std::move(name), std::nullopt});
    }

    const std::vector<std::string> &arguments_;
    const bool recursive_;
    Progress &progress_;
    size_t given_ = 0;
    std::vector<Directory> open_;  // the directories being walked, innermost last
    std::deque<Input> ahead_;
};

int run_md5(const Md5Options &options) {
    std::vector<std::string> files = options.files;
    if (files.empty()) files.emplace_back("-");
    const unsigned jobs = options.jobs == 0 ? cpu_count() : options.jobs;
    bool all_ok = true;
    if (options.check) {
        Progress progress(options.progress && options.verbosity != Verbosity::Status, std::nullopt);
        CheckOptions check;
        check.verbosity = options.verbosity;
        check.strict = options.strict;
        check.ignore_missing = options.ignore_missing;
        check.jobs = jobs;
        LineOutput out;
        Checker checker(check, progress, out);
        for (const std::string &list : files) all_ok = checker.check(list) && all_ok;
        return all_ok ? 0 : kFailed;
    }

    // A tree's total grows as the walk finds it.
    Progress progress(options.progress, !options.progress   ? std::nullopt
                                        : options.recursive ? std::optional<std::uint64_t>(0)
                                                            : total_size(files));
    Printing printing;
    printing.zero = options.zero;
    printing.form = options.tag           ? LineForm::Tag
                    : options.binary == 1 ? LineForm::Binary
                                          : LineForm::Text;
    // Files go to the threads in batches that fill the lanes, so that many
    // small files do not cost a hand-over each and no lane runs idle.
    Inputs inputs(files, options.recursive, progress);
    const OpenFiles open =
        plan_open_files(static_cast<unsigned>(std::clamp<size_t>(inputs.ahead(kAhead), 1, jobs)));
    LaneBatches batches(open.threads, open.per_thread, open.per_thread);
    struct Job {
        size_t count = 0;
        Input inputs[kBatch];
        FileResult results[kBatch];
    };
    LineOutput out;
    auto last_flush = std::chrono::steady_clock::now();
    run_in_order<Job, Buffer>(
        open.threads,
        [&](Job &job) {
            const size_t left = inputs.ahead(kAhead);
            const size_t batch = batches.next(left, left < kAhead);
            while (job.count < batch && inputs.next(job.inputs[job.count])) ++job.count;
            return job.count > 0;
        },
        [&](Job &job, Buffer &pieces) {
            const std::string *paths[kBatch];
            size_t of[kBatch];
            size_t readable = 0;
            for (size_t i = 0; i < job.count; ++i) {
                if (job.inputs[i].error) continue;
                paths[readable] = &job.inputs[i].name;
                of[readable++] = i;
            }
            FileResult results[kBatch];
            digest_files(paths, results, readable, IfMissing::Fail, pieces, progress);
            for (size_t k = 0; k < readable; ++k) job.results[of[k]] = std::move(results[k]);
        },
        [&](Job &job) {
            progress.clear();
            for (size_t i = 0; i < job.count; ++i) {
                const std::optional<std::string> &error =
                    job.inputs[i].error ? job.inputs[i].error : job.results[i].error;
                if (error) {
                    out.flush();
                    report(*error);
                    all_ok = false;
                } else {
                    print_line(out, job.inputs[i].name, job.results[i].digest, printing);
                }
            }
            // As in a check: lines wait a little for others to share a write.
            const auto now = std::chrono::steady_clock::now();
            if (now - last_flush >= kLineDelay) {
                out.flush();
                last_flush = now;
            }
        },
        kSlotsPerJob);
    out.flush();
    return all_ok ? 0 : kFailed;
}

// md5sum's rules for options that do not go together, in the order it
// applies them, with its words.
void refuse_misuse(const Md5Options &options) {
    const bool status = options.verbosity == Verbosity::Status;
    const bool warn = options.verbosity == Verbosity::Warn;
    const bool quiet = options.verbosity == Verbosity::Quiet;
    const bool check = options.check;
    const std::pair<bool, const char *> rules[] = {
        {options.tag && options.binary == 0, "--tag does not support --text mode"},
        {options.zero && check, "the --zero option is not supported when verifying checksums"},
        {options.recursive && check,
         "the --recursive option is not supported when verifying checksums"},
        {options.tag && check, "the --tag option is meaningless when verifying checksums"},
        {options.binary >= 0 && check,
         "the --binary and --text options are meaningless when verifying checksums"},
        {options.ignore_missing && !check,
         "the --ignore-missing option is meaningful only when verifying checksums"},
        {status && !check, "the --status option is meaningful only when verifying checksums"},
        {warn && !check, "the --warn option is meaningful only when verifying checksums"},
        {quiet && !check, "the --quiet option is meaningful only when verifying checksums"},
        {options.strict && !check,
         "the --strict option is meaningful only when verifying checksums"},
    };
    for (const auto &[broken, message] : rules) {
        if (broken) misuse(message);
    }
}

}  // namespace

void dazorid::cmd_md5(CLI::App *md5, CommandSet &commands) {
    auto options = std::make_shared<Md5Options>();
    md5->description(
        "Print or check MD5 checksums. Lists are read and written in the usual line forms:\n"
        "'HEX  NAME', 'HEX *NAME', 'HEX NAME' and 'MD5 (NAME) = HEX', a line starting with\n"
        "a backslash when NAME holds a backslash, line feed or carriage return (written\n"
        "as \\\\, \\n and \\r). Inputs of any size are read in pieces; with -j, several\n"
        "files are digested at once, and the results come in the order given, in whole\n"
        "lines that runs in parallel into one pipe never cut. Output and messages are\n"
        "md5sum's. Exit status: 0 all good, 1 a file that could not be read, a checksum\n"
        "that did not match or a list without checksum lines, 2 misuse (md5sum: 1).");
    md5->add_option("files", options->files,
                    "Files to digest, or with --check lists to verify; - or none reads "
                    "standard input")
        ->type_name("FILE");
    md5->add_flag("-c,--check", options->check,
                  "Read checksum lines from each FILE and check the files they name");
    // Flags that override each other act as they come, so that the last
    // one given counts and a script can override what an alias put before.
    md5->add_flag_callback(
           "-b,--binary", [options] { options->binary = 1; },
           "Print 'HEX *NAME' lines (the marker of binary mode, which reads files as "
           "they are, as every mode does here)")
        ->trigger_on_parse();
    md5->add_flag_callback(
           "-t,--text", [options] { options->binary = 0; }, "Print 'HEX  NAME' lines (the default)")
        ->trigger_on_parse();
    md5->add_flag_callback(
           "--tag",
           [options] {
               options->tag = true;
               options->binary = 1;
           },
           "Print 'MD5 (NAME) = HEX' lines")
        ->trigger_on_parse();
    md5->add_flag("-r,--recursive", options->recursive,
                  "Digest every regular file under each directory FILE, depth first and in "
                  "byte order of names, as find names them; symbolic links inside are not "
                  "followed, other kinds of files are passed over");
    md5->add_flag("-z,--zero", options->zero,
                  "End each output line with NUL instead of a line feed, and write names "
                  "without escapes");
    const CLI::Option *jobs =
        md5->add_option("-j,--jobs", options->jobs_text, kJobsHelp)->type_name("N");
    md5->add_flag("--progress", options->progress,
                  "Show on standard error, when it is a terminal, how far the run has come");
    md5->add_flag("--ignore-missing", options->ignore_missing,
                  "With --check: skip listed files that do not exist (but fail when no "
                  "file at all was verified)");
    md5->add_flag_callback(
           "--quiet", [options] { options->verbosity = Verbosity::Quiet; },
           "With --check: print no OK lines")
        ->trigger_on_parse();
    md5->add_flag_callback(
           "--status", [options] { options->verbosity = Verbosity::Status; },
           "With --check: print nothing but why a file could not be read; the exit "
           "status tells the result")
        ->trigger_on_parse();
    md5->add_flag("--strict", options->strict,
                  "With --check: fail when a line is not a checksum line");
    md5->add_flag_callback(
           "-w,--warn", [options] { options->verbosity = Verbosity::Warn; },
           "With --check: name every line that is not a checksum line")
        ->trigger_on_parse();
    // Scripts written for the usual checksum tools ask them for theirs.
    md5->set_version_flag("--version", std::string(kVersionLine));
    commands.on(md5, [options, jobs] {
        refuse_misuse(*options);
        if (jobs->count() > 0) options->jobs = parse_jobs(options->jobs_text);
        return run_md5(*options);
    });
}
