#!/usr/bin/env bash
# check-installed-debs.sh DEBDIR: installs the four packages built in DEBDIR into a throwaway
# root and runs what they installed: `rheo demo` and `python3 -c "import rheo"`, plus the
# development files through pkg-config and CMake, and looks at the panel's user service.
#
# The root is this machine's own file system under a copy-on-write layer (overlayfs over a tmpfs)
# in a private mount namespace: dpkg sees the machine's installed packages, so the packages'
# dependencies are met without a network, and everything dpkg writes goes into the layer, which
# disappears with the namespace. Needs root (as CI runs).
set -euo pipefail
debs=$(realpath "$1")
layer=${RHEO_DEB_LAYER:-}
if [ -z "$layer" ]; then  # outside the namespace: make the layer's mount point, run, remove it
  layer=$(mktemp -d /tmp/rheo-root.XXXXXX)
  status=0
  RHEO_DEB_LAYER=$layer unshare --mount --propagation private "$0" "$debs" || status=$?
  rmdir "$layer"
  exit $status
fi

mount -t tmpfs rheo-layer "$layer"
mkdir "$layer/upper" "$layer/work" "$layer/root"
mount -t overlay rheo-root -o "lowerdir=/,upperdir=$layer/upper,workdir=$layer/work" "$layer/root"
root=$layer/root
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mount -t tmpfs tmpfs "$root/tmp"
mkdir "$root/tmp/debs"
for package in librheo1 librheo-dev rheo-tools python3-rheo; do
  cp "$debs/${package}"_*.deb "$root/tmp/debs/"
done

chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp /bin/bash -euo pipefail -c '
  trap '"'"'echo "check-installed-debs.sh: failed: $BASH_COMMAND" >&2'"'"' ERR
  cd /tmp
  dpkg -i debs/*.deb
  echo "== installed: $(dpkg-query -W -f "\${Package} \${Version}, " librheo1 librheo-dev rheo-tools python3-rheo)"
  # The installed files, not an earlier installation under /usr/local or a build tree.
  [ "$(command -v rheo)" = /usr/bin/rheo ] || { echo "rheo is $(command -v rheo)"; exit 1; }
  # Read whole first: grep -q leaving early would end ldd by SIGPIPE, a failure under pipefail.
  libs=$(ldd /usr/bin/rheo)
  grep -Eq "librheo.so.1 => (/usr)?/lib/[^ ]*/librheo.so.1 " <<<"$libs" || { echo "$libs"; exit 1; }
  rheo demo --seconds 1 --svg /tmp/demo.svg
  # The parts the installed rheo loads (PDF, panel, test plans), from /usr/lib/<triplet>/rheo.
  rheo preview sine:1:1 --seconds 1 --pdf /tmp/strip.pdf >/dev/null
  [ "$(head -c 5 /tmp/strip.pdf)" = "%PDF-" ] || { echo "no PDF from the installed rheo"; exit 1; }
  rheo serve --help | grep -q "usage: rheo serve" || { echo "the installed rheo has no server"; exit 1; }
  rheo run --help | grep -q "usage: rheo run" || { echo "the installed rheo has no test plans'"'"' part"; exit 1; }
  grep -q "<svg" /tmp/demo.svg
  python3 -c "import rheo, sys; assert rheo.__file__.startswith(\"/usr/lib/python3/dist-packages/rheo/\"), rheo.__file__; print(\"python3: import rheo from\", rheo.__file__)"
  man -w rheo rheo-devsim >/dev/null
  [ -f /usr/share/bash-completion/completions/rheo ]
  # The panel'"'"'s user service runs the installed rheo with the installed settings file.
  grep -qx "ExecStart=/usr/bin/rheo serve .*" /usr/lib/systemd/user/rheo-serve.service
  grep -qx "EnvironmentFile=-/etc/rheo/serve.env" /usr/lib/systemd/user/rheo-serve.service
  grep -q "^RHEO_SERVE_LISTEN=" /etc/rheo/serve.env
  dpkg-query --control-show rheo-tools conffiles | grep -qx /etc/rheo/serve.env
  # A host built against the development package alone.
  mkdir host && cd host
  printf "#include <rheo/rheo.h>\n#include <cstdio>\nint main() { std::printf(\"%%x\\\\n\", RHEOGetVersion()); }\n" > host.cpp
  g++ -o host-pc host.cpp $(pkg-config --cflags --libs rheo)
  printf "cmake_minimum_required(VERSION 3.25)\nproject(host CXX)\nfind_package(rheo 1 REQUIRED)\nadd_executable(host-cmake host.cpp)\ntarget_link_libraries(host-cmake rheo::rheo)\n" > CMakeLists.txt
  cmake -S . -B build >/dev/null && cmake --build build >/dev/null
  [ "$(./host-pc)" = "$(build/host-cmake)" ]
  echo "== a host built with pkg-config and with find_package(rheo) runs: version $(./host-pc)"
'
