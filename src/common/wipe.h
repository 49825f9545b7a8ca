/* SPDX-License-Identifier: Apache-2.0 */
// Wiping of secrets when a call ends, on every path out of it.
#ifndef DAZORID32_COMMON_WIPE_H
#define DAZORID32_COMMON_WIPE_H

#include <cstddef>

#include <openssl/crypto.h>

namespace dazorid32::detail {

// Wipe clears an object with OPENSSL_cleanse when it goes out of scope, which
// the compiler may not optimise away as it may a plain memset of dead memory.
template <typename T>
class Wipe {
public:
    explicit Wipe(T &object) noexcept : object_(object) {}
    ~Wipe() { OPENSSL_cleanse(&object_, sizeof(T)); }
    Wipe(const Wipe &) = delete;
    Wipe &operator=(const Wipe &) = delete;

private:
    T &object_;
};

}  // namespace dazorid32::detail

#endif
