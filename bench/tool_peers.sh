#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The dazorid tool beside the programs a user would run instead:
#   md5 of one 1 GiB file            md5sum, rhash --md5
#   md5 of 2,000 files of 64 KiB     md5sum, md5deep -j CPUS (Debian: hashdeep)
#     and on 1 and 2 CPUs (taskset)  md5sum on 1 CPU
#   md5 -r of a tree (TREE, default  find -type f | xargs md5sum,
#     /usr/share)                    md5deep -r -j CPUS
#   encrypt of 256 MiB               openssl enc -des-ede3-cbc -nopad
#   decrypt of 256 MiB               openssl enc -d -des-ede3-cbc -nopad
#     and on 1 and 2 CPUs (taskset)  the same on 1 CPU
# openssl gets the plaintext with the digit padding already added (eight
# '8' bytes for a length that is a multiple of 8), so both do the same work.
#
# Wall times come from hyperfine, in rounds that alternate the tool and its
# peers, so that a machine that slows down meanwhile slows both; each ratio
# is the median over the rounds of the tool's median time over the peer's
# (below 1.0 the tool is faster). Peak memory is GNU time's maximum resident
# size. It prints one table, and with gnuplot draws md5 of the 2,000 files
# and decrypt against the number of jobs, from 1 to the CPUs, beside the
# peers' single figures.
#
#   bench/tool_peers.sh [OUTPUT_DIR]     table and tool_peers.png go there
#                                        (default: the build directory)
# BUILD_DIR (default build-tool-bench) is where the tool is built, WORK_DIR
# (default a new directory under /var/tmp) holds the 1.6 GB of inputs, and
# ROUNDS (default 5) is the number of rounds, SWEEP_ROUNDS (default 2) that
# of each point against the number of jobs. ONLY=many measures the md5 jobs
# of the 2,000 files alone (every CPU, 1 and 2 CPUs), with no chart.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-tool-bench}
out=${1:-$build}
rounds=${ROUNDS:-5}
sweep_rounds=${SWEEP_ROUNDS:-2}
only=${ONLY:-}
case $only in
  "" | many) ;;
  *) echo "tool_peers: ONLY is many or unset, not $only" >&2; exit 2 ;;
esac

need() {
  command -v "$1" >/dev/null || { echo "tool_peers: needs $1 (Debian package $2)" >&2; exit 1; }
}
need hyperfine hyperfine
need /usr/bin/time time
need md5sum coreutils
need openssl openssl
have() { command -v "$1" >/dev/null; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDAZORID32_BUILD_TOOLS=ON \
      -DDAZORID32_BUILD_TESTS=OFF -DDAZORID32_BUILD_EXAMPLES=OFF -DDAZORID32_BUILD_BENCH=OFF \
      >/dev/null
cmake --build "$build" -j "$(nproc)" --target dazorid >/dev/null
tool=$build/tools/dazorid
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=${WORK_DIR:-$(mktemp -d /var/tmp/dazorid-bench.XXXXXX)}
mkdir -p "$work"
trap '[ -n "${WORK_DIR:-}" ] || rm -rf "$work"' EXIT
cd "$work"

cpus=$(nproc)
model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -1)
echo "machine: ${model:-unknown CPU}, $cpus CPUs for this process, $(uname -sr)" >&2

# --- Inputs (made once, read once so that every run finds them cached) -----
if [ -z "$only" ] && [ ! -s big ]; then head -c $((1 << 30)) /dev/urandom >big; fi
if [ ! -d many ]; then
  mkdir many.new
  for ((i = 0; i < 2000; i++)); do head -c 65536 /dev/urandom >"many.new/f$i"; done
  mv many.new many
fi
files=(many/*)
cat "${files[@]}" >/dev/null
if [ -z "$only" ]; then
  if [ ! -s plain ]; then head -c $((256 << 20)) /dev/urandom >plain; fi
  rm -f key.txt
  (umask 077 && "$tool" genkey >key.txt)
  key=$(base64 -d <key.txt | od -An -tx1 | tr -d ' \n')
  { cat plain; printf '88888888'; } >plain.padded
  "$tool" encrypt --key-text key.txt plain -o plain.enc
  cat big plain plain.padded plain.enc >/dev/null
  ssl=(openssl enc -des-ede3-cbc -nopad -K "$key" -iv 0000000000000000)
  # The tool and openssl must agree, or the comparison means nothing.
  "${ssl[@]}" -in plain.padded -out ssl.enc
  cmp -s ssl.enc plain.enc || { echo "tool_peers: openssl's ciphertext differs from the tool's" >&2; exit 1; }
fi

# --- Measuring -------------------------------------------------------------

# median FILE: the median of the numbers in FILE, one a line.
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure NAME COMMAND...: per round one hyperfine run of each command, in
# the order given (the commands are one string each), ROUNDS times. Leaves
# NAME.N.times, the wall time of command N in each round.
measure() {
  local name=$1 round
  shift
  rm -f "$name".*.times
  for ((round = 0; round < ${MEASURE_ROUNDS:-$rounds}; round++)); do
    hyperfine -N --warmup 0 --runs 1 --export-json "$name.json" "$@" >/dev/null 2>&1
    python3 - "$name" <<'EOF'
import json, statistics, sys
name = sys.argv[1]
with open(f"{name}.json") as f:
    results = json.load(f)["results"]
for i, result in enumerate(results):
    with open(f"{name}.{i}.times", "a") as f:
        print(statistics.median(result["times"]), file=f)
EOF
  done
}

# peak COMMAND...: the largest resident size of one run, in KiB.
peak() {
  /usr/bin/time -f %M -o peak.kib "$@" >/dev/null 2>&1 || true
  tail -1 peak.kib
}

# ratio NAME A B: the median over the rounds of A's time over B's.
ratio() {
  paste "$1.$2.times" "$1.$3.times" | awk '{ print $1 / $2 }' >"$1.ratio"
  median "$1.ratio"
}

rows=()
# row JOB OURS TIME PEER TIME RATIO OUR_PEAK PEER_PEAK: one line of the table.
row() {
  rows+=("$(printf '| %s | %s | %.3f s | %s | %.3f s | %.2f | %s MiB | %s MiB |' "$@")")
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

q() { printf '%q ' "$@"; }

# md5 of one 1 GiB file.
if [ -z "$only" ]; then
  big_cmds=("$(q "$tool" md5 big)" "$(q md5sum big)")
  big_peers=(md5sum)
  if have rhash; then big_cmds+=("$(q rhash --md5 big)"); big_peers+=("rhash --md5"); fi
  measure big "${big_cmds[@]}"
  ours_peak=$(peak "$tool" md5 big)
  for ((i = 1; i < ${#big_cmds[@]}; i++)); do
    # shellcheck disable=SC2086
    row "md5 of one 1 GiB file" "dazorid md5" "$(median big.0.times)" "${big_peers[i - 1]}" \
        "$(median big.$i.times)" "$(ratio big 0 $i)" "$(mib "$ours_peak")" \
        "$(mib "$(peak ${big_cmds[i]})")"
  done
fi

# md5 of 2,000 files of 64 KiB, on every CPU.
many_cmds=("$(q "$tool" md5 "${files[@]}")" "$(q md5sum "${files[@]}")")
many_peers=(md5sum)
if have md5deep; then
  many_cmds+=("$(q md5deep -j "$cpus" "${files[@]}")")
  many_peers+=("md5deep -j $cpus")
fi
measure many "${many_cmds[@]}"
ours_peak=$(peak "$tool" md5 "${files[@]}")
for ((i = 1; i < ${#many_cmds[@]}; i++)); do
  # shellcheck disable=SC2086
  row "md5 of 2,000 files of 64 KiB" "dazorid md5 (-j $cpus)" "$(median many.0.times)" \
      "${many_peers[i - 1]}" "$(median many.$i.times)" "$(ratio many 0 $i)" \
      "$(mib "$ours_peak")" "$(mib "$(peak ${many_cmds[i]})")"
done

# The same files on one CPU and on two, against md5sum on one: what a
# laptop or a small CI machine sees. The CPUs are the last two this process
# may run on.
read -r cpu_a cpu_b < <(python3 -c 'import os; c = sorted(os.sched_getaffinity(0)); print(c[-1], c[-2] if len(c) > 1 else c[-1])')
few_cmds=("$(q taskset -c "$cpu_a" "$tool" md5 -j 1 "${files[@]}")"
          "$(q taskset -c "$cpu_a,$cpu_b" "$tool" md5 -j 2 "${files[@]}")"
          "$(q taskset -c "$cpu_a" md5sum "${files[@]}")")
measure few "${few_cmds[@]}"
md5sum_peak=$(mib "$(peak taskset -c "$cpu_a" md5sum "${files[@]}")")
row "md5 of 2,000 files of 64 KiB, 1 CPU" "dazorid md5 (-j 1)" "$(median few.0.times)" \
    "md5sum (1 CPU)" "$(median few.2.times)" "$(ratio few 0 2)" \
    "$(mib "$(peak taskset -c "$cpu_a" "$tool" md5 -j 1 "${files[@]}")")" "$md5sum_peak"
row "md5 of 2,000 files of 64 KiB, 2 CPUs" "dazorid md5 (-j 2)" "$(median few.1.times)" \
    "md5sum (1 CPU)" "$(median few.2.times)" "$(ratio few 1 2)" \
    "$(mib "$(peak taskset -c "$cpu_a,$cpu_b" "$tool" md5 -j 2 "${files[@]}")")" "$md5sum_peak"

# table: the rows measured so far, as the table of the results.
table() {
  echo "Machine: ${model:-unknown CPU}, $cpus CPUs for this process; $(uname -sr); $rounds rounds."
  echo "Ratio: the median over the rounds of dazorid's wall time over the peer's (below 1.0 dazorid is faster)."
  echo
  echo "| job | dazorid | time | peer | time | ratio | dazorid peak | peer peak |"
  echo "|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
}
if [ -n "$only" ]; then
  table | tee "$out/tool_peers.md"
  exit 0
fi

# md5 -r of a real tree: tens of thousands of files of every size, read
# once first so that every run finds them cached.
tree=${TREE:-/usr/share}
if [ -d "$tree" ]; then
  find "$tree" -type f -print0 2>/dev/null | xargs -0 cat >/dev/null 2>&1 || true
  tree_files=$(find "$tree" -type f 2>/dev/null | wc -l)
  tree_cmds=("$(q "$tool" md5 -r "$tree")"
             "$(q sh -c 'find "$1" -type f -print0 | xargs -0 md5sum' sh "$tree")")
  tree_peers=("find \\| xargs md5sum")
  tree_peaks=("$(peak sh -c 'find "$1" -type f -print0 | xargs -0 md5sum' sh "$tree")")
  if have md5deep; then
    tree_cmds+=("$(q md5deep -r -j "$cpus" "$tree")")
    tree_peers+=("md5deep -r -j $cpus")
    tree_peaks+=("$(peak md5deep -r -j "$cpus" "$tree")")
  fi
  measure tree "${tree_cmds[@]}"
  ours_peak=$(peak "$tool" md5 -r "$tree")
  for ((i = 1; i < ${#tree_cmds[@]}; i++)); do
    row "md5 -r $tree ($tree_files files)" "dazorid md5 -r (-j $cpus)" "$(median tree.0.times)" \
        "${tree_peers[i - 1]}" "$(median tree.$i.times)" "$(ratio tree 0 $i)" \
        "$(mib "$ours_peak")" "$(mib "${tree_peaks[i - 1]}")"
  done
fi

# encrypt and decrypt of 256 MiB.
measure encrypt "$(q "$tool" encrypt --key-text key.txt plain -o out.enc)" \
    "$(q "${ssl[@]}" -in plain.padded -out ssl.enc)"
row "encrypt 256 MiB" "dazorid encrypt" "$(median encrypt.0.times)" "openssl enc" \
    "$(median encrypt.1.times)" "$(ratio encrypt 0 1)" \
    "$(mib "$(peak "$tool" encrypt --key-text key.txt plain -o out.enc)")" \
    "$(mib "$(peak "${ssl[@]}" -in plain.padded -out ssl.enc)")"
measure decrypt "$(q "$tool" decrypt --key-text key.txt plain.enc -o out.dec)" \
    "$(q "${ssl[@]}" -d -in plain.enc -out ssl.dec)"
row "decrypt 256 MiB" "dazorid decrypt (-j $cpus)" "$(median decrypt.0.times)" "openssl enc -d" \
    "$(median decrypt.1.times)" "$(ratio decrypt 0 1)" \
    "$(mib "$(peak "$tool" decrypt --key-text key.txt plain.enc -o out.dec)")" \
    "$(mib "$(peak "${ssl[@]}" -d -in plain.enc -out ssl.dec)")"
cmp -s out.dec plain || { echo "tool_peers: decrypt gave back other bytes" >&2; exit 1; }

# The same on one CPU and on two against openssl on one: where the vector
# lanes, not the cores, make the difference.
few_decrypt=("$(q taskset -c "$cpu_a" "$tool" decrypt -j 1 --key-text key.txt plain.enc -o out.dec)"
             "$(q taskset -c "$cpu_a,$cpu_b" "$tool" decrypt -j 2 --key-text key.txt plain.enc -o out.dec)"
             "$(q taskset -c "$cpu_a" "${ssl[@]}" -d -in plain.enc -out ssl.dec)")
measure few_decrypt "${few_decrypt[@]}"
ssl_peak=$(mib "$(peak taskset -c "$cpu_a" "${ssl[@]}" -d -in plain.enc -out ssl.dec)")
row "decrypt 256 MiB, 1 CPU" "dazorid decrypt (-j 1)" "$(median few_decrypt.0.times)" \
    "openssl enc -d (1 CPU)" "$(median few_decrypt.2.times)" "$(ratio few_decrypt 0 2)" \
    "$(mib "$(peak taskset -c "$cpu_a" "$tool" decrypt -j 1 --key-text key.txt plain.enc -o out.dec)")" \
    "$ssl_peak"
row "decrypt 256 MiB, 2 CPUs" "dazorid decrypt (-j 2)" "$(median few_decrypt.1.times)" \
    "openssl enc -d (1 CPU)" "$(median few_decrypt.2.times)" "$(ratio few_decrypt 1 2)" \
    "$(mib "$(peak taskset -c "$cpu_a,$cpu_b" "$tool" decrypt -j 2 --key-text key.txt plain.enc -o out.dec)")" \
    "$ssl_peak"
cmp -s out.dec plain || { echo "tool_peers: decrypt -j 2 gave back other bytes" >&2; exit 1; }

# --- Against the number of jobs ----------------------------------------------
# Every count from 1 to the CPUs up to 16; beyond, doublings and the CPUs.
counts=()
for ((j = 1; j <= cpus; j++)); do
  if [ "$j" -le 16 ] || [ $((j & (j - 1))) -eq 0 ] || [ "$j" -eq "$cpus" ]; then counts+=("$j"); fi
done
{
  echo "# jobs  md5_many_s  decrypt_s"
  for j in "${counts[@]}"; do
    # md5 of the files takes a tenth of a second: more rounds, less noise.
    MEASURE_ROUNDS=$((5 * sweep_rounds)) measure sweep_md5 "$(q "$tool" md5 -j "$j" "${files[@]}")"
    MEASURE_ROUNDS=$sweep_rounds measure sweep_decrypt \
        "$(q "$tool" decrypt -j "$j" --key-text key.txt plain.enc -o out.dec)"
    echo "$j $(median sweep_md5.0.times) $(median sweep_decrypt.0.times)"
  done
} >jobs.dat
cp jobs.dat "$out/tool_peers_jobs.dat"

# --- Results -----------------------------------------------------------------
{
  table
  echo
  echo "Against the number of jobs (wall time, s):"
  echo
  echo "| jobs | md5 of 2,000 files | decrypt 256 MiB |"
  echo "|---|---|---|"
  awk '!/^#/ { printf "| %d | %.3f | %.3f |\n", $1, $2, $3 }' jobs.dat
} | tee "$out/tool_peers.md"

if have gnuplot; then
  md5deep_s=nan
  if have md5deep; then md5deep_s=$(median many.2.times); fi
  gnuplot -e "data='$work/jobs.dat'; png='$out/tool_peers.png'; cpus=$cpus" \
      -e "md5sum_s=$(median many.1.times); md5deep_s=$md5deep_s; openssl_s=$(median decrypt.1.times)" \
      -e "machine='${model//\'/} ($cpus CPUs)'" \
      "$root/bench/tool_peers.gp"
  echo "chart: $out/tool_peers.png" >&2
else
  echo "tool_peers: no gnuplot (Debian package gnuplot-nox); no chart drawn" >&2
fi
