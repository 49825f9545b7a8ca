// SPDX-License-Identifier: Apache-2.0
// Opening and reading the key file on Windows; creating it is DurableFile's
// (fs/durable_windows.cpp).
#include "des/keyfile.h"

#include <cerrno>
#include <cstring>

#include <windows.h>

#include "fs/windows_system.h"

namespace dazorid32::detail {

NativeHandle open_key_file(const NativePath &path, int &error) {
    // Right after another caller moved a new key file into place, the move
    // can still hold the file for a moment; the file is whole by then, so a
    // sharing violation is worth a short wait rather than taken as
    // unreadable. A null SECURITY_ATTRIBUTES keeps the handle from being
    // inherited by a program that another thread starts meanwhile.
    for (int attempt = 0;; ++attempt) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            error = 0;
            return file;
        }
        const DWORD last = GetLastError();
        if (last != ERROR_SHARING_VIOLATION || attempt == 200) {
            error = errno_of(last);
            return kNoHandle;
        }
        Sleep(attempt < 20 ? 0 : 1);
    }
}

void close_key_file(NativeHandle file) {
    if (file != kNoHandle) CloseHandle(file);
}

KeyFileResult read_key_block(NativeHandle file, KeyBlock &block) {
    std::memset(&block, 0, sizeof block);
    KeyFileResult result;
    // Only a file on disk holds keys; a console, a pipe or NUL under the
    // name is none, and reading the first two could wait forever.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        result.state = KeyFileState::NotRegular;
        return result;
    }
    auto *bytes = reinterpret_cast<unsigned char *>(&block);
    DWORD done = 0;
    while (done < sizeof block) {
        DWORD got = 0;
        if (!ReadFile(file, bytes + done, static_cast<DWORD>(sizeof block) - done, &got, nullptr)) {
            result.error = errno_of(GetLastError());
            std::memset(&block, 0, sizeof block);
            result.state = KeyFileState::Unreadable;
            return result;
        }
        if (got == 0) break;
        done += got;
    }
    result.bytes = done;
    result.state = done == sizeof block ? KeyFileState::Read : KeyFileState::Short;
    return result;
}

}  // namespace dazorid32::detail
