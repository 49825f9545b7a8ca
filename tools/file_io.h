// SPDX-License-Identifier: Apache-2.0
// Input read whole, outputs that appear whole or not at all, and standard
// output whose errors are not lost.
#ifndef DAZORID_TOOLS_FILE_IO_H
#define DAZORID_TOOLS_FILE_IO_H

#include <cstddef>
#include <string>

#include "buffer.h"
#include "platform.h"

namespace dazorid {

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

// write_output puts |size| bytes at |path| ("-": standard output). A file is
// written beside its final name and renamed into place only once all of it is
// on disk, so a failure leaves whatever was there before.
void write_output(const std::string &path, const void *data, size_t size, Access access);

// check_output fails when |path| could not take an output: a folder, a
// symbolic link to nothing, a file the caller may not write. Run before any
// work, so that nothing is spent or created for an output that is refused.
void check_output(const std::string &path);

// same_file tells whether |a| and |b| name one file: the same file now, or
// the same free name in the same folder, which is one file once created.
bool same_file(const std::string &a, const std::string &b);

// write_new_private_file creates |path| readable by its owner only and never
// replaces an existing file: keys that are already in use stay where they are.
void write_new_private_file(const std::string &path, const void *data, size_t size);
// refuse_existing fails when |path| exists, before any work is spent on it.
void refuse_existing(const std::string &path);

// flush_stdout reports a failed write to standard output (a full disk, a
// closed pipe) instead of losing it at exit.
void flush_stdout();

// close_stdout flushes both of standard output's writers at exit and says
// whether all that was printed got out; it reports the error itself.
bool close_stdout();

}  // namespace dazorid

#endif
