#!/bin/sh
# SPDX-License-Identifier: MIT
# The board's nightly run of the course of work: BRAVINTO turns the network's connection list into
# a node list, VIRDANE lists it, QUASTEL builds a packet that sends SUBS.LST to every node of that
# list, and TRELMOKA copies that packet, showing its records, and appends a request record whose
# responses come to this board. request.pkt is then the packet to hand to the network software.
#
# Usage: sh nightly.sh [FOLDER]
#   FOLDER (default: the current folder) holds CONNECT.NET and SUBS.LST; the run writes
#   subs.nodes, subs.pkt and request.pkt there. Each tool puts its file in place only once it is
#   whole, so a step that fails leaves the earlier night's file of that step as it was.
# Settings, from the environment (each a decimal number):
#   SUBS_NUMBER    the SUBS.X number that SUBS.LST is sent as, 0 to 999 (default 42)
#   RESPONSE_NODE  this board's node, where the responses go, 1 to 65535 (default 3101)
# A setting outside its range is refused before any tool runs, with a line on standard error and
# status 2, as is a folder without CONNECT.NET or SUBS.LST.
# The tools are taken from PATH. Each step is shown as typed, then its output and its exit status.
# The run stops at the first step that fails and ends with that step's status (255: the tool was
# interrupted), so that cron or a calling loop sees the failure. A connection list that gives no
# node stops the night before any packet is built: a line on standard error, status 1, and the
# earlier night's subs.nodes, subs.pkt and request.pkt kept.
set -eu

subs=${SUBS_NUMBER:-42}
response=${RESPONSE_NODE:-3101}

# setting NAME VALUE LOW HIGH: refuses VALUE unless it is a decimal number from LOW to HIGH; gives
# its value without leading zeros.
setting() {
  case $2 in
    '' | *[!0-9]*)
      echo "nightly.sh: $1=$2 is not a decimal number" >&2
      exit 2
      ;;
  esac
  # Without its leading zeros, which the shell would read as octal; at most six digits are compared.
  value=${2#"${2%%[!0]*}"}
  value=${value:-0}
  if [ ${#value} -gt 6 ] || [ "$value" -lt "$3" ] || [ "$value" -gt "$4" ]; then
    echo "nightly.sh: $1=$2 is not from $3 to $4" >&2
    exit 2
  fi
}
setting SUBS_NUMBER "$subs" 0 999
subs=$value
setting RESPONSE_NODE "$response" 1 65535
response=$value

cd "${1:-.}" || exit 2
for input in CONNECT.NET SUBS.LST; do
  if [ ! -f "$input" ]; then
    echo "nightly.sh: $(pwd)/$input is missing" >&2
    exit 2
  fi
done

# Yesterday's node list, kept aside until tonight's gives at least one node.
kept=$(mktemp "${TMPDIR:-/tmp}/nightly.XXXXXX")
trap 'rm -f "$kept"' EXIT
hadNodes=false
if [ -f subs.nodes ]; then
  cp -p subs.nodes "$kept"
  hadNodes=true
fi

# step 'COMMAND': shows COMMAND as typed, runs it and shows its exit status; a failure ends the run.
step() {
  printf '\n$ %s\n' "$1"
  status=0
  sh -c "$1" || status=$?
  printf '\n[exit status %d]\n' "$status"
  [ "$status" -eq 0 ] || exit "$status"
}

step "bravinto CONNECT.NET subs.nodes"
if [ ! -s subs.nodes ]; then
  if [ "$hadNodes" = true ]; then
    cp -p "$kept" subs.nodes
  else
    rm -f subs.nodes
  fi
  echo "nightly.sh: $(pwd)/CONNECT.NET gives no node: no packet is built tonight, the earlier files are kept" >&2
  exit 1
fi
step "virdane subs.nodes"
step "printf 'subs.nodes\\n$subs\\n' | quastel subs.pkt SUBS.LST"
step "printf 'subs.nodes\\n$response\\n' | trelmoka subs.pkt request.pkt"
