// SPDX-License-Identifier: Apache-2.0
// The library reports refused keys and failed inverses only as lines on
// standard output; those lines must not end up in the middle of a
// ciphertext, so calls that may print run with standard output caught.
#ifndef DAZORID_TOOLS_CAPTURE_H
#define DAZORID_TOOLS_CAPTURE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dazorid {

// capture_stdout runs |body| with standard output sent elsewhere and returns
// what was printed meanwhile.
std::string capture_stdout(const std::function<void()> &body);

// What a key-loading call printed: the codes of its "Key error N" lines,
// and any other lines as they were.
struct KeyReport {
    std::vector<int32_t> codes;
    std::string other;
};
KeyReport parse_key_report(const std::string &printed);

}  // namespace dazorid

#endif
