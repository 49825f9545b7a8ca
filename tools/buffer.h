// SPDX-License-Identifier: Apache-2.0
// Memory for bytes that may be secret: plaintext, keys, key text.
#ifndef DAZORID_TOOLS_BUFFER_H
#define DAZORID_TOOLS_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace dazorid {

// Buffer owns bytes that may be secret: the one heap buffer of the tool, as
// dazorid32::detail::Wipe is the one owner of a secret of fixed size. Every
// copy it lets go of, on growth or at the end, is wiped first: as far as
// bytes were ever put in, so that a large reservation that was never filled
// is never touched either.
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
    // Lets |write|(where, room) put up to |room| bytes straight behind the
    // data, with no copy through memory of its own, and keeps the count it
    // returns as data. Grows as append does. Returns that count.
    template <typename Write>
    size_t append_from(size_t room, Write &&write, size_t most = SIZE_MAX) {
        make_room(room, most);
        const size_t got = write(bytes_.get() + size_, room);
        size_ += got;
        if (used_ < size_) used_ = size_;
        return got;
    }
    // Drops the first |count| bytes; the rest moves to the front.
    void consume(size_t count);
    void clear() { size_ = 0; }

private:
    void make_room(size_t size, size_t most);

    std::unique_ptr<unsigned char[]> bytes_;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t used_ = 0;  // how far bytes were ever written
};

}  // namespace dazorid

#endif
