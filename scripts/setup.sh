#!/usr/bin/env bash
# Installs the Debian packages that building and running Orlet need; with --tests also those of
# the tests, benchmarks and fuzz targets (their oracles and reference libraries).
# Idempotent, and quick when everything is already there.
#
#   scripts/setup.sh            what scripts/run.sh needs
#   scripts/setup.sh --tests    what scripts/test.sh, bench.sh and fuzz.sh need as well
set -euo pipefail

with_tests=0
case "${1:-}" in
  "") ;;
  --tests) with_tests=1 ;;
  *) echo "usage: scripts/setup.sh [--tests]" >&2; exit 2 ;;
esac

# The Release build of the program and its run (the find_package, pkg_check_modules,
# find_library and find_program calls of CMakeLists.txt, code/ and tools/, and the build's own
# steps), on a virtual display where there is none.
run_packages=(
  build-essential cmake ninja-build pkg-config
  # The build tag of crash texts is the checkout's commit.
  git
  libxxhash-dev zlib1g-dev libzstd-dev liblz4-dev libsodium-dev
  libxcb1-dev libxcb-xkb-dev libxkbcommon-x11-dev libxcb-xinput-dev libxcb-randr0-dev
  libxcb-cursor-dev libxcb-xfixes0-dev libdbus-1-dev
  # The shaders are compiled with glslc and checked with spirv-val at build time.
  libvulkan-dev glslc spirv-tools libstb-dev
  libopenjp2-7-dev libzip-dev libbearssl-dev
  # The font tool makes the built-in fonts from DejaVu Sans with FreeType at build time; the
  # notice table is written by a Python script.
  libfreetype-dev fonts-dejavu-core python3
  # Vulkan on any GPU Mesa drives, or on the processor (lavapipe) under the virtual display.
  mesa-vulkan-drivers xvfb xauth
  # The update check and downloads trust the system's certificate authorities.
  ca-certificates
)

test_packages=(
  ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev
  # The window tests drive the display with XTEST; the file dialog tests start a session bus.
  libxcb-xtest0-dev dbus-daemon
  # The compute tests are run under the Khronos validation layer (VK_INSTANCE_LAYERS).
  vulkan-validationlayers
  # The raster tests read encoder output back with these tools.
  imagemagick ffmpeg farbfeld
  # The Radiance HDR fixture script runs pfstools' writer beside ImageMagick's.
  pfstools
  # The FITS fixture script writes its files with astropy.
  python3-astropy
  # The VICAR fixture script writes and reads back its files with GDAL.
  gdal-bin
  # The OpenEXR fixture script writes and reads back its files with OpenImageIO (oiiotool and
  # its Python binding); the OpenEXR benchmark compares with the OpenEXR library's RGBA reader.
  openimageio-tools python3-openimageio libopenexr-dev
  # The JPEG benchmark compares with libjpeg-turbo; the JPEG fixture script runs its tools and
  # Pillow.
  libturbojpeg0-dev libjpeg-turbo-progs python3-pil
  # The font tool makes the built-in fonts from DejaVu Sans with FreeType at build time; the
  # font tests compare with fontTools and with Python's XXH3.
  libfreetype-dev fonts-dejavu-core python3-fonttools python3-xxhash
  # The updater tests publish manifests and bundles with an independent Python publisher that
  # signs with PyNaCl's Ed25519ph.
  python3-nacl
  # WebP fixtures come from the webp tools (cwebp, dwebp, img2webp, gif2webp, webpmux, webpinfo)
  # and their Exif fields are checked against exiftool; the WebP benchmark compares with libwebp.
  webp libwebp-dev libimage-exiftool-perl
  # The start-up tests run the processor check on an emulated processor without AVX2.
  qemu-user
  # The Ultra HDR tests compare with a numpy form of the gain formula; the MPO tests read the
  # MPF index with exiftool.
  python3-numpy libimage-exiftool-perl
  # The TIFF fixture script runs libtiff's tools and tifffile; the TIFF benchmark compares with
  # libtiff.
  libtiff-tools python3-tifffile libtiff-dev
  # The HEIF fixture script encodes with heif-enc and avifenc, and checks the item facts with
  # heif-info, the primary item's Annex B with dec265 and the AVIF payload with dav1d.
  libheif-examples libavif-bin libde265-examples dav1d
  # The HEIC benchmark compares the HEVC decoder with libde265 (linked into it alone).
  libde265-dev
  # The AVIF benchmark compares the AV1 decoder with libdav1d (linked into it alone).
  libdav1d-dev
  # The JPEG XL benchmark compares with libjxl's decoder (linked into it alone).
  libjxl-dev
  # The open-to-image benchmark times feh, a minimal X11 viewer, beside the program.
  feh
  # The GIF benchmark compares with giflib; the GIF fixture script and the encoder test run
  # gifsicle.
  libgif-dev gifsicle
  # The legacy bitmap fixture scripts write PCX, SGI, Sun raster, XBM and XPM with netpbm and
  # icons with icoutils (icotool -c/-x/-l also reads the icon writer's output back).
  netpbm icoutils
  # The DOS EPS fixture script adds TIFF and metafile previews with epstool (rendered by
  # ghostscript); wmf2gd of libwmf-bin is a rough cross-check of the metafile player.
  epstool libwmf-bin
  # The JBIG2 fixture script takes its reference decodes from jbig2dec.
  jbig2dec
  # The XCF fixture script writes its files with GIMP's batch mode (gimp-console).
  gimp
  # The network tests start a Python scenario server on loopback; the download benchmark
  # times curl beside the HTTP client.
  python3 curl
  # The clipboard tests use xclip as the other program.
  xclip
  # JPEG 2000 is decoded by OpenJPEG; its tools make the fixtures and the reference decodes.
  libopenjp2-7-dev libopenjp2-tools
  # Zip archives (comic books, OpenRaster/Krita/OpenDocument drawings) are read and written by
  # libzip; the zip tests check written archives with unzip -t, and the zip and comic-book
  # fixture scripts write theirs with Info-ZIP's zip.
  libzip-dev unzip zip
  # The colour reference script cross-checks sRGB <-> XYZ with colorspacious; the colour
  # benchmark compares with lcms2.
  python3-colorspacious liblcms2-dev
  # The TLS client is BearSSL's engine and trusts the system CA bundle (ca-certificates); the
  # TLS tests make their keys and certificates with the openssl tool and run openssl s_server as
  # a second, independent peer.
  libbearssl-dev ca-certificates openssl
  # The vector fixture scripts draw with plotutils (CGM and HP-GL) and compare SVG decodes with
  # librsvg's rsvg-convert; the SVG benchmark times rsvg-convert too.
  plotutils librsvg2-bin
  # The PDF fixture script rewrites its hand-written files with qpdf (object streams, linearized,
  # compressed, encrypted variants) and the PDF tests compare objects and streams with qpdf's.
  qpdf
  # The JPEG XL fixture script encodes with cjxl and reads the header facts back with jxlinfo and
  # the original ICC profiles with djxl; the ICC fixtures take their profiles from ghostscript.
  libjxl-tools ghostscript
  # The PDF fill tests compare against pdftoppm's rendering without anti-aliasing.
  poppler-utils
  # The PDF page and font fixtures: form-field widgets with appearance streams, cairo fill pages
  # and text in embedded DejaVu subsets, JPEG and JPEG 2000 images wrapped unchanged into pages.
  python3-reportlab python3-cairo img2pdf
  # The fuzz targets are built with clang and its libFuzzer and sanitizer runtimes.
  clang libclang-rt-dev
  # The desktop-integration tests check the desktop entry and the associations with the
  # desktop's own tools.
  desktop-file-utils xdg-utils libglib2.0-bin
  # The desktop-entry test checks the listed media types against the shared MIME database.
  shared-mime-info
)

packages=("${run_packages[@]}")
if [ "$with_tests" = 1 ]; then
  packages+=("${test_packages[@]}")
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
