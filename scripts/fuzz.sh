#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) into
# build-fuzz/, makes their seeds (tiny pictures by ImageMagick, worker replies by python)
# and runs each target for SECONDS (default 45). An input that crashes, takes more than 2 s
# or asks for more than 64 MB at once fails the run and is kept in build-fuzz/findings/;
# what the runs learn is kept in build-fuzz/corpus/ for the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-45}
dir=build-fuzz

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DFLUMARI_BUILD_FUZZ=ON -DFLUMARI_BUILD_UI=OFF >/dev/null
cmake --build "$dir" --target flumari_fuzz_pictures flumari_fuzz_worker_reply

seeds=$dir/seeds
rm -rf "$seeds"
mkdir -p "$seeds/pictures" "$seeds/worker_reply" "$dir/findings"
export MAGICK_THREAD_LIMIT=1
picture() {  # picture [FORMAT:]NAME [OPTIONS...]: an 8 x 6 gradient as NAME
  local name=$1 format=""
  shift
  if [[ $name == *:* ]]; then format=${name%%:*}:; name=${name#*:}; fi
  convert -size 8x6 gradient:'#f04010-#1060e0' "$@" "$format$seeds/pictures/$name"
}
picture PNG24:rgb.png; picture PNG8:palette.png; picture PNG48:deep.png -depth 16
picture PNG32:alpha.png -alpha set -channel A -evaluate set 50%
picture grey.png -colorspace Gray; picture bits.png -monochrome
picture PNG24:interlaced.png -interlace PNG
picture plain.jpg; picture progressive.jpg -interlace JPEG; picture grey.jpg -colorspace Gray
picture cmyk.jpg -colorspace CMYK
picture plain.gif; picture interlaced.gif -interlace GIF
picture plain.tif -compress None; picture lzw.tif -compress LZW; picture zip.tif -compress Zip
picture packbits.tif -compress RLE; picture g4.tif -monochrome -compress Group4
picture jpeg.tif -compress JPEG; picture msb.tif -endian MSB -compress None
picture alpha.tif -alpha set -channel A -evaluate set 50%
picture BMP3:rgb.bmp; picture BMP3:palette.bmp -type Palette
picture BMP3:rle.bmp -type Palette -compress RLE; picture BMP2:os2.bmp
picture BMP3:bits.bmp -monochrome; picture BMP:alpha.bmp -alpha set
picture BMP:rgb565.bmp -define bmp:subtype=RGB565
picture raw.ppm; picture raw.pgm; picture raw.pbm; picture deep.ppm -depth 16
picture plain.ppm -compress None; picture plain.pgm -compress None; picture plain.pbm -compress None
python3 - "$seeds/worker_reply" <<'PY'
import struct, sys
def reply(error, codes):
    out = struct.pack('<I', 0x5a58410a) + struct.pack('<I', len(error)) + error
    out += struct.pack('<I', len(codes))
    for fmt, text in codes:
        out += struct.pack('<I', fmt) + struct.pack('<8i', 1, 2, 30, 2, 30, 28, 1, 28)
        out += struct.pack('<I', len(text)) + text
    return out
seeds = {'none': reply(b'', []), 'error': reply(b'no such format', []),
         'two': reply(b'', [(1 << 13, b'flumari'), (1 << 9, b'4006381333931')]),
         'empty-text': reply(b'', [(1 << 4, b'')])}
for name, body in seeds.items():
    for limit, piece in ((0xffff, 0), (300, 1), (40, 5)):
        with open(f'{sys.argv[1]}/{name}-{limit}-{piece}', 'wb') as f:
            f.write(struct.pack('<HB', limit, piece) + body)
PY

failed=0
for target in pictures worker_reply; do
  mkdir -p "$dir/corpus/$target"
  echo "== fuzzing $target for $seconds s"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$dir/fuzz/flumari_fuzz_$target" -max_total_time="$seconds" -timeout=2 -malloc_limit_mb=64 \
      -rss_limit_mb=1024 -max_len=2048 -print_final_stats=1 \
      -artifact_prefix="$dir/findings/$target-" "$dir/corpus/$target" "$seeds/$target" \
      >"$dir/findings/$target.log" 2>&1; then
    tail -n 60 "$dir/findings/$target.log"
    failed=1
  else
    grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$dir/findings/$target.log" || true
  fi
done
exit $failed
