#!/usr/bin/env bash
# Debian's own checkers on what the build ships: lintian on the package made by cpack (any
# error fails; the one allowed tag is the placeholder maintainer address of a build that was
# given none), and appstreamcli on the installed tree (metainfo, desktop entry, icon).
#   test_lintian.sh BUILD_DIR [default-maintainer]
set -euo pipefail
build=$1
default_maintainer=${2:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in lintian appstreamcli; do
  command -v "$tool" >/dev/null || fail "$tool missing (bash scripts/setup.sh --tests installs it)"
done

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp" >"$tmp/cpack.log" 2>&1 \
  || { cat "$tmp/cpack.log"; fail "cpack -G DEB failed"; }
deb=$(ls "$tmp"/ms42k_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "cpack made no ms42k_*.deb"

echo "--- lintian $(basename "$deb")"
lintian --fail-on none --tag-display-limit 0 "$deb" >"$tmp/lintian.log" 2>&1 \
  || { cat "$tmp/lintian.log"; fail "lintian did not run"; }
cat "$tmp/lintian.log"
errors=$(grep -E '^E: ' "$tmp/lintian.log" || true)
if [ "$default_maintainer" = default-maintainer ]; then
  # No maintainer was set at configure time: the placeholder address is no real host.
  errors=$(grep -v -E '^E: ms42k: (bogus-mail-host Maintainer [^ ]+@invalid|bogus-mail-host-in-debian-changelog [^ ]+@invalid \(for version [^)]*\) \[usr/share/doc/ms42k/changelog.gz:[0-9]+\])$' <<<"$errors" || true)
fi
[ -z "$errors" ] || fail "lintian reports errors:
$errors"

echo "--- appstreamcli validate-tree (installed tree)"
cmake --install "$build" --prefix "$tmp/root/usr" >/dev/null
appstreamcli validate-tree --no-net "$tmp/root" || fail "appstreamcli validate-tree fails on the installed tree"
