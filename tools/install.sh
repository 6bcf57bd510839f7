#!/usr/bin/env bash
# Sets up a new Debian 12 machine, builds Tilvane in Release and installs the plug-ins for this user:
# VST3 into ~/.vst3, LV2 into ~/.lv2, the Standalone app into ~/.local/bin.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TILVANE_BUILD_DIR:-$root/build}"

"$root/tools/install-packages.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTILVANE_TESTS=OFF
cmake --build "$build" --parallel "$(nproc)"

artefacts="$build/Tilvane_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2" "$HOME/.local/bin"
rm -rf "$HOME/.vst3/Tilvane.vst3" "$HOME/.lv2/Tilvane.lv2"
cp -r "$artefacts/VST3/Tilvane.vst3" "$HOME/.vst3/"
cp -r "$artefacts/LV2/Tilvane.lv2" "$HOME/.lv2/"
install -m 755 "$artefacts/Standalone/Tilvane" "$HOME/.local/bin/Tilvane"

echo "Installed: ~/.vst3/Tilvane.vst3, ~/.lv2/Tilvane.lv2, ~/.local/bin/Tilvane"
