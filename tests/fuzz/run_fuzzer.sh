#!/usr/bin/env bash
# run_fuzzer.sh BINARY SECONDS CORPUS_DIR [-FLAG=VALUE...] [SEED_MAKER...]
# Arguments that begin with "-" before the seed maker are further libFuzzer
# flags (for example -max_len=N for seeds longer than the default limit).
# The seed maker, when given, is run with the corpus folder as its last argument.
set -euo pipefail
bin=$1 seconds=$2 corpus=$3
shift 3
flags=()
while [ $# -gt 0 ] && [ "${1#-}" != "$1" ]; do
  flags+=("$1")
  shift
done
rm -rf "$corpus"
mkdir -p "$corpus"
if [ $# -gt 0 ]; then
  "$@" "$corpus"
fi
exec "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${flags[@]}" "$corpus"
