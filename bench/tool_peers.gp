# SPDX-License-Identifier: Apache-2.0
# The chart of bench/tool_peers.sh: md5 of 2,000 files and decrypt of 256 MiB
# against the number of jobs, each beside the single figures of its peers.
# Called with data, png, cpus, machine, md5sum_s, md5deep_s and openssl_s set.
set terminal pngcairo size 1200,520 font ",11"
set output png
set multiplot layout 1,2 title "dazorid beside its peers: ".machine
set xlabel "jobs (-j)"
set ylabel "wall time (s)"
set xrange [0.5:cpus + 0.5]
set yrange [0:*]
set grid
set key right center opaque box

set title "md5 of 2,000 files of 64 KiB"
plot data using 1:2 with linespoints lw 2 pt 7 title "dazorid md5 -j N", \
     md5sum_s with lines dt 2 lw 2 title "md5sum", \
     md5deep_s with lines dt 3 lw 2 title sprintf("md5deep -j %d", cpus)

set title "decrypt of 256 MiB"
plot data using 1:3 with linespoints lw 2 pt 7 title "dazorid decrypt -j N", \
     openssl_s with lines dt 2 lw 2 title "openssl enc -d"

unset multiplot
