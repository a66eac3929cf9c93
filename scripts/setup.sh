#!/usr/bin/env bash
# Installs the Debian packages ms42k needs. Idempotent: packages already present are left alone.
# Needs root (or sudo).
#   bash scripts/setup.sh           what building, packaging and running the program need
#   bash scripts/setup.sh --tests   that, and what the tests, fuzzers, sanitizer builds and
#                                   benchmarks need on top (scripts/test.sh uses this)
set -euo pipefail
BUILD_PKGS=(
  build-essential cmake pkg-config git dpkg-dev file
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev libqt6svg6 qt6-svg-dev
  libhidapi-dev libudev-dev libmosquitto-dev
  fonts-dejavu-core fonts-liberation
)
TEST_PKGS=(
  desktop-file-utils groff-base lintian appstream
  pxlib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth poppler-utils imagemagick
  openbox xdotool x11-utils
  mosquitto mosquitto-clients
)
case "${1:-}" in
  "") PKGS=("${BUILD_PKGS[@]}") ;;
  --tests) PKGS=("${BUILD_PKGS[@]}" "${TEST_PKGS[@]}") ;;
  *) echo "usage: bash scripts/setup.sh [--tests]" >&2; exit 2 ;;
esac
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi
echo "setup: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
