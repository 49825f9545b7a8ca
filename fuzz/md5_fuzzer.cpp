// SPDX-License-Identifier: Apache-2.0
// MD5Digest against OpenSSL's EVP_md5, on the input as it lies and on the
// input less its first byte (an unaligned start), and the MD5 context fed the
// input in pieces whose sizes the input's first bytes choose. The digest goes
// to an exact 16-byte heap block, so ASan sees a write past it.
#include <cstring>
#include <memory>

#include "digest/md5.h"
#include "fuzz_support.h"

using namespace dazorid32::fuzz;

namespace {

void check(const uint8_t *data, size_t size) {
    const Bytes want = evp_md5(data, size);
    FUZZ_CHECK(want.size() == 16);
    std::unique_ptr<unsigned char[]> digest(new unsigned char[16]);
    MD5Digest(data, static_cast<uint32_t>(size), digest.get());
    FUZZ_CHECK(std::memcmp(digest.get(), want.data(), 16) == 0);
}

// Pieces of 0 to 127 bytes, their sizes taken in turn from the input's
// first four bytes (all zero: one piece).
void check_pieces(const uint8_t *data, size_t size) {
    if (size < 4) return;
    const Bytes want = evp_md5(data, size);
    dazorid32::detail::Md5 context;
    const bool any = (data[0] | data[1] | data[2] | data[3]) % 128 != 0;
    size_t done = 0;
    for (size_t step = 0; done < size; ++step) {
        const size_t piece = any ? data[step % 4] % 128u : size;
        const size_t part = piece < size - done ? piece : size - done;
        context.update(data + done, part);
        done += part;
    }
    unsigned char digest[dazorid32::detail::kMd5Bytes];
    context.final(digest);
    FUZZ_CHECK(std::memcmp(digest, want.data(), 16) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    check(data, size);
    if (size > 0) check(data + 1, size - 1);
    check_pieces(data, size);
    return 0;
}
