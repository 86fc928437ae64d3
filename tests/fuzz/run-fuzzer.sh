#!/usr/bin/env bash
# Runs one fuzzer: first every regression case once, then fuzzing for a bounded time from the
# committed seeds (new inputs go to a work folder, never into the seeds). A crash, a leak of time
# (an input taking over 20 s) or a sanitizer report fails the run; the input is kept under
# <work>/artifacts for a regression case.
#   run-fuzzer.sh FUZZER WORK_DIR SEED_DIR REGRESSION_DIR SECONDS
set -euo pipefail

fuzzer=$1 work=$2 seeds=$3 regressions=$4 seconds=$5
mkdir -p "$work/corpus" "$work/artifacts"

if compgen -G "$regressions/*" >/dev/null; then
    echo "== regression cases"
    "$fuzzer" -timeout=20 -rss_limit_mb=4096 "$regressions"/*
fi

echo "== fuzzing for $seconds s"
exec "$fuzzer" "$work/corpus" "$seeds" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
     -artifact_prefix="$work/artifacts/" -print_final_stats=1
