# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Sourced by the shell tests: bulk test data that is the same on every run.
#
# seeded_bytes SIZE SEED: SIZE bytes on standard output, the AES-128-CTR
# keystream under a key made from the number SEED. The bytes look random to
# the code under test (no structure for a parser or a padding check to
# stumble on), yet each case meets the same bytes every time, so an outcome
# that hangs on the data (a pad digit at the end of a wrong-key decryption)
# is decided once, and a failure reruns on the bytes that showed it.
seeded_bytes() {
    # skip is the sourcing harness's own: the case cannot run, it did not fail.
    command -v openssl >/dev/null 2>&1 || skip "needs the openssl program to make its test data"
    # CTR mode keeps the length: SIZE zero bytes in, SIZE bytes out, and no
    # pipe closed early (scripts with pipefail would see that as a failure).
    head -c "$1" /dev/zero |
        openssl enc -aes-128-ctr -nosalt -K "$(printf '%032x' "$2")" \
            -iv 00000000000000000000000000000000
}
