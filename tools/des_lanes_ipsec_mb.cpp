// SPDX-License-Identifier: Apache-2.0
// Segment decryption on the 16 AVX-512 lanes of the multi-buffer library's
// DES-EDE3-CBC, each lane a stretch of the segment chained from the
// ciphertext block before it; OpenSSL's one chain where the CPU lacks
// AVX-512.
#include <intel-ipsec-mb.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "common/wipe.h"
#include "des/cbc.h"
#include "des_lanes.h"

namespace dazorid {

namespace {

constexpr std::size_t kLanes = 16;
constexpr std::size_t kBlock = 8;
// The library takes at most 65,535 bytes in one job: a longer segment goes
// in more stretches, a multiple of the lanes, each of at most this many
// blocks.
constexpr std::size_t kStretchBlocks = 65535 / kBlock;

struct MgrDeleter {
    void operator()(IMB_MGR *mgr) const { free_mb_mgr(mgr); }
};

void decrypt_openssl(const Keys &keys, unsigned char *data, std::size_t length,
                     const unsigned char (&iv)[8]) {
    DES_cblock chain;
    const dazorid32::detail::Wipe<DES_cblock> wipe_chain(chain);
    std::memcpy(chain, iv, sizeof chain);
    dazorid32::detail::ede3_cbc_segment(keys.record, data, data, length, chain, DES_DECRYPT);
}

// A finished job that did not complete would leave its stretch undecrypted
// without a word: nothing of the segment may be trusted then.
void check_done(const IMB_JOB *job) {
    if (job != nullptr && job->status != IMB_STATUS_COMPLETED) {
        throw std::runtime_error("the vector lanes failed to decrypt a stretch");
    }
}

void decrypt_lanes(const Keys &keys, unsigned char *data, std::size_t length,
                   const unsigned char (&iv)[8]) {
    const std::unique_ptr<IMB_MGR, MgrDeleter> mgr(alloc_mb_mgr(0));
    if (!mgr) throw std::bad_alloc();
    init_mb_mgr_avx512(mgr.get());
    alignas(64) std::uint64_t schedules[3][16];
    const dazorid32::detail::Wipe<decltype(schedules)> wipe_schedules(schedules);
    for (std::size_t k = 0; k < 3; ++k) {
        IMB_DES_KEYSCHED(mgr.get(), schedules[k], keys.block.key[k]);
    }
    const void *schedule_of[3] = {schedules[0], schedules[1], schedules[2]};

    // Stretches of whole blocks, as even as the blocks allow; their chain
    // blocks are taken before any lane overwrites the ciphertext in place.
    const std::size_t blocks = length / kBlock;
    const std::size_t rounds = (blocks + kLanes * kStretchBlocks - 1) / (kLanes * kStretchBlocks);
    const std::size_t stretches = blocks < kLanes * rounds ? blocks : kLanes * rounds;
    std::vector<std::size_t> start(stretches + 1);
    for (std::size_t lane = 0; lane <= stretches; ++lane) {
        start[lane] = blocks * lane / stretches * kBlock;
    }
    std::vector<std::array<unsigned char, kBlock>> chains(stretches);
    std::memcpy(chains[0].data(), iv, kBlock);
    for (std::size_t lane = 1; lane < stretches; ++lane) {
        std::memcpy(chains[lane].data(), data + start[lane] - kBlock, kBlock);
    }
    for (std::size_t lane = 0; lane < stretches; ++lane) {
        IMB_JOB *job = IMB_GET_NEXT_JOB(mgr.get());
        job->cipher_mode = IMB_CIPHER_DES3;
        job->cipher_direction = IMB_DIR_DECRYPT;
        job->chain_order = IMB_ORDER_HASH_CIPHER;
        job->hash_alg = IMB_AUTH_NULL;
        job->enc_keys = schedule_of;
        job->dec_keys = schedule_of;
        job->key_len_in_bytes = 24;
        job->iv = chains[lane].data();
        job->iv_len_in_bytes = kBlock;
        job->src = data + start[lane];
        job->dst = data + start[lane];
        job->cipher_start_src_offset_in_bytes = 0;
        job->msg_len_to_cipher_in_bytes = start[lane + 1] - start[lane];
        job->hash_start_src_offset_in_bytes = 0;
        job->msg_len_to_hash_in_bytes = 0;
        job->user_data = nullptr;
        check_done(IMB_SUBMIT_JOB(mgr.get()));
    }
    while (const IMB_JOB *job = IMB_FLUSH_JOB(mgr.get())) check_done(job);
}

}  // namespace

const char *lanes_unavailable() {
    static const char *const why = []() -> const char * {
        const std::unique_ptr<IMB_MGR, MgrDeleter> mgr(alloc_mb_mgr(0));
        if (!mgr) return "the multi-buffer library could not start";
        if ((mgr->features & IMB_FEATURE_AVX512_SKX) != IMB_FEATURE_AVX512_SKX) {
            return "this CPU has no AVX-512 (F, DQ, CD, BW and VL) for the vector lanes";
        }
        return nullptr;
    }();
    return why;
}

bool decrypt_segment(const Keys &keys, unsigned char *data, std::size_t length,
                     const unsigned char (&iv)[8], DecryptPath path) {
    const bool lanes = path != DecryptPath::OpenSsl && lanes_unavailable() == nullptr;
    if (path == DecryptPath::Lanes && !lanes) return false;
    if (length == 0) return true;
    if (lanes) {
        decrypt_lanes(keys, data, length, iv);
    } else {
        decrypt_openssl(keys, data, length, iv);
    }
    return true;
}

}  // namespace dazorid
