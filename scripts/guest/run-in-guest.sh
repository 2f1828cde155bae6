#!/usr/bin/env bash
# Runs one command inside the emulated machine (build-image.sh) and brings back its output and
# exit status. The clone is shared with the machine at its own path, so build trees and the
# sources they name are where they are here; the command runs in the current directory, as
# root, with its output shown as it comes. The machine's disk changes are dropped after the run.
# Usage: run-in-guest.sh [--limit SECONDS] COMMAND [ARGS...]   (COMMAND inside the clone)
# Exit status: the command's; 125 when the machine brought none back (the console's tail says why).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$here/boot.sh"
limit=3000
if [ "${1:-}" = --limit ]; then limit=$2; shift 2; fi
[ $# -gt 0 ] || { echo "usage: run-in-guest.sh [--limit SECONDS] COMMAND [ARGS...]" >&2; exit 2; }
case "$repo$PWD" in
  *[[:space:]]*) echo "run-in-guest: the clone's path must not contain blanks ($repo)" >&2; exit 2 ;;
esac
case "$PWD/" in
  "$repo"/*) ;;
  *) echo "run-in-guest: run it from inside the clone ($repo), not $PWD" >&2; exit 2 ;;
esac
image=$("$here/build-image.sh")
mkdir -p "$repo/build"
run=$(mktemp -d "$repo/build/guest-run.XXXXXX")
trap 'rm -rf "$run"' EXIT
{
  echo '#!/bin/bash'
  printf 'cd %q || exit 1\n' "$PWD"
  printf 'exec'; printf ' %q' "$@"; echo
} >"$run/job"
chmod +x "$run/job"
set +e
guest_boot "$image" "$repo" "$run" "$limit"
rc=$?
set -e
exit $rc
