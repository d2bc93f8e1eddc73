#!/bin/sh
# SPDX-License-Identifier: MIT
# The board's nightly run of the course of work: BRAVINTO turns the network's connection list into
# a node list, VIRDANE lists it, QUASTEL builds a packet that sends SUBS.LST to every node of that
# list, and TRELMOKA copies that packet, showing its records, and appends a request record whose
# responses come to this board. request.pkt is then the packet to hand to the network software.
#
# Usage: sh nightly.sh [FOLDER]
#   FOLDER (default: the current folder) holds CONNECT.NET and SUBS.LST; the run writes
#   subs.nodes, subs.pkt and request.pkt there, emptying any earlier ones first.
# Settings, from the environment (each a decimal number):
#   SUBS_NUMBER    the SUBS.X number that SUBS.LST is sent as, 0 to 999 (default 42)
#   RESPONSE_NODE  this board's node, where the responses go, 1 to 65535 (default 3101)
# The tools are taken from PATH. Each step is shown as typed, then its output and its exit status.
# The run stops at the first step that fails and ends with that step's status (255: the tool was
# interrupted), so that cron or a calling loop sees the failure; 2 when the run cannot start.
set -eu

subs=${SUBS_NUMBER:-42}
response=${RESPONSE_NODE:-3101}
# Only digits reach the command lines below.
for setting in "SUBS_NUMBER=$subs" "RESPONSE_NODE=$response"; do
  case ${setting#*=} in
    '' | *[!0-9]*)
      echo "nightly.sh: $setting is not a decimal number" >&2
      exit 2
      ;;
  esac
done

cd "${1:-.}" || exit 2
for input in CONNECT.NET SUBS.LST; do
  if [ ! -f "$input" ]; then
    echo "nightly.sh: $(pwd)/$input is missing" >&2
    exit 2
  fi
done

# step 'COMMAND': shows COMMAND as typed, runs it and shows its exit status; a failure ends the run.
step() {
  printf '\n$ %s\n' "$1"
  status=0
  sh -c "$1" || status=$?
  printf '\n[exit status %d]\n' "$status"
  [ "$status" -eq 0 ] || exit "$status"
}

step "bravinto CONNECT.NET subs.nodes"
step "virdane subs.nodes"
step "printf 'subs.nodes\\n$subs\\n' | quastel subs.pkt SUBS.LST"
step "printf 'subs.nodes\\n$response\\n' | trelmoka subs.pkt request.pkt"
