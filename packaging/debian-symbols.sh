#!/bin/sh
# debian-symbols.sh EXPORTS VERSION: the symbols file of librheo1 from tests/exports.txt, the list
# the exports test holds the library to (demangled, one a line): the RHEO functions under their
# plain names, the extra functions as C++ names. VERSION is the first version that had them.
set -eu
exports=$1 version=$2
printf 'librheo.so.1 librheo1 #MINVER#\n'
printf '* Build-Depends-Package: librheo-dev\n'
while IFS= read -r name; do
  [ -n "$name" ] || continue
  case $name in
    *'('*) printf ' (c++)"%s@Base" %s\n' "$name" "$version" ;;
    *) printf ' %s@Base %s\n' "$name" "$version" ;;
  esac
done < "$exports"
