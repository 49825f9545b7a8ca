#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Prints the library-against-OpenSSL ratios of one dazorid32_bench JSON run.

Speed ratios come from the paired benchmarks, which run the library and its
peer in alternation on the same data: the peer's median time over ours, so
above 1.0 the library is faster. Key generation and exponentiation are shown
as time ratios, ours over the peer's, so below 1.0 the library is faster.
With repetitions, each figure is the median over the repetitions.
"""
import json
import re
import statistics
import sys


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = [b for b in data["benchmarks"] if b.get("run_type") != "aggregate"]
    return data.get("context", {}), runs


def values(runs, pattern, key):
    """Maps each match's first group (or '') to the median of |key|."""
    found = {}
    for b in runs:
        m = re.fullmatch(pattern, b["name"])
        if m and key in b:
            found.setdefault(m.group(1) if m.groups() else "", []).append(b[key])
    return {k: statistics.median(v) for k, v in found.items()}


def size_label(n):
    for unit, scale in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if n >= scale and n % scale == 0:
            return f"{n // scale} {unit}"
    return f"{n} B"


def main():
    context, runs = load(sys.argv[1])
    rows = []

    def speed(label, pattern, goal):
        for size, ratio in sorted(values(runs, pattern, "speed_ratio").items(), key=lambda kv: int(kv[0])):
            rows.append((label, size_label(int(size)), ratio, goal(int(size))))

    speed("MD5Digest / EVP_md5", r"BM_paired_MD5Digest_vs_EVP_md5/(\d+)/manual_time",
          lambda n: ">= 1.0, never < 0.95" if n >= 16384 else "never < 0.95")
    for direction in ("encrypt", "decrypt"):
        for peer, name in ((0, "EVP DES-EDE3-CBC"), (1, "DES_ede3_cbc_encrypt")):
            speed(f"DESede_{direction} / {name}",
                  rf"BM_paired_DESede_{direction}/size:(\d+)/peer:{peer}/manual_time",
                  lambda n: ">= 0.97" if n >= 16384 else "")
    kinds = ("portable", "AVX2", "AVX-512", "NEON")
    for key, ratio in sorted(values(runs, r"BM_paired_md5_lanes_vs_scalar/(kind:\d/bytes:\d+)/manual_time",
                                    "speed_ratio").items()):
        kind, size = re.fullmatch(r"kind:(\d)/bytes:(\d+)", key).groups()
        rows.append((f"MD5 lanes ({kinds[int(kind)]}) / Md5, speed", f"{size_label(int(size))} a lane",
                     ratio, "reported"))
    speed("base64_encode / EVP_EncodeBlock",
          r"BM_paired_base64_encode_vs_EVP_EncodeBlock/(\d+)/manual_time", lambda n: ">= 0.33")

    keygen = values(runs, r"BM_RSA_gen_keys_paired.*", "speed_ratio")
    if keygen:
        rows.append(("RSA_gen_keys / RSA_generate_key_ex, median time", "1024 bits",
                     1 / keygen[""], "<= 1.1"))
    ours = values(runs, r"BM_RSA_encrypt_1024", "real_time")
    peer = values(runs, r"BM_BN_mod_exp_1024", "real_time")
    if ours and peer:
        rows.append(("RSA_encrypt / BN_mod_exp, time", "1024-bit exponent", ours[""] / peer[""], "reported"))

    print(f"machine: {context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz, "
          f"date {context.get('date', '?')}")
    print()
    print("| ratio | size | measured | goal |")
    print("|---|---|---|---|")
    for label, size, ratio, goal in rows:
        print(f"| {label} | {size} | {ratio:.3f} | {goal} |")

    # The encoder's cost per byte at each size, against its cost at 1 KiB.
    rates = values(runs, r"BM_base64_encode/(\d+)", "bytes_per_second")
    if "1024" in rates:
        sizes = sorted(rates, key=int)
        print()
        print("| base64_encode time per byte, relative to 1 KiB | " +
              " | ".join(size_label(int(n)) for n in sizes) + " |")
        print("|---|" + "---|" * len(sizes))
        print("| | " + " | ".join(f"{rates['1024'] / rates[n]:.2f}" for n in sizes) + " |")

    heap = {b["name"].split("/")[0][len("BM_heap_"):]: b for b in runs if b["name"].startswith("BM_heap_")}
    if heap:
        print()
        print("| heap use per call on 64 MiB | allocations | bytes |")
        print("|---|---|---|")
        for label, b in sorted(heap.items()):
            print(f"| {label} | {b['heap_allocs']:g} | {b['heap_bytes']:g} |")


if __name__ == "__main__":
    main()
