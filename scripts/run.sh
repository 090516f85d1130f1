#!/usr/bin/env bash
# Installs what is needed, builds, and starts the player (its GTK 3 build) on the built-in
# test source. Further arguments go to the player: another location given there is opened
# instead of the test source.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLUMARI_THREAD_CHECKS=OFF
exec build/bin/flumari-player-gtk3 test "$@"
