# SPDX-License-Identifier: MIT
# Checks shared by check-install and check-package: the tools, manual pages and completion under an
# installed tree (bin and share/man below one root) must be there, run and do their job.
# Sourced by those scripts, which set -euo pipefail; each check ends the script on a fault.

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The tools, from the build's list of them.
read -ra tools <<<"$(cmake -P "$top/cmake/tools.cmake")"
[ ${#tools[@]} -gt 0 ] || { echo "FAULT: no tools in $top/cmake/tools.cmake" >&2; exit 1; }
# Every temporary file of the checks lives below this folder, removed at the end.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fault() {
  echo "FAULT: $*" >&2
  exit 1
}

# need COMMAND PACKAGE: installs the Debian package when the command is missing.
need() {
  command -v "$1" >/dev/null || { apt-get update && apt-get install -y "$2"; } >&2
  command -v "$1" >/dev/null || fault "$1 is missing and $2 did not bring it"
}

# runTool OUTFILE TOOL ARGS...: runs a tool with standard input from $input, standard output to
# OUTFILE and standard error to OUTFILE.err, and prints its exit status.
runTool() {
  local out=$1
  shift
  local status=0
  "$@" <"${input:-/dev/null}" >"$out" 2>"$out.err" || status=$?
  echo "$status"
}

# checkTools BIN: every tool of the list is in BIN and runs there.
checkTools() {
  local bin=$1 tool status
  local work=$scratch/tools
  mkdir -p "$work"

  for tool in "${tools[@]}"; do
    [ -x "$bin/$tool" ] || fault "$bin/$tool is missing"
  done

  # Without parameters TRELMOKA writes its usage text and ends with status 1.
  status=$(input=/dev/null runTool "$work/out" "$bin/trelmoka")
  printf 'Invalid Command Line for TRELMOKA:\r\n  Correct Format:\r\n    TRELMOKA  [InNetFile] [OutNetFile] \r\n  or\r\n    TRELMOKA  [OutNetFile]\r\n' >"$work/want"
  [ "$status" = 1 ] || fault "trelmoka without parameters ended with status $status, not 1"
  cmp -s "$work/out" "$work/want" || fault "trelmoka without parameters wrote: $(od -c "$work/out")"
  echo "ok: $bin/trelmoka without parameters: status 1 and its usage text"

  # The main job: a request packet for the sample nodes 101, 202 and 3101, responses to 3101.
  cp "$top/samples/nodes.lst" "$work/nodes.lst"
  printf '%s\n3101\n' "$work/nodes.lst" >"$work/answers"
  status=$(input="$work/answers" runTool "$work/out" "$bin/trelmoka" "$work/request.pkt")
  [ "$status" = 0 ] || fault "trelmoka on the sample node list ended with status $status: $(cat "$work/out")"
  printf '\0\0\0\0\x1d\x0c\0\0\x14\0\0\0\x03\0\0\0\0\0\x01\0\0\0\0\0\x65\0\xca\0\x1d\x0c\0' >"$work/want"
  cmp -s "$work/request.pkt" "$work/want" || fault "trelmoka wrote the packet: $(od -An -tx1 "$work/request.pkt")"
  echo "ok: $bin/trelmoka built the 31-byte request packet for the sample node list"

  # PKTLIST lists that packet: one whole record.
  status=$(runTool "$work/out" "$bin/pktlist" "$work/request.pkt")
  printf '%s offset=0 toNode=0 toUser=0 fromNode=3101 fromUser=0 mainType=20 minorType=0 listLength=3 opaqueLong=0 bodyLength=1 comp=0\n' \
    "$work/request.pkt" >"$work/want"
  [ "$status" = 0 ] || fault "pktlist of the request packet ended with status $status: $(cat "$work/out.err")"
  cmp -s "$work/out" "$work/want" || fault "pktlist of the request packet wrote: $(cat "$work/out")"
  echo "ok: $bin/pktlist lists the request packet's one record"

  # Each other tool at least runs: the usage text for a missing parameter, or for NODEADD an
  # empty node list from empty input.
  local want
  for tool in "${tools[@]}"; do
    case $tool in
      quastel) want=$'  QUASTEL [OutNetStyleFile] [SUBS.LST]\r' ;;
      bravinto) want=$'Invalid Command line - Usage:  BRAVINTO [Path]\\CONNECT.NET [OutFile]\r' ;;
      virdane) want=$'Correct Usage:  VIRDANE [LstFileName]\r' ;;
      *) continue ;;
    esac
    status=$(input=/dev/null runTool "$work/out" "$bin/$tool")
    [ "$status" = 1 ] || fault "$tool without parameters ended with status $status, not 1"
    grep -qxF -- "$want" "$work/out" || fault "$tool without parameters wrote: $(cat "$work/out")"
    echo "ok: $bin/$tool without parameters: status 1 and its usage text"
  done
  status=$(input=/dev/null runTool "$work/out" "$bin/nodeadd" "$work/empty.lst")
  printf 'Node Number?  > Error: 1\r\nDone!\r\n' >"$work/want"
  [ "$status" = 0 ] || fault "nodeadd on empty input ended with status $status"
  cmp -s "$work/out" "$work/want" || fault "nodeadd on empty input wrote: $(od -c "$work/out")"
  [ -f "$work/empty.lst" ] && [ ! -s "$work/empty.lst" ] || fault "nodeadd did not leave an empty node list"
  echo "ok: $bin/nodeadd on empty input: an empty node list"
}

# checkPages MANDIR: every page of man/ is in MANDIR, gzip-compressed with no name or time stored,
# nothing else is there, and every page lints clean where it was installed.
checkPages() {
  local mandir=$1 source page section installed
  local pages=()
  for source in "$top"/man/*.[1-9]; do
    page=$(basename "$source")
    section=${page##*.}
    installed="$mandir/man$section/$page.gz"
    [ -f "$installed" ] || fault "$installed is missing"
    gzip -t "$installed" || fault "$installed is not a sound gzip file"
    # Bytes 4 to 7 of a gzip file hold its time; gzip -n leaves them 0.
    [ "$(od -An -tu4 -j4 -N4 "$installed" | tr -d ' ')" = 0 ] || fault "$installed keeps a time stamp (not gzip -n)"
    gzip -dc "$installed" | cmp -s - "$source" || fault "$installed does not hold $source"
    pages+=("$installed")
  done
  local stray
  stray=$(find "$mandir" -type f ! -name '*.gz')
  [ -z "$stray" ] || fault "pages not compressed: $stray"
  echo "ok: ${#pages[@]} pages in $mandir, compressed with gzip -9n"
  bash "$top/man/lint-pages" "${pages[@]}" || fault "the installed pages do not lint clean"
  local name
  name=$(man -M "$mandir" -w trelmoka) || fault "man does not find trelmoka(1) under $mandir"
  [ "$name" = "$mandir/man1/trelmoka.1.gz" ] || fault "man finds trelmoka(1) as $name"
  echo "ok: man -M $mandir finds trelmoka(1)"
}

# checkCompletion DIR: DIR holds the bash completion under each tool's name, every name leading to
# one file, and that file completes as the completion test wants.
checkCompletion() {
  local dir=$1 tool first
  first=$(realpath -e "$dir/${tools[0]}") || fault "$dir/${tools[0]} is missing"
  for tool in "${tools[@]}"; do
    [ "$(realpath -e "$dir/$tool")" = "$first" ] || fault "$dir/$tool is not the completion file $first"
  done
  bash "$top/completion/completion-test" "$first" "${tools[@]}" >"$scratch/completion" 2>&1 || {
    cat "$scratch/completion"
    fault "the completion in $dir completes wrongly"
  }
  echo "ok: $dir completes the ${#tools[@]} tools"
}
