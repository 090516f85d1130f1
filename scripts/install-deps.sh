#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing flumari needs.
# Idempotent: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  # build tools
  build-essential cmake ninja-build pkg-config git
  # GStreamer: headers for types and constants only (nothing links it), plug-ins and tools
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-x gstreamer1.0-gl
  gstreamer1.0-alsa gstreamer1.0-plugins-base-apps gstreamer1.0-tools
  # widget sets and X11
  libgtk-3-dev libgtk2.0-dev qtbase5-dev qt6-base-dev libx11-dev libxext-dev libxcb1-dev
  # barcodes and pictures
  libzxing-dev libpng-dev libjpeg62-turbo-dev libtiff-dev libgif-dev
  # tests and benchmarks
  libgtest-dev libgstrtspserver-1.0-dev
  xvfb xauth x11-utils xdotool imagemagick nginx openssl srt-tools ffmpeg
  # a window manager for the tests that make windows full screen and resize them from outside
  openbox wmctrl
  mkvtoolnix mediainfo zint qrencode zbar-tools python3
  # the fuzzing targets: clang with libFuzzer and the sanitizers' run-time libraries
  clang libclang-rt-14-dev
  # broadwayd: a GTK 3 display that is not X11, for the video view's fall-back test
  libgtk-3-bin
  # a Wayland compositor without outputs and Qt's Wayland platforms: the programs on Wayland
  # without X11
  weston qtwayland5 qt6-wayland
  # an XSETTINGS manager: GTK 3's window scaling changed while a program runs
  xsettingsd
  # a sound server of the capture-device tests' own, whose null source is a real device
  pulseaudio
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: every package is installed"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
