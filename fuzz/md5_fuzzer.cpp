// SPDX-License-Identifier: Apache-2.0
// MD5Digest against OpenSSL's EVP_md5, on the input as it lies and on the
// input less its first byte (an unaligned start). The digest goes to an
// exact 16-byte heap block, so ASan sees a write past it.
#include <cstring>
#include <memory>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    check(data, size);
    if (size > 0) check(data + 1, size - 1);
    return 0;
}
