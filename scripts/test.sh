#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit and picture tests, the real app on
# a JACK server, corvel-render on a rendered instrument, and the ThreadSanitizer stress test.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
./scripts/build.sh

(cd build && ctest --output-on-failure --timeout 1200)

# The engine again, built with ThreadSanitizer, under concurrent use from two threads.
CORVEL_BUILD_DIR=build-tsan CORVEL_BUILD_TARGET=corvel_engine_stress_tests ./scripts/build.sh -DCORVEL_TSAN=ON -DCORVEL_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build-tsan && ctest --output-on-failure -L tsan)
