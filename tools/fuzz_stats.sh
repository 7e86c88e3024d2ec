#!/bin/sh
# Adds up what the stored nets' fuzzer processes wrote to a stats file (see the Makefile's fuzz
# target): per layer class, the inputs that held it and the share of them that reached a forward.
# usage: tools/fuzz_stats.sh build/fuzz/net_stats
awk '{ runs[$2] += $4; created[$2] += $6; forwarded[$2] += $8; succeeded[$2] += $10 }
     END {
       printf "%-8s %12s %9s %9s %9s\n", "class", "inputs", "created", "forward", "ran ok";
       for (c in runs) {
         printf "%-8s %12d %8.1f%% %8.1f%% %8.1f%%\n", c, runs[c], 100 * created[c] / runs[c],
                100 * forwarded[c] / runs[c], 100 * succeeded[c] / runs[c];
       }
     }' "${1:-build/fuzz/net_stats}" | sort
