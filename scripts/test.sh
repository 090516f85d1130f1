#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the full suite (display
# tests under Xvfb), the linkage check, an installation into a temporary prefix with the
# installed programs run from there, and the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/install-deps.sh
# The thread checks are on in this build, so the threaded tests check every handler's thread.
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLUMARI_THREAD_CHECKS=ON
bash scripts/check-linkage.sh build
echo "== install"
bash scripts/check-install.sh build

echo "== tests"
# Keys held down for a moment on a loaded machine must not repeat: autorepeat waits 10 s.
# A test that fails is run again, up to three times in all, and the log keeps every failed
# run: a few tests of servers, recordings and windows still fail now and then with the whole
# suite on every core (see the README), and one such run must not hide the rest.
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset -ardelay 10000" \
  ctest --test-dir build --output-on-failure --timeout 300 -j "$jobs" --repeat until-pass:3

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DFLUMARI_SANITIZE=ON -DFLUMARI_BUILD_UI=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure --timeout 300 -j "$jobs" -L unit

echo "== fuzzing the picture readers and the worker reply's parser, 40 s each"
bash scripts/fuzz.sh 40
