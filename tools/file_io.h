// SPDX-License-Identifier: Apache-2.0
// Inputs read whole or in pieces, outputs that appear whole or not at all,
// and standard output whose errors are not lost.
#ifndef DAZORID_TOOLS_FILE_IO_H
#define DAZORID_TOOLS_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "buffer.h"
#include "os/platform.h"

namespace dazorid {

// InputFile is one input read in pieces: a file, standard input ("-"), or a
// descriptor that a name such as /dev/stdin stands for. Every failure throws
// Failure with a message that names the input.
class InputFile {
public:
    // |detail| says what info() must tell: Trust for an input whose content
    // is trusted (a key text), Identity for data.
    explicit InputFile(const std::string &path,
                       platform::Detail detail = platform::Detail::Identity);
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    const std::string &path() const { return path_; }
    // What the input was when it was opened: a regular file has a size.
    const platform::Info &info() const { return info_; }
    bool regular() const { return info_.kind == platform::Kind::Regular; }
    // Reads up to |size| bytes into |data|; 0 only at the end.
    size_t read(void *data, size_t size);
    // Reads until |size| bytes are in or the input ends; the count read.
    size_t fill(void *data, size_t size);
    // Once the end was read: fails when a regular file was cut or grown
    // meanwhile ("changed while it was read"), since what was read is then
    // bytes that the file never held all at once.
    void check_unchanged();
    std::uint64_t bytes_read() const { return read_; }
    // Lets go of the file before the end of the command: Windows moves no
    // file over one that is still open, and an output may replace its input.
    void close() { file_.close(); }

private:
    std::string path_;
    platform::File file_;
    platform::Info info_;
    std::uint64_t read_ = 0;
};

// read_piece reads the next piece of |input|, at most |size| bytes, into
// |piece| in place of what it held, and gives the count (0 only at the end).
// A Buffer, so that the bytes are wiped as far as reads reached however the
// reader ends: whatever is read may be private.
size_t read_piece(InputFile &input, Buffer &piece, size_t size);

// read_overlapped hands the rest of |input| to |take| in pieces of at most
// |piece_size| bytes, read on a thread of its own, so that copying one piece
// out of the page cache overlaps the work on the piece before; two pieces
// take turns, each wiped once used. A failed read is thrown after |take| has
// had every piece before it.
void read_overlapped(InputFile &input, size_t piece_size,
                     const std::function<void(const unsigned char *, size_t)> &take);

// opened_by_name tells whether |path| is a name to open: "-" and the names
// that stand for one of the caller's descriptors (/dev/stdin, /dev/fd/N)
// are the caller's own streams instead, whatever they lead to.
bool opened_by_name(const std::string &path);

// read_input reads all of |path| ("-": standard input) into a buffer with
// |spare| bytes of room behind the data. More than |limit| bytes are refused
// with |limit_reason| in the message: a regular file before any is read,
// anything else with the read that passes the limit, and the buffer never
// grows beyond the limit, so hostile input costs at most that much memory.
// |opened|, when given, learns what file was read.
Buffer read_input(const std::string &path, size_t limit, const std::string &limit_reason,
                  size_t spare = 0, platform::Info *opened = nullptr);

// Who may read an output file that the tool creates.
enum class Access {
    Usual,    // as the umask allows, or as the file it replaces allowed
    Private,  // the owner only
};

// Output is where a command's result goes. Standard output ("-") and names
// that stand for one of the process's descriptors (/dev/stdout, /dev/fd/N)
// are written through that descriptor as the bytes come; so are a device and
// a pipe, opened as the shell's '>' opens them. A regular file is written
// beside its name and takes the name only at commit, once all of it is on
// disk: a failure, or an Output dropped without commit, leaves whatever was
// there. A name that was free when it was looked at is taken only while it
// is still free (under any spelling, where the file system ignores case);
// an existing file is replaced in one rename, through a symbolic link.
class Output {
public:
    // Looks at |path| and refuses at once what could not take the output:
    // a directory, a symbolic link to nothing, a file the caller may not
    // write, a directory that cannot take a new file. Nothing is created
    // before the first write.
    Output(const std::string &path, Access access);
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // Whether the bytes go out as they are written (standard output, a
    // descriptor, a device, a pipe): what is written cannot be taken back.
    bool streams() const { return stream_.is_open() || path_ == "-"; }
    // Whether the bytes go to a terminal.
    bool is_terminal() const;
    // Whether the output is, or once made would be, the file |path| names.
    bool is_file(const std::string &path) const;
    // Whether the output streams into the regular file that |file| describes
    // (standard output appended to it, say): the bytes reach that file as
    // they are written, not at commit.
    bool streams_into(const platform::Info &file) const;
    // Refuses, before any work, a file output that a rename cannot put in
    // place where the shell's '>' could write into it (another user's file,
    // a sticky directory, a mount point, a directory that cannot be read),
    // or that a rename would replace with a file others see otherwise (more
    // than one name). Asked after the checks whose refusals say more (the
    // output is the key file).
    void check_replaceable() const;
    void write(const void *data, size_t size);
    // Puts a file at its name; flushes a stream.
    void commit();

private:
    struct Pending;
    std::string path_;
    Access access_;
    platform::File stream_;  // the descriptor, device or pipe written into
    std::string target_;     // the regular file to create or replace
    bool exists_ = false;    // |target_| existed when it was looked at
    unsigned mode_ = 0;      // the access rights the new file gets
    std::string refusal_;    // why a rename cannot put the file in place
    std::unique_ptr<Pending> pending_;
};

// write_output puts |size| bytes at |path| ("-": standard output) through
// an Output.
void write_output(const std::string &path, const void *data, size_t size, Access access);

// check_output fails when |path| could not take an output, as Output does.
// Run before any work, so that nothing is spent or created for an output
// that is refused.
void check_output(const std::string &path);

// same_file tells whether |a| and |b| name one file: the same file now, or
// the same free name in the same directory, which is one file once created.
bool same_file(const std::string &a, const std::string &b);

// write_new_private_file creates |path| readable by its owner only and never
// replaces an existing file: keys that are already in use stay where they are.
// Standard output ("-") and the names of the caller's descriptors
// (/dev/stdout, /dev/fd/N) are written through, as write_output does.
void write_new_private_file(const std::string &path, const void *data, size_t size);
// refuse_existing fails when |path| exists, before any work is spent on it
// ("-" and descriptor names pass: they are written through).
void refuse_existing(const std::string &path);

// flush_stdout reports a failed write to standard output (a full disk, a
// closed pipe) instead of losing it at exit.
void flush_stdout();

// close_stdout flushes both of standard output's writers at exit and says
// whether all that was printed got out; it reports the error itself.
bool close_stdout();

}  // namespace dazorid

#endif
