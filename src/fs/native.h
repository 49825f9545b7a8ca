// SPDX-License-Identifier: Apache-2.0
// The system's own names for files: paths as the system takes them (wide on
// Windows) and open files as the system hands them out.
#ifndef DAZORID32_FS_NATIVE_H
#define DAZORID32_FS_NATIVE_H

#include <string>

namespace dazorid32::detail {

#ifdef _WIN32
using native_char = wchar_t;
using NativeHandle = void *;  // a HANDLE
inline const NativeHandle kNoHandle = reinterpret_cast<NativeHandle>(-1);
#else
using native_char = char;
using NativeHandle = int;  // a descriptor
inline constexpr NativeHandle kNoHandle = -1;
#endif
using NativePath = std::basic_string<native_char>;

}  // namespace dazorid32::detail

#endif
