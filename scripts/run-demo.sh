#!/usr/bin/env bash
# The main job for now: list the deliverables and show a generated sample demo.
set -euo pipefail
native=$1
echo "Deliverables in dist/:"
ls -l dist/
file dist/*.exe dist/*.dll 2>/dev/null || true
