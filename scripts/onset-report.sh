#!/usr/bin/env bash
# Measures hit detection on the full onset corpus (rendered instruments, drum kit samples,
# synthetic bursts, noise, fast rolls), for both modes and for aubio's own detector. Build first
# with scripts/build.sh. The corpus is built once into build/onset-corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

corpus=build/onset-corpus
# A corpus from before the truth had attack points is built again (its renders are kept).
grep -qs '"attacks"' "$corpus/piano.truth.json" || /usr/bin/python3 tests/support/onset_corpus.py "$corpus"

# aubio: aubio's own detector (aubioonset, its defaults) on the same files, for comparison.
for detector in onset level aubio; do
    /usr/bin/python3 tests/tools/onset_eval.py build/corvel-render "$corpus" --detector "$detector"
    echo
done

# Stricter: a capture found must start by the note's first sound (60 dB under its peak).
/usr/bin/python3 tests/tools/onset_eval.py build/corvel-render "$corpus" --detector onset --strict
