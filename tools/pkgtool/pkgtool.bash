# Bash completion for pkgtool: its commands, each command's options, and files, directories or
# fixed words for the option values. Installed as share/bash-completion/completions/pkgtool.

_pkgtool() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  if [ "$COMP_CWORD" -eq 1 ]; then
    COMPREPLY=($(compgen -W "build bundle diff inspect keygen keys sign status verify --help --version" -- "$cur"))
    return
  fi

  local options positional=files
  case ${COMP_WORDS[1]} in
    build)
      options="--name --version --build-time --arch --note --text2 --text24 --flags --no-flags --dep --provides
               --conflicts --image --variant --sha256 --signature-size --key --pack-ignored --metadata --output"
      positional=directories ;;
    bundle)
      options="--name --version --build-time --flags --no-flags --image --no-image --default-disabled --empty-default-disabled
               --sha256 --key --output" ;;
    diff | inspect) options="--json" ;;
    keygen) options="--legacy-only --eddsa-only --output"; positional=none ;;
    keys) options="--public" ;;
    sign) options="--key --output" ;;
    status) options="--root --json"; positional=none ;;
    verify) options="--key --json" ;;
    *) return ;;
  esac

  case $prev in
    --key | --image | --metadata | --output)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    --root)
      COMPREPLY=($(compgen -d -- "$cur"))
      return ;;
    --flags)
      COMPREPLY=($(compgen -W "boot-image no-metadata" -- "$cur"))
      return ;;
    --name | --version | --build-time | --arch | --note | --text2 | --text24 | --dep | --provides | --conflicts | \
      --variant | --signature-size | --default-disabled)
      return ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
  elif [ "$positional" = files ]; then
    COMPREPLY=($(compgen -f -- "$cur"))
  elif [ "$positional" = directories ]; then
    COMPREPLY=($(compgen -d -- "$cur"))
  fi
}

complete -o filenames -F _pkgtool pkgtool
