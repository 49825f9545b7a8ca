// SPDX-License-Identifier: Apache-2.0
#include "buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <openssl/crypto.h>

namespace dazorid {

// Keeps a growable byte block where size_ counts the live bytes and used_ marks how far the block
// was ever written. Shrinking lowers size_ but not used_, so the wipe before release also covers
// bytes no longer live.
Buffer::~Buffer() {
    if (bytes_) OPENSSL_cleanse(bytes_.get(), used_);
}

Buffer::Buffer(Buffer &&other) noexcept
    : bytes_(std::move(other.bytes_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      used_(std::exchange(other.used_, 0)) {}

Buffer &Buffer::operator=(Buffer &&other) noexcept {
    if (this != &other) {
        // Must precede the move, which frees the old block.
        if (bytes_) OPENSSL_cleanse(bytes_.get(), used_);
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        used_ = std::exchange(other.used_, 0);
    }
    return *this;
}

void Buffer::reserve(size_t capacity) {
    if (capacity <= capacity_) return;
    // Not value-initialised: pages of a large block that are never written
    // cost no memory.
    std::unique_ptr<unsigned char[]> bigger(new unsigned char[capacity]);
    if (size_ > 0) std::memcpy(bigger.get(), bytes_.get(), size_);
    if (bytes_) OPENSSL_cleanse(bytes_.get(), used_);
    bytes_ = std::move(bigger);
    capacity_ = capacity;
    // The new block holds only the copied live bytes, so the mark drops back.
    used_ = size_;
}

void Buffer::resize(size_t size) {
    reserve(size);
    // Needed even within capacity: after a shrink, old bytes still lie behind size_.
    if (size > size_) std::memset(bytes_.get() + size_, 0, size - size_);
    size_ = size;
    used_ = std::max(used_, size_);
}

void Buffer::make_room(size_t size, size_t most) {
    if (size_ + size <= capacity_) return;
    size_t grown = std::max(size_ + size, capacity_ < 4096 ? size_t{4096} : capacity_ * 2);
    // With 4096 bytes full, one more asks for 8192; a limit of 5000 gives 5000, but 4000 gives
    // 4097.
    if (grown > most) grown = std::max(most, size_ + size);
    reserve(grown);
}

void Buffer::append(const void *data, size_t size, size_t most) {
    if (size == 0) return;
    make_room(size, most);
    std::memcpy(bytes_.get() + size_, data, size);
    size_ += size;
    used_ = std::max(used_, size_);
}

void Buffer::consume(size_t count) {
    count = std::min(count, size_);
    if (count == 0) return;
    // The ranges may overlap, which memcpy does not allow.
    std::memmove(bytes_.get(), bytes_.get() + count, size_ - count);
    size_ -= count;
}

}  // namespace dazorid
