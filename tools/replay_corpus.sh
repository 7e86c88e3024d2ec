#!/usr/bin/env bash
# Replays a committed corpus through its fuzzer once, on several processes: process k takes every
# jobs-th input from the k-th on and keeps a GPU compiler cache of its own under the cache folder
# (the stored nets' fuzzer takes a cache slot there by itself). The fuzzer's flags follow the four
# arguments. A process that fails has its output shown, and the replay then fails.
# usage: tools/replay_corpus.sh fuzzer corpus jobs cache-folder [fuzzer flags...]
set -euo pipefail
program=$1 corpus=$2 jobs=$3 cache=$4
shift 4

mapfile -t inputs < <(find "$corpus" -type f | sort)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for ((k = 0; k < jobs && k < ${#inputs[@]}; ++k)); do
  shard=()
  for ((i = k; i < ${#inputs[@]}; i += jobs)); do shard+=("${inputs[i]}"); done
  mkdir -p "$cache/replay-$k"
  POCL_CACHE_DIR="$cache/replay-$k" "$program" "$@" "${shard[@]}" >"$logs/$k" 2>&1 &
  pids+=($!)
done

failed=0
for k in "${!pids[@]}"; do
  if ! wait "${pids[k]}"; then
    failed=1
    echo "$program: the inputs of process $k:" >&2
    cat "$logs/$k" >&2
  fi
done
if ((failed)); then exit 1; fi
echo "$program: ${#inputs[@]} inputs of $corpus replayed on ${#pids[@]} processes"
