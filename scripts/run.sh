#!/usr/bin/env bash
# Installs what is needed, builds, and starts the main program on the built-in test source.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec build/bin/flumari-gst-demo "$@"
