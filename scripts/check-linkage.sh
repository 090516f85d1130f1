#!/usr/bin/env bash
# GStreamer, GLib and zxing-cpp are loaded at run time: no library or program of the
# project may need them, except that the GTK builds need GLib, which GTK itself brings.
set -uo pipefail
dir=${1:-build}
status=0
checked=0
while IFS= read -r file; do
  # Tests, benchmarks and fixtures may link what they compare with; the adapter and its
  # worker are zxing-cpp's side.
  case "$file" in */tests/*|*/lib/libZXing*|*/lib/flumari-zxing-worker) continue;; esac
  case "$(basename "$file")" in *test*|*bench*|*fixture*) continue;; esac
  readelf -h "$file" >/dev/null 2>&1 || continue
  needed=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  checked=$((checked + 1))
  if grep -E '^lib(gst|ZXing)' <<<"$needed" >/dev/null; then
    echo "check-linkage: $file needs $(grep -E '^lib(gst|ZXing)' <<<"$needed" | tr '\n' ' ')"
    status=1
  fi
  case "$(basename "$file")" in
    *gtk*) ;;
    *)
      if grep -E '^lib(glib|gobject|gmodule|gio)-2' <<<"$needed" >/dev/null; then
        echo "check-linkage: $file is no GTK build but needs GLib"
        status=1
      fi;;
  esac
done < <(find "$dir/bin" -type f \( -name '*.so*' -o -perm -u+x \) 2>/dev/null)
echo "check-linkage: $checked files checked in $dir/bin"
exit $status
