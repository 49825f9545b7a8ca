// SPDX-License-Identifier: Apache-2.0
// Memory for bytes that may be secret: plaintext, keys, key text.
#ifndef DAZORID_TOOLS_BUFFER_H
#define DAZORID_TOOLS_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace dazorid {

// Buffer owns bytes that may be secret. Every copy it lets go of, on growth
// or at the end, is wiped first: as far as bytes were ever put in, so that a
// large reservation that was never filled is never touched either.
class Buffer {
public:
    Buffer() = default;
    ~Buffer();
    Buffer(Buffer &&other) noexcept;
    Buffer &operator=(Buffer &&other) noexcept;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;

    unsigned char *data() { return bytes_.get(); }
    const unsigned char *data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }

    void reserve(size_t capacity);
    // New bytes are zero.
    void resize(size_t size);
    // Grows by doubling, but never beyond |most| bytes of capacity when that
    // still holds the data: a reader that knows its limit pays no more.
    void append(const void *data, size_t size, size_t most = SIZE_MAX);

private:
    std::unique_ptr<unsigned char[]> bytes_;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t used_ = 0;  // how far bytes were ever written
};

}  // namespace dazorid

#endif
