#!/usr/bin/env bash
# Builds the two Debian packages, brindlecap (the static driver) and
# brindlecap-camera-sim (the simulator and its scenarios), from a build of
# their own in build-package/ (or $BUILD_DIR), checks what each one holds
# against packaging/installed-files.txt, and runs lintian on both.
#   bash scripts/package.sh
#   bash scripts/package.sh --arch arm64   (or armhf) that architecture's two
#                                          packages, cross-built into
#                                          build-package-<arch>/
# The .deb files are left in the build folder; their paths are printed last.
set -euo pipefail
cd "$(dirname "$0")/.."

# --- Which architecture, and where it is built ------------------------------
# arch: the packages' architecture; run: how this machine starts the driver
# (through the emulator for another architecture: the driver is static, so
# the emulator needs no target libraries); elf: what `file` must say of it.
arch=$(dpkg --print-architecture)
run=()
case "${1:-}" in
  "") ;;
  --arch)
    arch=${2:-}
    if [ ! -f "cmake/toolchain-$arch.cmake" ]; then
      echo "package: --arch takes arm64 or armhf" >&2
      exit 2
    fi
    export BRINDLECAP_ARCH=$arch
    export BUILD_DIR=${BUILD_DIR:-build-package-$arch}
    ;;
  *)
    echo "package: unknown argument $1 (--arch arm64|armhf)" >&2
    exit 2
    ;;
esac
case "$arch" in
  amd64) elf="x86-64" ;;
  arm64) elf="ARM aarch64" run=(qemu-aarch64-static) ;;
  armhf) elf="32-bit LSB .* ARM, EABI5" run=(qemu-arm-static) ;;
  *) echo "package: no check of the driver's ELF form for $arch" >&2; exit 2 ;;
esac
[ "$arch" = "$(dpkg --print-architecture)" ] && run=()
# -----------------------------------------------------------------------------

export BUILD_DIR=${BUILD_DIR:-build-package}
export CMAKE_EXTRA="${CMAKE_EXTRA:-} -DBRINDLECAP_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr"
build=$BUILD_DIR
log=$(mktemp)
work=$(mktemp -d)
trap 'rm -rf "$log" "$work"' EXIT
echo "package: building into $build/"
if ! bash scripts/build.sh >"$log" 2>&1; then
  cat "$log"
  exit 1
fi

rm -f "$build"/*.deb
if ! (cd "$build" && cpack -G DEB) >"$log" 2>&1; then
  cat "$log"
  exit 1
fi

# CPack's DEB generator cannot write Static-Built-Using. The build worked the
# field out from dpkg (packaging/static-components.cmake); it goes into the
# control file of the unpacked package, before the description.
add_static_built_using() {
  local tree=$1 package=$2 field
  field=$(cat "$build/packaging/$package/static-built-using")
  [ -n "$field" ] || return 0
  awk -v field="Static-Built-Using: $field" '
    /^Static-Built-Using:/ { next }
    /^Description:/ && !done { print field; done = 1 }
    { print }' "$tree/DEBIAN/control" >"$tree/control.new"
  mv "$tree/control.new" "$tree/DEBIAN/control"
}

# CPack strips the executables but keeps the compilers' .comment and .note
# sections; dh_strip would drop them too, so this does, and the checksums
# follow.
strip_comment_sections() {
  local tree=$1 file
  for file in "$tree"/usr/bin/*; do
    objcopy --remove-section=.comment --remove-section=.note "$file"
  done
  (cd "$tree" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$tree/DEBIAN/md5sums"
}

# Unpacks what CPack made, finishes it as above and packs it again.
finish_package() {
  local deb=$1 package=$2 tree=$work/tree-$2
  rm -rf "$tree"
  dpkg-deb -R "$deb" "$tree"
  strip_comment_sections "$tree"
  add_static_built_using "$tree" "$package"
  dpkg-deb --root-owner-group -b "$tree" "$deb" >/dev/null
}

version=$("${run[@]}" "$build/brindlecap" --version)
version=${version#merrowfen-brindlecap }
status=0
check() {
  echo "package: $1"
  status=1
}

debs=()
for package in brindlecap brindlecap-camera-sim; do
  deb=$build/${package}_${version}_$arch.deb
  if [ ! -f "$deb" ]; then
    check "cpack made no $deb"
    continue
  fi
  finish_package "$deb" "$package"
  debs+=("$deb")
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || check "$package: version is not $version"
  [ -n "$(dpkg-deb -f "$deb" Static-Built-Using)" ] || check "$package: has no Static-Built-Using"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || check "$package: architecture is not $arch"
  depends=$(dpkg-deb -f "$deb" Depends)
  if [ "$package" = brindlecap ]; then
    [ -z "$depends" ] || check "$package: has dependencies: $depends"
  else
    [ -n "$depends" ] || check "$package: has no dependencies"
  fi
  if dpkg-deb -c "$deb" | awk '$2 != "root/root"' | grep -q .; then
    check "$package: holds files not owned by root"
  fi
  mkdir "$work/$package"
  dpkg-deb -x "$deb" "$work/$package"
  (cd "$work/$package/usr" && find . ! -type d -printf '%m %P\n' | LC_ALL=C sort) >"$work/$package.found"
  awk -v p="$package" '!/^#/ && $1 == p { print $2, $3 }' packaging/installed-files.txt | LC_ALL=C sort \
    >"$work/$package.wanted"
  if ! diff -u "$work/$package.wanted" "$work/$package.found"; then
    check "$package: contents differ from packaging/installed-files.txt (- promised, + packaged)"
  fi
  if [ "$(find "$work/$package" -mindepth 1 -maxdepth 1)" != "$work/$package/usr" ]; then
    check "$package: holds files outside /usr"
  fi
  if [ "$package" = brindlecap ]; then
    form=$(file -b "$work/$package/usr/bin/brindlecap")
    echo "$form" | grep -qE "^ELF .*$elf.*, static(ally|-pie) linked" ||
      check "$package: the driver is not a static $arch executable: $form"
  fi
done

# Every tag counts, informational and pedantic ones too: what is accepted is
# overridden in packaging/*.lintian-overrides, each override with its reason.
echo "package: lintian -I --pedantic on ${debs[*]}"
lintian -I --pedantic --fail-on error,warning,info,pedantic "${debs[@]}" || check "lintian reports tags"

[ "$status" = 0 ] || exit 1
for deb in "${debs[@]}"; do
  echo "package: built $deb"
done
