#!/usr/bin/env bash
# Installs the build in BUILD_DIR (default build/) into a temporary prefix and checks the
# installed tree from outside: the files are where the programs look for them, every run path
# is relative to its file, no file names the build or source tree, the barcode-picture program
# reads a generated QR code through the installed zxing-cpp adapter and its worker (Qt
# offscreen), a zxing-cpp 3 that the system loader finds comes before the adapter, and the
# player's GTK 3 build plays the test source under Xvfb for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
source=$(pwd -P)
work=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/flumari-install-XXXXXX")")

cleanup() { rm -rf "$work"; }
trap cleanup EXIT
prefix=$work/prefix
failures=0
fail() { echo "check-install: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >/dev/null
unset LD_LIBRARY_PATH

# What is installed, and where.
libdir=$(cd "$prefix" && find . -name libflumari_core.so -printf '%h\n' | sed 's|^\./||')
[ -n "$libdir" ] || fail "libflumari_core.so is not installed"
for set in gtk3 gtk2 qt5 qt6; do
  for program in player barcodepicture; do
    if [ -x "$build/bin/flumari-$program-$set" ] && [ ! -x "$prefix/bin/flumari-$program-$set" ]; then
      fail "bin/flumari-$program-$set is not installed"
    fi
  done
done
adapter=
if [ -e "$build/bin/lib/libZXing.so.3" ]; then
  adapter=$prefix/$libdir/flumari/libZXing.so.3
  [ -f "$adapter" ] || fail "$libdir/flumari/libZXing.so.3 is not installed"
  [ -x "$prefix/$libdir/flumari/flumari-zxing-worker" ] || fail "$libdir/flumari/flumari-zxing-worker is not installed"
fi

# Run paths start at the file itself; nothing points into the trees the build came from.
while IFS= read -r file; do
  readelf -h "$file" >/dev/null 2>&1 || continue
  runpath=$(readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  IFS=: read -ra entries <<<"$runpath"
  for entry in "${entries[@]}"; do
    case "$entry" in '$ORIGIN'*) ;; *) fail "${file#"$prefix"/} has the run path entry $entry";; esac
  done
done < <(find "$prefix" -type f)
for tree in "$build" "$source"; do
  if grep -rlF "$tree" "$prefix" >/dev/null; then
    fail "installed files name $tree: $(grep -rlF "$tree" "$prefix" | sed "s|$prefix/||" | tr '\n' ' ')"
  fi
done

# The barcode-picture program reads a QR code through the adapter that the core library's run
# path finds, in the worker beside it; the marked result shows the code was read.
picture=$work/code.png
qrencode -s 8 -m 4 -o "$picture" "flumari installed"
read_picture() {
  rm -f "$work/result.png" "$work"/ld.*
  QT_QPA_PLATFORM=offscreen LD_DEBUG=libs LD_DEBUG_OUTPUT=$work/ld \
    "$prefix/bin/flumari-barcodepicture-qt5" --reading zxing --save "$work/result.png" "$picture" \
    >"$work/barcodepicture.log" 2>&1 || fail "flumari-barcodepicture-qt5 failed: $(tail -5 "$work/barcodepicture.log")"
}
# Real paths of what the last read loaded and started (the loader writes $ORIGIN unresolved).
loaded() {
  sed -n "s/.*\($1\): \(.*$2\)\( \[0\]\)\?$/\2/p" "$work"/ld.* | sort -u | xargs -r realpath
}
marked() {
  [ -f "$work/result.png" ] &&
    convert "$work/result.png" -format %c histogram:info:- | grep -q '(80,190,255)'
}
if [ -x "$prefix/bin/flumari-barcodepicture-qt5" ] && [ -n "$adapter" ]; then
  read_picture
  marked || fail "the installed flumari-barcodepicture-qt5 did not mark the QR code"
  [ "$(loaded 'calling init' 'libZXing\.so\.[34]')" = "$adapter" ] || fail "the installed adapter was not loaded"
  [ "$(loaded 'initialize program' 'flumari-zxing-worker')" = "$prefix/$libdir/flumari/flumari-zxing-worker" ] ||
    fail "the installed worker did not run"

  # A zxing-cpp 3 found by the system loader (libZXing.so.4, in LD_LIBRARY_PATH here) wins
  # over the private adapter. The stand-in is the adapter itself under that name.
  mkdir "$work/system"
  cp "$adapter" "$work/system/libZXing.so.4"
  cp "$prefix/$libdir/flumari/flumari-zxing-worker" "$work/system/"
  LD_LIBRARY_PATH=$work/system read_picture
  marked || fail "flumari-barcodepicture-qt5 did not mark the QR code with a system zxing-cpp 3"
  [ "$(loaded 'calling init' 'libZXing\.so\.[34]')" = "$work/system/libZXing.so.4" ] ||
    fail "a system zxing-cpp 3 did not win over the adapter: $(loaded 'calling init' 'libZXing\.so\.[34]')"
fi

# The player's GTK 3 build on the test source: still running after a few seconds, its log
# says it plays, and the test pattern's ball moves on the screen between two pictures.
if [ -x "$prefix/bin/flumari-player-gtk3" ]; then
  xvfb-run -a -s "-screen 0 1280x800x24 -noreset" bash -c '
    "$1" --mute --log "$2/player.log" test >"$2/player.out" 2>&1 &
    pid=$!
    sleep 4
    import -window root "$2/screen1.png"
    sleep 0.5
    import -window root "$2/screen2.png"
    if kill -0 $pid 2>/dev/null; then echo alive >"$2/player.alive"; fi
    kill $pid
    wait' _ "$prefix/bin/flumari-player-gtk3" "$work" || true
  [ -f "$work/player.alive" ] || fail "the installed flumari-player-gtk3 ended early: $(tail -5 "$work/player.out")"
  grep -q 'State: playing' "$work/player.log" 2>/dev/null ||
    fail "the player's log does not say it plays: $(tail -5 "$work/player.log" 2>/dev/null)"
  moved=$(compare -metric AE -fuzz 10% "$work/screen1.png" "$work/screen2.png" null: 2>&1 || true)
  [ "${moved%%.*}" -ge 600 ] 2>/dev/null || fail "the player's video does not move on the screen ($moved pixels changed)"
fi

if [ "$failures" -gt 0 ]; then
  echo "check-install: $failures failures"
  exit 1
fi
echo "check-install: installed into a temporary prefix, run paths relative, programs run from it"
