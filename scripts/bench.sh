#!/usr/bin/env bash
# Builds the optimised benchmark tree and runs every benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORLET_TESTS=OFF -DORLET_BENCH=ON >/dev/null
cmake --build build/bench -j "$(nproc)"
for b in build/bench/bench/*_bench; do
  # decode_bench is no Google Benchmark: it takes files (and exits 2 with its usage without).
  [ "$(basename "$b")" = decode_bench ] && continue
  # The application benchmarks run it on lavapipe: they need a display.
  if [[ "$(basename "$b")" = app_*_bench ]] && [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1600x1000x24" "$b" "$@"
    continue
  fi
  "$b" "$@"
done
# decode_bench on a few fixtures of the stepwise formats, directly and through the wrappers; it
# exits 1 when a file does not decode, which is reported but does not end the run.
fixtures=$(ls tests/fixtures/png/*.png tests/fixtures/jpeg/*.jpg 2>/dev/null | grep -v -e _i.png -e ref.png | head -n 12 || true)
if [ -n "$fixtures" ]; then
  build/bench/bench/decode_bench $fixtures || echo "decode_bench: exit $?"
  build/bench/bench/decode_bench --lanes $fixtures || echo "decode_bench --lanes: exit $?"
fi
# SVG rendering against rsvg-convert (librsvg2-bin).
bench/svg_vs_rsvg.sh build/bench/bench/decode_bench || echo "svg_vs_rsvg: exit $?"
# The layered and zip-based documents, sprites and comic book archives, then the two figures of
# the zip documents (a 3000 x 2000 Krita merged image against its PNG, a 2,000-page comic against
# Python's zipfile listing).
build/bench/bench/decode_bench tests/fixtures/psd/*.psd tests/fixtures/aseprite/*.aseprite \
  tests/fixtures/zip_documents/*.ora tests/fixtures/zip_documents/*.kra tests/fixtures/zip_documents/*.odg \
  tests/fixtures/cbz/*.cbz || echo "decode_bench: exit $?"
bash bench/zip_documents_bench.sh build/bench/bench/decode_bench
# The metafile players, the PICT and EPS decoders and the Group 4 page against their references,
# when bench/make_decode_bench_files.sh has written its inputs into /tmp/orlet_bench.
if [ -f /tmp/orlet_bench/fax_g4_page.tif ]; then
  bash bench/metafile_bench.sh build/bench/bench/decode_bench /tmp/orlet_bench || echo "metafile_bench: exit $?"
fi
