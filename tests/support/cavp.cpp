// SPDX-License-Identifier: Apache-2.0
#include "cavp.h"

#include <fstream>
#include <stdexcept>

namespace dazorid32::test {

// Reads a response file line by line into records of name and value pairs, which get then searches
// in file order, so the first of two equal names wins. A record starts at the first field after a
// gap and takes the section read last.
std::string CavpRecord::get(const std::string &name) const {
    for (const auto &[key, value] : fields) {
        if (key == name) return value;
    }
    throw std::out_of_range("CAVP record has no field " + name);
}

std::vector<CavpRecord> read_cavp(const std::filesystem::path &path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::vector<CavpRecord> records;
    std::string section, line;
    bool open = false;
    while (std::getline(in, line)) {
        // A CRLF file leaves '\r' here; without this a blank line would not end its record.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') {
            open = false;
            continue;
        }
        if (line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
            open = false;
            continue;
        }
        const auto eq = line.find(" = ");
        if (eq == std::string::npos) continue;
        if (!open) {
            records.push_back({section, {}});
            open = true;
        }
        // "KEYs = 01" has eq = 4, so the name is "KEYs" and the value starts at 7.
        records.back().fields.emplace_back(line.substr(0, eq), line.substr(eq + 3));
    }
    return records;
}

}  // namespace dazorid32::test
