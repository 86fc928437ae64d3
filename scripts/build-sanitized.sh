#!/usr/bin/env bash
# Builds the sanitized variants in folders of their own:
#   asan  build-asan: the unit, tool and editor tests with AddressSanitizer and UBSan (gcc), and
#         JUCE's assertions on
#   fuzz  build-fuzz: the libFuzzer harnesses (clang-19, with ASan and UBSan). Not -Werror:
#         clang 19 warns about some of JUCE 7's own headers, which are not ours to change.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
    asan)
        cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVEL_WERROR=ON -DCORVEL_ASAN=ON -DCORVEL_ASSERTIONS=ON \
              -DCORVEL_BUILD_BENCHMARKS=OFF >/dev/null
        cmake --build build-asan -j2 --target corvel_engine_tests corvel_plugin_tests corvel_editor_tests \
              corvel_settings_tests corvel_sample_tests corvel-render
        ;;
    fuzz)
        cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVEL_FUZZ=ON -DCORVEL_FUZZ_SECONDS="${CORVEL_FUZZ_SECONDS:-60}" \
              -DCORVEL_BUILD_BENCHMARKS=OFF -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 >/dev/null
        cmake --build build-fuzz -j2 --target corvel_fuzz_plugin_state corvel_fuzz_settings_file corvel_fuzz_audio_input
        ;;
    *)
        echo "usage: build-sanitized.sh asan|fuzz" >&2
        exit 2
        ;;
esac
