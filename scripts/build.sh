#!/usr/bin/env bash
# Configures and builds Corvel (app, plug-ins, corvel-render, tests, benchmarks) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${CORVEL_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCORVEL_WERROR=ON "$@" >/dev/null
# CORVEL_BUILD_TARGET: one target or several, separated by spaces (default: everything).
# shellcheck disable=SC2086
cmake --build "$build_dir" -j2 ${CORVEL_BUILD_TARGET:+--target $CORVEL_BUILD_TARGET}
