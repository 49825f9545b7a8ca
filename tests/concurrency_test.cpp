// SPDX-License-Identifier: Apache-2.0
// Exports called from several threads at once where the other test programs
// do not: RSA calls sharing their read-only numbers, and every draw on the
// random source, which all threads share.
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include "dazorid32.h"
#include "bignum.h"
#include "bytes.h"

namespace {

using namespace dazorid32::test;

// Work is fanned out by on_threads, and a thread writes results only into slots picked by its own
// index, so the tests need no lock of their own. The main thread prepares the inputs first and
// compares after the join, when the slots are final. The RSA test compares with ciphertexts
// computed sequentially beforehand; the key test has no expected values and looks for refusals,
// malformed text and repeats.
constexpr int kThreads = 8;

// Returns only after the threads are joined, which is what lets a body capture the caller's locals
// by reference.
template <typename Body>
void on_threads(Body body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
    for (auto &thread : threads) thread.join();
}

TEST(Concurrent, RsaCallsSharingOneKeyMatchSequentialCalls) {
    BnPtr n(BN_new()), d(BN_new()), e(BN_new());
    ASSERT_EQ(RSA_gen_keys(n.get(), d.get(), e.get()), 1);
    constexpr int kMessages = 3;
    std::vector<BnPtr> messages;
    std::vector<std::string> expected;  // ciphertext, per message
    for (int i = 0; i < kThreads * kMessages; ++i) {
        const Bytes bytes = random_bytes(100);
        messages.emplace_back(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
        BnPtr c(RSA_encrypt(messages.back().get(), e.get(), n.get()));
        expected.push_back(bn_to_hex(c.get()));
    }
    // Every thread also makes a key of its own meanwhile, drawing primes and
    // an exponent from the shared random source.
    std::vector<std::string> ciphers(messages.size()), plains(messages.size());
    std::vector<int> own_key_works(kThreads, 0);
    on_threads([&](int t) {
        for (int k = 0; k < kMessages; ++k) {
            const size_t i = static_cast<size_t>(t * kMessages + k);
            BnPtr c(RSA_encrypt(messages[i].get(), e.get(), n.get()));
            BnPtr m(RSA_decrypt(c.get(), d.get(), n.get()));
            ciphers[i] = bn_to_hex(c.get());
            plains[i] = bn_to_hex(m.get());
        }
        BnPtr n2(BN_new()), d2(BN_new()), e2(BN_new());
        if (RSA_gen_keys(n2.get(), d2.get(), e2.get()) != 1) return;
        BnPtr c(RSA_encrypt(messages[static_cast<size_t>(t)].get(), e2.get(), n2.get()));
        BnPtr m(RSA_decrypt(c.get(), d2.get(), n2.get()));
        own_key_works[static_cast<size_t>(t)] =
            m && BN_cmp(m.get(), messages[static_cast<size_t>(t)].get()) == 0;
    });
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        EXPECT_EQ(ciphers[i], expected[i]);
        EXPECT_EQ(plains[i], bn_to_hex(messages[i].get()));
    }
    EXPECT_EQ(own_key_works, std::vector<int>(kThreads, 1));
}

TEST(Concurrent, KeyDrawsOnManyThreadsAreFreshAndWellFormed) {
    constexpr int kRounds = 50;
    std::vector<std::vector<std::string>> keys(kThreads), texts(kThreads);
    std::vector<int> refused(kThreads, 0);
    on_threads([&](int t) {
        const size_t slot = static_cast<size_t>(t);
        for (int round = 0; round < kRounds; ++round) {
            DES_cblock key;
            DES_key_schedule schedule;
            if (des_random_key(&key) != 1 || des_set_key_checked(&key, &schedule) != 0)
                ++refused[slot];
            keys[slot].push_back(hex(key, sizeof key));
            char text[33];
            DESede_genkey(text);
            texts[slot].emplace_back(text, sizeof text);
        }
    });
    EXPECT_EQ(refused, std::vector<int>(kThreads, 0));
    std::set<std::string> distinct_keys, distinct_texts;
    for (int t = 0; t < kThreads; ++t) {
        for (const std::string &text : texts[static_cast<size_t>(t)]) {
            EXPECT_EQ(text.back(), '\n') << text;
            distinct_texts.insert(text);
        }
        distinct_keys.insert(keys[static_cast<size_t>(t)].begin(),
                             keys[static_cast<size_t>(t)].end());
    }
    EXPECT_EQ(distinct_keys.size(), size_t{kThreads * kRounds});
    EXPECT_EQ(distinct_texts.size(), size_t{kThreads * kRounds});
}

}  // namespace
