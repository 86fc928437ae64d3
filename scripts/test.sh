#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test group (each has its CTest label; see the
# README): unit and picture tests, the audio thread's rules, the hosts' grid and a soak, the tools
# on rendered instruments and real players, the real app on a JACK server, a session end to end,
# pluginval and Ardour; then the engine again under ThreadSanitizer, the unit and tool tests under
# AddressSanitizer and UndefinedBehaviorSanitizer (with JUCE's assertions on), and the fuzzers
# for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
./scripts/build.sh

# Everything but the audio thread's rules and the hosts' grid, which run below with JUCE's
# assertions compiled in.
(cd build && ctest --output-on-failure --timeout 1500 -LE "realtime|grid")

# The audio thread's rules and the hosts' grid (with both soaks), built as released but with
# JUCE's assertions on: any assertion that fails ends the test.
CORVEL_BUILD_DIR=build-checked CORVEL_BUILD_TARGET="corvel_realtime_tests corvel_grid_tests" \
    ./scripts/build.sh -DCORVEL_ASSERTIONS=ON -DCORVEL_BUILD_BENCHMARKS=OFF
(cd build-checked && ctest --output-on-failure --timeout 1500 -L "realtime|grid")

# The engine again, built with ThreadSanitizer, under concurrent use from two threads.
CORVEL_BUILD_DIR=build-tsan CORVEL_BUILD_TARGET=corvel_engine_stress_tests \
    ./scripts/build.sh -DCORVEL_TSAN=ON -DCORVEL_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build-tsan && ctest --output-on-failure -L tsan)

# The engine, tool, editor and settings tests again under AddressSanitizer and UBSan.
./scripts/build-sanitized.sh asan
(cd build-asan && ctest --output-on-failure -L asan)

# The fuzzers (clang and libFuzzer), about a minute each from their seeds, after the old crashers.
./scripts/build-sanitized.sh fuzz
(cd build-fuzz && ctest --output-on-failure -L fuzz)
