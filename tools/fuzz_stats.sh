#!/bin/sh
# Adds up what the stored nets' fuzzer processes wrote to a stats file (see the Makefile's fuzz
# target): per device and per layer class, the inputs that held it and the share of them that were
# created, forwarded and forwarded with success.
# usage: tools/fuzz_stats.sh build/fuzz/net_stats
awk '{ key = $1 " " $2; runs[key] += $4; created[key] += $6; forwarded[key] += $8;
       succeeded[key] += $10 }
     END {
       printf "%-14s %12s %9s %9s %9s\n", "of", "inputs", "created", "forward", "ran ok";
       for (c in runs) {
         printf "%-14s %12d %8.1f%% %8.1f%% %8.1f%%\n", c, runs[c], 100 * created[c] / runs[c],
                100 * forwarded[c] / runs[c], 100 * succeeded[c] / runs[c];
       }
     }' "${1:-build/fuzz/net_stats}" | sort
