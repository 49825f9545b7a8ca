// SPDX-License-Identifier: Apache-2.0
// Whether every thread of this program has been started, on Windows: see
// thread_start.cpp for why the GoogleTest programs wait for that at the end.
#pragma once

#include <chrono>

namespace dazorid32::test {

// Waits until the loader has run in every thread of this process but the
// caller (its thread-attach callbacks), or until the time given has passed.
// True when every thread was started.
bool threads_started_within(std::chrono::milliseconds limit);

}  // namespace dazorid32::test
