#!/usr/bin/env bash
# Checks the Debian package built by cpack:
#   check_package.sh DEB BUILD_PROGRAM_DIR VERSION CLOSER
# its name and control fields, that it carries no maintainer scripts and nothing outside /usr (so
# installing and removing it never touches a user's data), that apt could install it on a Debian
# system with nothing installed yet, and then its contents as an installation (check_install.sh,
# which also starts the packaged program).
set -euo pipefail
deb=$1 build_bin=$2 version=$3 closer=$4
here=$(dirname "$0")

fail() { echo "FAIL: $*"; exit 1; }

[ -f "$deb" ] || fail "no package $deb"
arch=$(dpkg --print-architecture)
[ "${deb##*/}" = "korvanex_${version}_${arch}.deb" ] || fail "package file name ${deb##*/}"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = korvanex ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
# Depends is computed from the linked libraries, so the toolkit and libssh must be in it.
depends=$(field Depends)
for lib in libwxgtk3.2 libssh libc6; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
recommends=$(field Recommends)
for pkg in adb gnome-keyring xdg-utils; do
  grep -qw "$pkg" <<<"$recommends" || fail "Recommends lacks $pkg: $recommends"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

dpkg-deb -e "$deb" "$work/control"
scripts=$(ls "$work/control" | grep -vxE 'control|md5sums' || true)
[ -z "$scripts" ] || fail "the package has maintainer scripts: $scripts"
outside=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -vE '^\./(usr/.*)?$' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"

# A simulated install against an empty package database: every dependency must come from the
# archive apt knows (Debian 12's when this runs there). Without package lists there is nothing to
# resolve against, and the step says so instead of failing.
if compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; then
  : >"$work/empty-status"
  apt-get install -s -o Dir::State::status="$work/empty-status" "$(realpath "$deb")" \
    >"$work/simulate.out" 2>&1 || fail "apt cannot install the package: $(tail -n 20 "$work/simulate.out")"
  grep -q '^Inst korvanex ' "$work/simulate.out" || fail "apt would not install korvanex"
else
  echo "no apt package lists: the simulated install is skipped"
fi

dpkg-deb -x "$deb" "$work/root"
bash "$here/check_install.sh" "$work/root/usr" "$build_bin" "$version" "$closer"
echo "package ${deb##*/} checked"
