#!/usr/bin/env bash
# Installs the Debian packages that the build needs (and, with --tests, those the test suite needs).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

lists=("$here/packages.txt")
[[ "${1:-}" == "--tests" ]] && lists+=("$here/test-packages.txt")

sudo_cmd=()
[[ "$(id -u)" -ne 0 ]] && sudo_cmd=(sudo)

mapfile -t packages < <(cat "${lists[@]}" | sed 's/#.*//' | awk 'NF')
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
