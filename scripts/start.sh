#!/usr/bin/env bash
# Sets up, builds and starts the desktop program (without a display it says so and points to tlm).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
exec build/bin/trelmont
