// SPDX-License-Identifier: Apache-2.0
#include "random.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include <openssl/rand.h>

namespace dazorid32::test {
namespace {

// Replaces OpenSSL's random generator with a function chosen by the test. The RandomSwap
// constructor saves the current method, stores the answer and installs kSwapped; from then on each
// draw reaches answer_bytes, which numbers it and hands it to the answer. The policies are
// closures that pass index, buffer and size on to one another unchanged. All of this state is
// shared at namespace scope, so swaps cannot nest, and the destructor puts the saved method back.
const RAND_METHOD *g_saved = nullptr;
RandomAnswer *g_answer = nullptr;
std::atomic<int> g_requests{0};
std::atomic<int> g_refusals{0};

int answer_bytes(unsigned char *out, int size) {
    const int index = g_requests++;
    // A negative size is refused before the policy sees it, since policies convert the size to
    // size_t.
    const bool ok = size >= 0 && (*g_answer)(index, out, size);
    if (!ok) ++g_refusals;
    return ok ? 1 : 0;
}

int answer_status() { return 1; }

const RAND_METHOD kSwapped = {
    nullptr,        // seed
    answer_bytes,   // bytes
    nullptr,        // cleanup
    nullptr,        // add
    answer_bytes,   // pseudorand
    answer_status,  // status
};

uint64_t splitmix(uint64_t &state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

}  // namespace

RandomAnswer RandomPolicy::fail_always() {
    return [](int, unsigned char *, int) { return false; };
}

RandomAnswer RandomPolicy::system() {
    return [](int, unsigned char *out, int size) {
        // g_saved is read at the draw, not here, so the policy can be built before the swap.
        // Calling RAND_bytes instead would lead straight back to answer_bytes.
        return g_saved != nullptr && g_saved->bytes != nullptr && g_saved->bytes(out, size) == 1;
    };
}

RandomAnswer RandomPolicy::fail_after(int successes, RandomAnswer first) {
    return [successes, first = std::move(first)](int index, unsigned char *out, int size) {
        return index < successes && first(index, out, size);
    };
}

RandomAnswer RandomPolicy::refuse_size(int refused, RandomAnswer others) {
    return [refused, others = std::move(others)](int index, unsigned char *out, int size) {
        return size != refused && others(index, out, size);
    };
}

RandomAnswer RandomPolicy::script(std::vector<Bytes> draws, RandomAnswer then) {
    return [draws = std::move(draws), then = std::move(then)](int index, unsigned char *out,
                                                              int size) {
        const auto i = static_cast<size_t>(index);
        // The index is not shifted: after two scripted draws, fail_after(3) is first asked for
        // index 2 and answers just once.
        if (i >= draws.size()) return then(index, out, size);
        if (draws[i].size() != static_cast<size_t>(size)) return false;
        std::memcpy(out, draws[i].data(), draws[i].size());
        return true;
    };
}

RandomAnswer RandomPolicy::stream(uint64_t seed) {
    // std::function may copy the closure; the shared pointer keeps all copies at one position in
    // the stream.
    auto state = std::make_shared<uint64_t>(seed);
    return [state](int, unsigned char *out, int size) {
        for (int i = 0; i < size; i += 8) {
            const uint64_t word = splitmix(*state);
            // A request for 12 bytes takes 8 from one word and 4 from the next, whose remainder is
            // dropped.
            const int n = size - i < 8 ? size - i : 8;
            std::memcpy(out + i, &word, static_cast<size_t>(n));
        }
        return true;
    };
}

RandomSwap::RandomSwap(RandomAnswer answer) {
    // This comes before g_saved is written; otherwise a nested swap would save kSwapped as the
    // method to restore.
    if (g_answer != nullptr) throw std::logic_error("a RandomSwap is already in place");
    g_saved = RAND_get_rand_method();
    g_answer = new RandomAnswer(std::move(answer));
    g_requests = 0;
    g_refusals = 0;
    if (RAND_set_rand_method(&kSwapped) != 1) {
        delete g_answer;
        g_answer = nullptr;
        throw std::runtime_error("RAND_set_rand_method failed");
    }
}

RandomSwap::~RandomSwap() {
    RAND_set_rand_method(g_saved);
    delete g_answer;
    g_answer = nullptr;
}

int RandomSwap::requests() const { return g_requests; }
int RandomSwap::refusals() const { return g_refusals; }

}  // namespace dazorid32::test
