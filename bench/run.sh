#!/bin/sh
# Benchmarks gifsplit against the tools users would otherwise pick (ImageMagick, ffmpeg, Pillow)
# on generated GIFs, its compact frames against the default ones (and ImageMagick's, and optipng's
# on ours), a folder of 2000 small GIFs against xargs, a data set of 100 000 tiny GIFs (its list
# against its scan, and its resume), a list of a million missing paths, the Python module against
# Pillow, and runs the micro-benchmarks.
# Usage: bench/run.sh [runs]; with IE_BASELINE=path/to/an/older/gifsplit the pipeline benchmark
# runs that build beside this one.
set -eu
cd "$(dirname "$0")/.."
IE_EXTRA_PACKAGES="imagemagick ffmpeg python3-pil gifsicle optipng libbenchmark-dev linux-perf" ./scripts/install-deps.sh
IE_BUILD_DIR=build-bench ./scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DIE_BUILD_BENCH=ON -DIE_BUILD_TESTS=OFF
DATA=build-bench/bench-data
mkdir -p "$DATA"
./bench/make-gifs.sh "$DATA"
python3 bench/compare.py --gifsplit build-bench/cli/gifsplit --window build-bench/bench/window_split \
  --data "$DATA" --runs "${1:-3}"
python3 bench/pipeline.py --gifsplit build-bench/cli/gifsplit --data "$DATA" --rounds "${1:-3}" --profile \
  ${IE_BASELINE:+--baseline "$IE_BASELINE"}
# The deflate libraries and levels over the image data of three benchmark GIFs' frames (the
# README's "Deflate level" and "Compact frames" tables), and the pieces of the 4096 x 4096 frames.
T=build-bench/deflate-frames
rm -rf "$T"
for g in medium hd40 small1000 screen4096; do
  build-bench/cli/gifsplit -q -o "$T/default" "$DATA/$g.gif"
  build-bench/cli/gifsplit -q --compact -o "$T/compact" "$DATA/$g.gif"
done
build-bench/bench/deflate_table --rounds "${1:-3}" \
  medium="$T/default/medium" big="$T/default/hd40" long="$T/default/small1000"
build-bench/bench/deflate_table --rounds "${1:-3}" --zlib 7 --type 3 \
  medium="$T/compact/medium" big="$T/compact/hd40" long="$T/compact/small1000"
build-bench/bench/deflate_table --rounds "${1:-3}" --only-pieces 4096="$T/default/screen4096"
python3 bench/black_background.py --gifsplit build-bench/cli/gifsplit --data "$DATA" --runs "${1:-3}" || true
python3 bench/compact.py --gifsplit build-bench/cli/gifsplit --data "$DATA" --runs "${1:-3}"
./bench/make-batch.sh "$DATA/batch"
python3 bench/batch.py --gifsplit build-bench/cli/gifsplit --folder "$DATA/batch/gifs" --runs "${1:-3}"
python3 bench/chosen_frames.py --gifsplit build-bench/cli/gifsplit --data "$DATA" --runs "${1:-3}"
# The Python module (built when pybind11 is there) against Pillow, into NumPy arrays.
if [ -d build-bench/python/gifsplit ]; then
  PYTHONPATH=build-bench/python /usr/bin/python3 bench/python_frames.py --data "$DATA" --runs "${1:-3}"
fi
echo "A list of a million missing paths:"
python3 bench/missing_paths.py --gifsplit build-bench/cli/gifsplit
python3 bench/replace.py --gifsplit build-bench/cli/gifsplit --folder "$DATA/batch/gifs" --runs "${1:-3}"
python3 bench/dataset.py --gifsplit build-bench/cli/gifsplit --data "$DATA/dataset"
echo "The window's preview:"
build-bench/bench/window_preview "$DATA"/hd40.gif
build-bench/bench/window_preview "$DATA"/medium.gif
echo "Continued against fresh loads on the benchmark set:"
build-bench/bench/continuation_check "$DATA"/*.gif
echo "Damaged GIFs against undamaged ones:"
build-bench/bench/damaged_split
for b in build-bench/bench/bench_*; do [ -x "$b" ] && "$b" --benchmark_min_time=0.2; done
