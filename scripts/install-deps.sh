#!/usr/bin/env bash
# Installs the Debian bookworm packages Corvel needs to build, run and test. Idempotent: when
# everything is present it only checks and returns.
set -euo pipefail

packages=(
    # build
    cmake g++ make pkg-config ccache
    juce-modules-source libjack-jackd2-dev
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev libasound2-dev
    libgtest-dev libgmock-dev libbenchmark-dev libx11-dev libaubio-dev libfftw3-dev libcli11-dev
    # running the app: an audio server, and zenity for the native save dialog
    jackd2 zenity
    # tests: X server, window manager, input and screenshots, audio clients, instruments, hosts
    xvfb x11-utils xdotool openbox imagemagick
    jack-tools fluidsynth fluid-soundfont-gm aubio-tools hydrogen-drumkits hydrogen polyphone libxml2-utils
    lilv-utils jalv
    python3 python3-numpy fonts-dejavu-core sox libsox-fmt-base time
    # hosts and tools that check Corvel: pluginval's build, Ardour, clang's fuzzer and sanitizers
    ladspa-sdk libfreetype-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
    libxcomposite-dev libxrender-dev xauth patch
    ardour clang-19 libclang-rt-19-dev
    synthv1-lv2 avldrums.lv2 autoconf automake libtool libsndfile1-dev
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$package")
done

if [ "${#missing[@]}" -eq 0 ]; then
    echo "install-deps: all ${#packages[@]} packages present"
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo -n)

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
