#!/usr/bin/env bash
# Builds and applies patches of a real Debian package update with tlm and with xdelta3, zstd
# and bsdiff in one run, and prints each peer's figures as ratios to tlm's.
#
#   bash bench/update_bench.sh [--old VER --new VER] [--packages "libssl3 openssl"] [--tlm PATH]
#
# The work is done by update_bench.py beside this file; see bench/README.md.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if ! command -v python3 >/dev/null 2>&1; then
  apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y python3 >/dev/null
fi
exec python3 "$here/update_bench.py" "$@"
