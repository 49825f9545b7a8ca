// SPDX-License-Identifier: Apache-2.0
// Checksum lists are outside input. Every line of the input goes through one
// parser for the whole list and through a fresh one, and whatever either
// reads as an entry holds a digest and, written back in each of md5's forms,
// reads back as the same entry (the one-space form aside, which a list may
// not mix with the others). Escaping undone gives the name back.
#include <string>
#include <string_view>

#include "tools/checksum_list.h"
#include "fuzz_support.h"

using dazorid::ChecksumLines;
using dazorid::Entry;
using dazorid::LineForm;

namespace {

bool is_hex(std::string_view text) {
    if (text.size() != dazorid::kHexDigits) return false;
    for (char c : text) {
        const bool digit =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit) return false;
    }
    return true;
}

void check_entry(const Entry &entry) {
    FUZZ_CHECK(is_hex(entry.hex));
    FUZZ_CHECK(entry.name.find('\0') == std::string::npos);
    std::string back;
    FUZZ_CHECK(dazorid::list_unescaped(dazorid::list_escaped(entry.name), back));
    FUZZ_CHECK(back == entry.name);
    // A name that md5 would write on a line of its own reads back whole.
    if (entry.name.empty()) return;
    for (const LineForm form : {LineForm::Text, LineForm::Binary, LineForm::Tag}) {
        ChecksumLines fresh;
        Entry again;
        FUZZ_CHECK(fresh.parse(dazorid::checksum_line(entry.hex, entry.name, form, true), again));
        FUZZ_CHECK(again.hex == entry.hex);
        FUZZ_CHECK(again.name == entry.name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    ChecksumLines list;
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        Entry entry;
        if (list.parse(line, entry)) check_entry(entry);
        ChecksumLines fresh;
        if (fresh.parse(line, entry)) check_entry(entry);
        at = end + 1;
    }
    return 0;
}
