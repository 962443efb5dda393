#!/usr/bin/env bash
# Installs a build tree into a temporary DESTDIR with another prefix, checks what was installed
# (files, links, SONAME, the tools' library path), then builds the host in this folder against
# the installation only, once through the CMake package and once with a pkg-config compile line,
# and runs both. Cross builds pass their toolchain file and emulator.
#
# run_consumer.sh --build DIR --libdir LIBDIR --cmake CMAKE --cxx CXX [--toolchain FILE]
#                 [--also FILE]... [-- EMULATOR ARGS...]
# --also: a further file expected under the prefix (the Python package's, when it is built).
set -euo pipefail

toolchain=""
also=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --libdir) libdir=$2; shift 2 ;;
    --cmake) cmake=$2; shift 2 ;;
    --cxx) cxx=$2; shift 2 ;;
    --toolchain) toolchain=$2; shift 2 ;;
    --also) also+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "run_consumer.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
emulator=("$@")
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/rheo-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT
destdir=$work/stage
prefix=/opt/rheo-test
root=$destdir$prefix

fail() { echo "run_consumer.sh: $*" >&2; exit 1; }

DESTDIR=$destdir "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" \
  || { cat "$work/install.log"; fail "install failed"; }

# Exactly these files: the library and its two links, the public headers, the tools with their man
# pages, documentation and completion, the pkg-config file and the CMake package (the exported
# targets file is named after the build type).
expected=$(
  {
    printf '%s\n' bin/rheo bin/rheo-devsim \
      "$libdir/librheo.so" "$libdir/librheo.so.1" "$libdir/librheo.so.1.0.5" \
      "$libdir/pkgconfig/rheo.pc" "$libdir/cmake/rheo/rheoConfig.cmake" \
      "$libdir/cmake/rheo/rheoConfigVersion.cmake" "$libdir/cmake/rheo/rheoTargets.cmake" \
      "$libdir/cmake/rheo/rheoTargets-CONFIG.cmake" ${also[@]+"${also[@]}"}
    (cd "$source_dir" && ls include/rheo/*.h)
    printf '%s\n' share/man/man1/rheo.1 share/man/man1/rheo-devsim.1 \
      share/bash-completion/completions/rheo
    (cd "$source_dir/docs" && find . -type f | sed 's|^\./|share/doc/rheo/|')
  } | LC_ALL=C sort)
installed=$(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' |
  sed 's|rheoTargets-[a-z]*\.cmake$|rheoTargets-CONFIG.cmake|' | LC_ALL=C sort)
diff <(printf '%s\n' "$expected") <(printf '%s\n' "$installed") \
  || fail "installed files differ (< expected, > installed)"

lib=$root/$libdir
if [ ! -f "$lib/librheo.so.1.0.5" ] || [ -L "$lib/librheo.so.1.0.5" ]; then
  fail "librheo.so.1.0.5 is no file"
fi
[ "$(readlink "$lib/librheo.so.1")" = librheo.so.1.0.5 ] \
  || fail "librheo.so.1 does not link to librheo.so.1.0.5"
[ "$(readlink "$lib/librheo.so")" = librheo.so.1 ] \
  || fail "librheo.so does not link to librheo.so.1"
readelf -d "$lib/librheo.so.1.0.5" | grep -q 'SONAME.*\[librheo\.so\.1\]' \
  || fail "SONAME is not librheo.so.1"
readelf -d "$root/bin/rheo" | grep -q "R.*PATH.*\[\$ORIGIN/../$libdir\]" \
  || fail "bin/rheo does not look for the library in ../$libdir"

header=$work/rec.hea
printf '%s\n' "rec 2 360 650000" "rec.dat 212 200 11 1024 995 21537 0 MLII" \
  "rec.dat 212 100 11 1024 1011 20052 0 V5" >"$header"

# The installed command-line host starts and finds the installed library by itself.
"${emulator[@]}" "$root/bin/rheo" --help >/dev/null || fail "installed bin/rheo does not run"
# ... and the parts it loads for the commands that need them, beside itself.
if [ -f "$lib/rheo/rheo-pdf.so" ]; then
  "${emulator[@]}" "$root/bin/rheo" preview sine:1:1 --seconds 1 --pdf "$work/strip.pdf" >/dev/null \
    && [ "$(head -c 5 "$work/strip.pdf")" = "%PDF-" ] || fail "installed bin/rheo writes no PDF"
fi
if [ -f "$lib/rheo/rheo-serve.so" ]; then
  "${emulator[@]}" "$root/bin/rheo" serve --help | grep -q "usage: rheo serve" \
    || fail "installed bin/rheo does not load its server"
fi
if [ -f "$lib/rheo/rheo-run.so" ]; then
  "${emulator[@]}" "$root/bin/rheo" run --help | grep -q "usage: rheo run" \
    || fail "installed bin/rheo does not load its test plans' part"
fi

# CMake package.
cmake_args=(-S "$here" -B "$work/cmake-build" -DCMAKE_BUILD_TYPE=Release)
if [ -n "$toolchain" ]; then
  # The toolchain searches packages below the cross sysroot; name the package folder itself.
  cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -Drheo_DIR="$lib/cmake/rheo")
else
  cmake_args+=(-DCMAKE_PREFIX_PATH="$root" -DCMAKE_CXX_COMPILER="$cxx")
fi
"$cmake" "${cmake_args[@]}" >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; fail "consumer configure failed"; }
"$cmake" --build "$work/cmake-build" >"$work/build.log" 2>&1 \
  || { cat "$work/build.log"; fail "consumer build failed"; }
"${emulator[@]}" "$work/cmake-build/rheo_consumer" "$header"

# pkg-config compile line; the installation sits below DESTDIR, which the sysroot variable adds.
export PKG_CONFIG_LIBDIR=$lib/pkgconfig PKG_CONFIG_SYSROOT_DIR=$destdir
[ "$(pkg-config --modversion rheo)" = 1.0.5 ] || fail "rheo.pc does not give version 1.0.5"
grep -qx "prefix=$prefix" "$lib/pkgconfig/rheo.pc" || fail "rheo.pc does not name prefix $prefix"
# shellcheck disable=SC2046  # the flags are separate words
"$cxx" -Wall -Wextra $(pkg-config --cflags rheo) "$here/main.c++" -o "$work/consumer-pc" \
  $(pkg-config --libs rheo)
LD_LIBRARY_PATH=$lib "${emulator[@]}" "$work/consumer-pc" "$header"
