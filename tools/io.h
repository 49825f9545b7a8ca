// SPDX-License-Identifier: Apache-2.0
// Input read whole, outputs that appear whole or not at all, and standard
// output whose errors are not lost.
#ifndef DAZORID_TOOLS_IO_H
#define DAZORID_TOOLS_IO_H

#include <cstddef>
#include <string>

#include "buffer.h"

namespace dazorid {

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

}  // namespace dazorid

#endif
