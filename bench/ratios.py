#!/usr/bin/env python3
"""Prints the library-over-OpenSSL ratios of one dazorid32_bench JSON run.

Throughput ratios are ours / peer (above 1.0: the library is faster); time
ratios, used for key generation and exponentiation, are ours / peer as well
(below 1.0: the library is faster).
"""
import json
import re
import statistics
import sys


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        runs.setdefault(name, []).append(b)
    return data.get("context", {}), runs


def median(runs, name, key):
    values = [b[key] for b in runs.get(name, []) if key in b and b.get("run_type") != "aggregate"]
    if not values:
        values = [b[key] for b in runs.get(name, []) if key in b]
    return statistics.median(values) if values else None


def size_label(arg):
    n = int(arg)
    for unit, scale in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if n >= scale and n % scale == 0:
            return f"{n // scale} {unit}"
    return f"{n} B"


def throughput_rows(runs, ours, peer, goal):
    rows = []
    for name in sorted(runs, key=lambda n: int(n.split("/")[1]) if n.count("/") else 0):
        m = re.fullmatch(rf"{ours}/(\d+)", name)
        if not m:
            continue
        arg = m.group(1)
        a = median(runs, name, "bytes_per_second")
        b = median(runs, f"{peer}/{arg}", "bytes_per_second")
        if a and b:
            rows.append((f"{ours[3:]} / {peer[3:]}", size_label(arg), a / b, goal(int(arg))))
    return rows


def time_row(runs, ours, peer, label, goal):
    a = median(runs, ours, "real_time")
    b = median(runs, peer, "real_time")
    return [(label, "", a / b, goal)] if a and b else []


def main():
    context, runs = load(sys.argv[1])
    rows = []
    rows += throughput_rows(runs, "BM_MD5Digest", "BM_EVP_md5",
                            lambda n: ">= 1.0 (>= 0.95 always)" if n >= 16384 else ">= 0.95")
    for direction in ("encrypt", "decrypt"):
        for peer in (f"BM_EVP_des_ede3_cbc_{direction}", f"BM_DES_ede3_cbc_{direction}"):
            rows += throughput_rows(runs, f"BM_DESede_{direction}", peer,
                                    lambda n: ">= 0.97" if n >= 16384 else "")
    rows += throughput_rows(runs, "BM_base64_encode", "BM_EVP_EncodeBlock", lambda n: ">= 0.33")
    rows += time_row(runs, "BM_RSA_gen_keys", "BM_RSA_generate_key_ex",
                     "RSA_gen_keys / RSA_generate_key_ex (median time)", "<= 1.1")
    rows += time_row(runs, "BM_RSA_encrypt_1024", "BM_BN_mod_exp_1024",
                     "RSA_encrypt / BN_mod_exp, 1024-bit exponent (time)", "reported")

    # Cost per byte of the encoder at each size, against its 1 KiB cost.
    base = median(runs, "BM_base64_encode/1024", "bytes_per_second")
    flat = []
    for name in runs:
        m = re.fullmatch(r"BM_base64_encode/(\d+)", name)
        if m and base:
            flat.append((int(m.group(1)), base / median(runs, name, "bytes_per_second")))

    host = context.get("host_name", "?")
    print(f"machine: {context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz "
          f"({host}), date {context.get('date', '?')}")
    print()
    print("| ratio | size | measured | goal |")
    print("|---|---|---|---|")
    for label, size, ratio, goal in rows:
        print(f"| {label} | {size} | {ratio:.3f} | {goal} |")
    if flat:
        print()
        print("| base64_encode cost per byte, relative to 1 KiB | " +
              " | ".join(size_label(n) for n, _ in sorted(flat)) + " |")
        print("|---|" + "---|" * len(flat))
        print("| | " + " | ".join(f"{r:.2f}" for _, r in sorted(flat)) + " |")
    heap = [(n, b) for n, bs in runs.items() if n.startswith("BM_heap_") for b in bs[:1]]
    if heap:
        print()
        print("| heap use per call on 64 MiB | allocations | bytes |")
        print("|---|---|---|")
        for name, b in sorted(heap):
            label = name.split("/")[0][len("BM_heap_"):]
            print(f"| {label} | {b.get('heap_allocs', '?'):g} | {b.get('heap_bytes', '?'):g} |")


if __name__ == "__main__":
    main()
