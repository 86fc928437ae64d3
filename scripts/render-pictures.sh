#!/usr/bin/env bash
# Writes the picture tests' images (editor states, overlays, settings panel) as PNG files for
# review, into the folder given (default build/pictures). Build first with scripts/build.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

out=$(realpath -m "${1:-build/pictures}")
mkdir -p "$out"
export CORVEL_PICTURE_DIR="$out" JUCE_FONT_PATH=/usr/share/fonts/truetype/dejavu

./scripts/with-xvfb.sh build/tests/corvel_editor_tests --gtest_brief=1 >/dev/null
./scripts/with-xvfb.sh build/tests/corvel_settings_tests --gtest_brief=1 --gtest_filter='WindowFixture.Picture*' >/dev/null
ls "$out"/*.png
