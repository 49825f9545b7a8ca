// SPDX-License-Identifier: Apache-2.0
// A key file name that leads to a named pipe: only files on disk hold keys,
// so what a pipe's server offers is never loaded.
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <windows.h>

#include "bytes.h"
#include "capture.h"
#include "dazorid32.h"
#include "keys.h"

namespace {

using namespace dazorid32::test;

TEST(WindowsKeyFile, NamedPipeWhoseServerOffersKeysIsNotRead) {
    const std::string name = "\\\\.\\pipe\\dazorid32-test-" + hex(random_bytes(8));
    HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << "CreateNamedPipe failed: " << GetLastError();
    const Bytes offered = block_of(kGoodKeys[0], kGoodKeys[1], kGoodKeys[2]);
    // The server hands its keys to whoever connects first.
    std::thread serve([&] {
        if (ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
            DWORD written = 0;
            WriteFile(server, offered.data(), static_cast<DWORD>(offered.size()), &written,
                      nullptr);
            FlushFileBuffers(server);
        }
    });
    DESede_key_schedule keys = sentinel_record();
    const std::string printed = capture_stdout([&] { DESede_get_key(name.c_str(), &keys); });
    // A call that never connected leaves the server waiting: connect here.
    HANDLE client = CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    serve.join();
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    CloseHandle(server);

    EXPECT_EQ(printed, "Key error -1\nKey error -1\nKey error -1\n");
    const DESede_key_schedule sentinel = sentinel_record();
    EXPECT_EQ(std::memcmp(&keys, &sentinel, sizeof keys), 0)
        << "keys offered by a pipe were loaded";
}

}  // namespace
