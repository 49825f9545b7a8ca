// SPDX-License-Identifier: Apache-2.0
#include "capture.h"

#include <cstdio>
#include <sstream>

#include "file_io.h"
#include "platform.h"
#include "status.h"

namespace dazorid {

std::string capture_stdout(const std::function<void()> &body) {
    // Text printed earlier but still buffered would otherwise be caught together with the output
    // of the body.
    flush_stdout();
    std::string printed;
    if (const int error = platform::capture_output(body, printed)) {
        fail("cannot redirect standard output: " + error_text(error));
    }
    return printed;
}

KeyReport parse_key_report(const std::string &printed) {
    KeyReport report;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
        int code = 0;
        char tail = 0;
        // The extra %c makes the count 2 when anything follows the number, so "Key error 2" is
        // taken as a code and "Key error 2x" is kept as other text.
        if (std::sscanf(line.c_str(), "Key error %d%c", &code, &tail) == 1) {
            report.codes.push_back(code);
        } else {
            report.other += line + "\n";
        }
    }
    return report;
}

}  // namespace dazorid
