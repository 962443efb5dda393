# bash completion for rheo: its commands, each command's options, the values of the options
# that take one of a few, and file names where a file is expected. Installed as
# share/bash-completion/completions/rheo.
_rheo() {
  local cur prev command options
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "info play preview strip ann bxb sumstats convert nst sigamp dac run demo udev-rule serve --help" -- "$cur"))
    return
  fi
  command=${COMP_WORDS[1]}
  case $command in
    info) options="--port --timeout --json" ;;
    play) options="--port --start --seconds --loop --quiet --map --svg --pdf --csv --layout --speed --gain --precision --json --log" ;;
    preview) options="--start --seconds --map --svg --pdf --csv --layout --speed --gain --precision" ;;
    strip) options="--dac --rate --svg --pdf --layout --speed --gain" ;;
    ann) options="write align --annotator --json --from-csv --log --step --offset --drift -o --ref" ;;
    sumstats) options="" ;;
    bxb) options="--ref --test --start --end --window --sveb --format --out --out-shutdown --output-ann" ;;
    nst) options="--snr --json" ;;
    sigamp) options="--json" ;;
    dac) options="--port" ;;
    run) options="--port --report --junit --json --answers --capture --quiet --log --dry-run" ;;
    demo) options="--seconds --svg" ;;
    serve) options="--listen --records --port --tls-cert --tls-key --insecure-http --show-url --wait" ;;
    udev-rule) options="--port --install" ;;
    convert) options="--force" ;;
    *) return ;;
  esac
  case $prev in
    --layout) COMPREPLY=($(compgen -W "12x1 6x2 3x4" -- "$cur")); return ;;
    --speed) COMPREPLY=($(compgen -W "25 50" -- "$cur")); return ;;
    --gain) COMPREPLY=($(compgen -W "5 10 20" -- "$cur")); return ;;
    --dac) COMPREPLY=($(compgen -W "12 16" -- "$cur")); return ;;
    --svg|--pdf|--csv|--tls-cert|--tls-key|--report|--junit|--answers|--capture) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --records) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --port|--start|--seconds|--timeout|--map|--precision|--rate|--snr|--annotator|--listen) return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
  elif [[ $command == convert && $COMP_CWORD -eq 2 ]]; then
    COMPREPLY=($(compgen -W "edf aha" -- "$cur"))
  elif [[ $command == play || $command == preview ]] && [[ $COMP_CWORD -eq 2 && $cur != */* && $cur != .* ]]; then
    COMPREPLY=($(compgen -W "mit: aha: cse: native: edf: builtin: sine: triangle: square: rect: tripulse: cal: autocal fixed:" -- "$cur") $(compgen -f -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -o filenames -F _rheo rheo
