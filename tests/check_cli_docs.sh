#!/usr/bin/env bash
# The installed documentation of rheo keeps up with the binary: both man pages render with
# `man -l` without a warning, rheo.1 names every command and every option that `rheo COMMAND
# --help` shows, and the bash completion offers each of them for its command.
#
# check_cli_docs.sh RHEO_BINARY MAN_DIR COMPLETION_FILE        (exit 77: man is not installed)
set -euo pipefail
rheo=$1 mandir=$2 completion=$3
command -v man >/dev/null || { echo "man (man-db) is not installed"; exit 77; }
failed=0
fail() { echo "check_cli_docs.sh: $*" >&2; failed=1; }

for page in rheo.1 rheo-devsim.1; do
  warnings=$(MANWIDTH=100 man --warnings -l "$mandir/$page" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || fail "$page renders with warnings: $warnings"
  text=$(MANWIDTH=100 man -l "$mandir/$page" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "SEE ALSO"; do
    grep -q "^$section" <<<"$text" || fail "$page has no $section section"
  done
done
manual=$(MANWIDTH=200 man -l "$mandir/rheo.1" 2>/dev/null)

# shellcheck source=/dev/null
source "$completion"
complete_words() {  # complete_words WORD... : what the completion offers for the last word
  COMP_WORDS=("$@")
  COMP_CWORD=$(( $# - 1 ))
  COMPREPLY=()
  _rheo
  printf '%s\n' "${COMPREPLY[@]}"
}

commands=$("$rheo" --help | sed -n 's/^  rheo \([a-z][a-z-]*\).*/\1/p')
[ -n "$commands" ] || fail "rheo --help lists no command"
offered=$(complete_words rheo "")
for command in $commands; do
  grep -q "rheo $command" <<<"$manual" || fail "rheo.1 does not show 'rheo $command'"
  grep -qx "$command" <<<"$offered" || fail "the completion does not offer '$command'"
  usage=$("$rheo" "$command" --help | awk 'NR == 1 || (!prose && /^ /) { print; next } { prose = 1 }')
  options=$(grep -o -- '--[a-z][a-z-]*' <<<"$usage" | sort -u || true)
  completed=$(complete_words rheo "$command" --)
  for option in $options; do
    grep -q -- "$option" <<<"$manual" || fail "rheo.1 does not name $option of rheo $command"
    grep -qx -- "$option" <<<"$completed" || fail "the completion does not offer $option for rheo $command"
  done
done
[ "$(complete_words rheo preview x --layout "")" = $'12x1\n6x2\n3x4' ] \
  || fail "the completion does not offer the layouts"
exit $failed
