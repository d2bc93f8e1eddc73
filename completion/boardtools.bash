# Bash completion for the board network tools: trelmoka, quastel, bravinto, nodeadd, virdane.
# Every parameter of these tools is a file name, so file names are offered (folders too, to reach
# the files in them); where nothing has been typed after the command yet, --help and --version too.
# The names the tools refuse are not offered: one that holds a blank (a space, a tab, any
# character at or below 20h) and one that begins with "-", which is reached as ./-x, as typing ./
# offers it. Installed under each tool's name, where bash-completion looks a command up when it is
# completed.

_boardtools() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  if [[ $COMP_CWORD -eq 1 ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--help --version' -- "$cur")
  fi
  # Folders get their slash, as bash does for file names.
  compopt -o filenames 2>/dev/null
  local name blanks='' blank code
  for ((code = 1; code <= 32; ++code)); do
    printf -v blank "\\$(printf %03o "$code")"
    blanks+=$blank
  done
  while IFS= read -r name; do
    [[ $name == -* || $name == *["$blanks"]* ]] && continue
    COMPREPLY+=("$name")
  done < <(compgen -f -- "$cur")
}

complete -F _boardtools trelmoka quastel bravinto nodeadd virdane
