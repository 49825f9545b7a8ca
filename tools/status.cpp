// SPDX-License-Identifier: Apache-2.0
#include "status.h"

#include <cstring>

namespace dazorid {

void fail(const std::string &message) { throw Failure(kFailed, message); }

void misuse(const std::string &message) { throw Failure(kMisuse, message); }

std::string error_text(int error) { return std::strerror(error); }

std::string shown(const std::string &path) {
    return path == "-" ? std::string("standard input") : "'" + path + "'";
}

}  // namespace dazorid
