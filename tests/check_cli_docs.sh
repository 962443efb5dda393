#!/usr/bin/env bash
# The installed documentation of rheo keeps up with the binary: both man pages render with
# `man -l` without a warning and have an EXAMPLES section; every option a command takes (as its
# own option table lists them when given an unknown one) is in the synopsis of `rheo COMMAND
# --help`, in that command's lines of the SYNOPSIS of rheo.1 and in its lines of the synopsis of
# docs/cli.md; rheo.1 names every command, docs/cli.md has a section for each, the README's list
# of commands names each, and the bash completion offers each command and option. rheo-devsim.1
# names every option of `rheo-devsim --help`. `rheo --help` names no command's options (it points to
# `rheo COMMAND --help`, so the overview cannot leave one out).
#
# check_cli_docs.sh RHEO MAN_DIR COMPLETION_FILE CLI_MD README DEVSIM   (exit 77: no man)
set -euo pipefail
rheo=$1 mandir=$2 completion=$3 climd=$4 readme=$5 devsim=$6
command -v man >/dev/null || { echo "man (man-db) is not installed"; exit 77; }
failed=0
fail() { echo "check_cli_docs.sh: $*" >&2; failed=1; }

for page in rheo.1 rheo-devsim.1; do
  warnings=$(MANWIDTH=100 man --warnings -l "$mandir/$page" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || fail "$page renders with warnings: $warnings"
  text=$(MANWIDTH=100 man -l "$mandir/$page" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS EXAMPLES "SEE ALSO"; do
    grep -q "^$section" <<<"$text" || fail "$page has no $section section"
  done
done
devsim_manual=$(MANWIDTH=1000 man -l "$mandir/rheo-devsim.1" 2>/dev/null)
for option in $("$devsim" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "$option" <<<"$devsim_manual" || fail "rheo-devsim.1 does not name $option"
done
manual=$(MANWIDTH=200 man -l "$mandir/rheo.1" 2>/dev/null)
# Wide enough that no synopsis line wraps or is hyphenated.
synopsis=$(MANWIDTH=1000 man -l "$mandir/rheo.1" 2>/dev/null |
  sed -n '/^SYNOPSIS/,/^[A-Z]/{/^ /p}' | sed 's/^ *//; s/  */ /g')
# The synopsis block of docs/cli.md: the first fenced block.
cli_synopsis=$(awk '/^```/ { if (open) exit; open = 1; next } open' "$climd" | sed 's/\([^ ]\)  */\1 /g')
readme_list=$(tr '\n' ' ' <"$readme" | sed -n 's/.*Every command of `rheo` (\([^)]*\)).*/\1/p')
[ -n "$readme_list" ] || fail "the README has no list 'Every command of \`rheo\` (...)'"

# entry TEXT KEY SUBS...: the lines of TEXT for 'rheo KEY', a line starting so and the indented
# lines after it, without those of the sub-commands SUBS ('rheo ann write' is not 'rheo ann').
entry() {
  local text=$1 key=$2
  shift 2
  awk -v key="rheo $key" -v subs="$*" '
    BEGIN { n = split(subs, sub_list, " ") }
    /^rheo / {
      taken = (index($0 " ", key " ") == 1)
      for (i = 1; i <= n; ++i) if (index($0 " ", key " " sub_list[i] " ") == 1) taken = 0
      if (taken) print
      next
    }
    /^ / && taken { print; next }
    { taken = 0 }' <<<"$text"
}

# The options 'rheo KEY' takes, one a line: its own answer to an unknown option lists them.
options_answer() {
  "$rheo" "$@" --no-such-option 2>&1 >/dev/null || true
}
options_in() {
  grep -oE -- '(^| )--?[a-z][a-z-]*' <<<"${1#*; }" | tr -d ' ' | sort -u
}
# listed TEXT OPTION: TEXT names OPTION as a word of its own (-o is not part of --out).
listed() { grep -qE -- "(^|[^a-z-])$2([^a-z-]|\$)" <<<"$1"; }

# shellcheck source=/dev/null
source "$completion"
complete_words() {  # complete_words WORD... : what the completion offers for the last word
  COMP_WORDS=("$@")
  COMP_CWORD=$(( $# - 1 ))
  COMPREPLY=()
  _rheo
  printf '%s\n' "${COMPREPLY[@]}"
}

overview=$("$rheo" --help)
commands=$(sed -n 's/^  rheo \([a-z][a-z-]*\).*/\1/p' <<<"$overview")
[ -n "$commands" ] || fail "rheo --help lists no command"
# A command's options are stated once, in its own usage: the overview names none, and says where
# they are.
stray=$(grep -oE -- '(^|[^a-z-])--?[a-z][a-z-]*' <<<"$overview" | sed 's/^[^-]*//' | grep -vx -- '--help' || true)
[ -z "$stray" ] || fail "rheo --help names options of the commands (their own --help lists them): $stray"
grep -q "rheo COMMAND --help' for a command's arguments and every option" <<<"$overview" ||
  fail "rheo --help does not point to 'rheo COMMAND --help' for the options"
offered=$(complete_words rheo "")
for command in $commands; do
  grep -q "rheo $command" <<<"$manual" || fail "rheo.1 does not show 'rheo $command'"
  grep -qx "$command" <<<"$offered" || fail "the completion does not offer '$command'"
  grep -q "^## rheo $command\$" "$climd" || fail "docs/cli.md has no section '## rheo $command'"
  grep -qE "(^|[ (,])$command([,)]|\$| )" <<<"$readme_list" ||
    fail "the README's list of commands does not name $command"
  # Its sub-commands: the usage lines 'rheo COMMAND WORD' whose own help is that of WORD.
  subs=$("$rheo" "$command" --help | sed -n "s/^\(usage:\)\{0,1\} *rheo $command \([a-z][a-z-]*\) .*/\2/p")
  subs=$(for sub in $subs; do
    "$rheo" "$command" "$sub" --help 2>/dev/null | head -1 | grep -q "^usage: rheo $command $sub " &&
      echo "$sub"; done)
  keys=("$command")
  for sub in $subs; do keys+=("$command $sub"); done
  for key in "${keys[@]}"; do
    [ "$key" = "$command" ] && others=$subs || others=
    # shellcheck disable=SC2086
    help_usage=$("$rheo" $key --help | awk 'NR == 1 || (!prose && /^ /) { print; next } { prose = 1 }')
    # shellcheck disable=SC2086
    man_lines=$(entry "$synopsis" "$key" $others)
    # shellcheck disable=SC2086
    md_lines=$(entry "$cli_synopsis" "$key" $others)
    [ -n "$man_lines" ] || fail "the SYNOPSIS of rheo.1 has no line for 'rheo $key'"
    [ -n "$md_lines" ] || fail "the synopsis of docs/cli.md has no line for 'rheo $key'"
    # shellcheck disable=SC2086
    answer=$(options_answer $key)
    [[ $answer == *"unknown option '--no-such-option'; "* ]] ||
      fail "rheo $key does not list its options for an unknown one: $answer"
    for option in $(options_in "$answer"); do
      listed "$help_usage" "$option" || fail "the synopsis of 'rheo $key --help' does not list $option"
      listed "$man_lines" "$option" || fail "the SYNOPSIS of rheo.1 does not list $option for 'rheo $key'"
      listed "$md_lines" "$option" ||
        fail "the synopsis of docs/cli.md does not list $option for 'rheo $key'"
    done
  done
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
