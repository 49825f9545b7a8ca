// SPDX-License-Identifier: Apache-2.0
// The 64 steps of the MD5 transform (RFC 1321, 3.4) as one list, for the
// lane transforms: each writes its step macro and expands the list with
// the four rounds' functions, so that the constants exist once for every
// version.
#ifndef DAZORID32_DIGEST_MD5_STEPS_H
#define DAZORID32_DIGEST_MD5_STEPS_H

// STEP(a, b, c, d, message word, shift, constant, function), the function
// being F, G, H or I as passed, round by round.
// clang-format off
#define DAZORID32_MD5_STEPS(STEP, F, G, H, I)                                           \
    STEP(a, b, c, d, 0, 7, 0xd76aa478u, F) STEP(d, a, b, c, 1, 12, 0xe8c7b756u, F)      \
    STEP(c, d, a, b, 2, 17, 0x242070dbu, F) STEP(b, c, d, a, 3, 22, 0xc1bdceeeu, F)     \
    STEP(a, b, c, d, 4, 7, 0xf57c0fafu, F) STEP(d, a, b, c, 5, 12, 0x4787c62au, F)      \
    STEP(c, d, a, b, 6, 17, 0xa8304613u, F) STEP(b, c, d, a, 7, 22, 0xfd469501u, F)     \
    STEP(a, b, c, d, 8, 7, 0x698098d8u, F) STEP(d, a, b, c, 9, 12, 0x8b44f7afu, F)      \
    STEP(c, d, a, b, 10, 17, 0xffff5bb1u, F) STEP(b, c, d, a, 11, 22, 0x895cd7beu, F)   \
    STEP(a, b, c, d, 12, 7, 0x6b901122u, F) STEP(d, a, b, c, 13, 12, 0xfd987193u, F)    \
    STEP(c, d, a, b, 14, 17, 0xa679438eu, F) STEP(b, c, d, a, 15, 22, 0x49b40821u, F)   \
    STEP(a, b, c, d, 1, 5, 0xf61e2562u, G) STEP(d, a, b, c, 6, 9, 0xc040b340u, G)       \
    STEP(c, d, a, b, 11, 14, 0x265e5a51u, G) STEP(b, c, d, a, 0, 20, 0xe9b6c7aau, G)    \
    STEP(a, b, c, d, 5, 5, 0xd62f105du, G) STEP(d, a, b, c, 10, 9, 0x02441453u, G)      \
    STEP(c, d, a, b, 15, 14, 0xd8a1e681u, G) STEP(b, c, d, a, 4, 20, 0xe7d3fbc8u, G)    \
    STEP(a, b, c, d, 9, 5, 0x21e1cde6u, G) STEP(d, a, b, c, 14, 9, 0xc33707d6u, G)      \
    STEP(c, d, a, b, 3, 14, 0xf4d50d87u, G) STEP(b, c, d, a, 8, 20, 0x455a14edu, G)     \
    STEP(a, b, c, d, 13, 5, 0xa9e3e905u, G) STEP(d, a, b, c, 2, 9, 0xfcefa3f8u, G)      \
    STEP(c, d, a, b, 7, 14, 0x676f02d9u, G) STEP(b, c, d, a, 12, 20, 0x8d2a4c8au, G)    \
    STEP(a, b, c, d, 5, 4, 0xfffa3942u, H) STEP(d, a, b, c, 8, 11, 0x8771f681u, H)      \
    STEP(c, d, a, b, 11, 16, 0x6d9d6122u, H) STEP(b, c, d, a, 14, 23, 0xfde5380cu, H)   \
    STEP(a, b, c, d, 1, 4, 0xa4beea44u, H) STEP(d, a, b, c, 4, 11, 0x4bdecfa9u, H)      \
    STEP(c, d, a, b, 7, 16, 0xf6bb4b60u, H) STEP(b, c, d, a, 10, 23, 0xbebfbc70u, H)    \
    STEP(a, b, c, d, 13, 4, 0x289b7ec6u, H) STEP(d, a, b, c, 0, 11, 0xeaa127fau, H)     \
    STEP(c, d, a, b, 3, 16, 0xd4ef3085u, H) STEP(b, c, d, a, 6, 23, 0x04881d05u, H)     \
    STEP(a, b, c, d, 9, 4, 0xd9d4d039u, H) STEP(d, a, b, c, 12, 11, 0xe6db99e5u, H)     \
    STEP(c, d, a, b, 15, 16, 0x1fa27cf8u, H) STEP(b, c, d, a, 2, 23, 0xc4ac5665u, H)    \
    STEP(a, b, c, d, 0, 6, 0xf4292244u, I) STEP(d, a, b, c, 7, 10, 0x432aff97u, I)      \
    STEP(c, d, a, b, 14, 15, 0xab9423a7u, I) STEP(b, c, d, a, 5, 21, 0xfc93a039u, I)    \
    STEP(a, b, c, d, 12, 6, 0x655b59c3u, I) STEP(d, a, b, c, 3, 10, 0x8f0ccc92u, I)     \
    STEP(c, d, a, b, 10, 15, 0xffeff47du, I) STEP(b, c, d, a, 1, 21, 0x85845dd1u, I)    \
    STEP(a, b, c, d, 8, 6, 0x6fa87e4fu, I) STEP(d, a, b, c, 15, 10, 0xfe2ce6e0u, I)     \
    STEP(c, d, a, b, 6, 15, 0xa3014314u, I) STEP(b, c, d, a, 13, 21, 0x4e0811a1u, I)    \
    STEP(a, b, c, d, 4, 6, 0xf7537e82u, I) STEP(d, a, b, c, 11, 10, 0xbd3af235u, I)     \
    STEP(c, d, a, b, 2, 15, 0x2ad7d2bbu, I) STEP(b, c, d, a, 9, 21, 0xeb86d391u, I)
// clang-format on

#endif
