// SPDX-License-Identifier: Apache-2.0
// OpenSSL's random source replaced for a test: every draw (RAND_bytes,
// RAND_priv_bytes and everything built on them) answered by a policy.
#ifndef DAZORID32_TESTS_SUPPORT_RANDOM_H
#define DAZORID32_TESTS_SUPPORT_RANDOM_H

#include <cstdint>
#include <functional>
#include <vector>

#include "bytes.h"

namespace dazorid32::test {

// Answers request |index| (counted from 0 since the swap) for |size| bytes at
// |out|; returns whether the request succeeds.
using RandomAnswer = std::function<bool(int index, unsigned char *out, int size)>;

// The policies. Each builds on the others by the index it is handed.
struct RandomPolicy {
    // Every request fails.
    static RandomAnswer fail_always();
    // Every request goes to the generator that was in place before the swap.
    static RandomAnswer system();
    // The first |successes| requests are answered by |first|, later ones fail.
    static RandomAnswer fail_after(int successes, RandomAnswer first = system());
    // Requests for exactly |size| bytes fail; the others go to |others|.
    static RandomAnswer refuse_size(int size, RandomAnswer others = system());
    // Request i gets draws[i], which must be of the size asked for (a request
    // of another size fails); past the script, |then| answers.
    static RandomAnswer script(std::vector<Bytes> draws, RandomAnswer then = fail_always());
    // The same endless stream of bytes for the same |seed|: a call drawing on
    // it behaves the same from run to run.
    static RandomAnswer stream(uint64_t seed);
};

// While alive, every draw on OpenSSL's random source goes to |answer|; the
// method in place before comes back when it goes away. One at a time: OpenSSL
// gives the method no user pointer, so the answer lives in this file.
class RandomSwap {
public:
    explicit RandomSwap(RandomAnswer answer);
    ~RandomSwap();
    RandomSwap(const RandomSwap &) = delete;
    RandomSwap &operator=(const RandomSwap &) = delete;

    // Requests seen so far, and how many of them failed.
    int requests() const;
    int refusals() const;
};

}  // namespace dazorid32::test

#endif
