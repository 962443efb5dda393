#!/bin/sh
# check_layering.sh BUILD_DIR: builds the probe targets of tests/layering. The allowed probe must
# compile; each wrong probe must fail, and fail because the header it names is out of reach (not
# for some other error in the probe).
set -u
build=$1
status=0
out=$(cmake --build "$build" --target rheo_layering_allowed 2>&1) || {
  echo "allowed include failed to build:"; echo "$out"; status=1; }
for probe in device_uses_api:api/ConnectionSteps.h platform_uses_wfdb:wfdb/Utils.h \
             wfdb_uses_playback:playback/Player.h; do
  target=rheo_layering_wrong_${probe%%:*}
  header=${probe#*:}
  if out=$(cmake --build "$build" --target "$target" 2>&1); then
    echo "$target built: $header is reachable from there"; status=1
  # GCC says "H: No such file", clang "'H' file not found".
  elif ! printf '%s\n' "$out" | grep -Eq "$header: No such file|'$header' file not found"; then
    echo "$target failed, but not for the missing $header:"; echo "$out"; status=1
  else
    echo "$target: $header out of reach, as it should be"
  fi
done
exit $status
