#!/usr/bin/env bash
# Sets up a new Debian 12 machine, builds Tilvane in Release and installs the plug-ins for this user:
# VST3 into ~/.vst3, LV2 into ~/.lv2, the Standalone app into ~/.local/bin, and its desktop entry and icon into
# ~/.local/share (applications, icons/hicolor), so the desktop's menu starts it.
#
#   bash tools/install.sh              install the packages, build, install
#   bash tools/install.sh --no-build   install what the build folder already holds
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TILVANE_BUILD_DIR:-$root/build}"

if [[ "${1:-}" != "--no-build" ]]; then
    "$root/tools/install-packages.sh"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTILVANE_TESTS=OFF
    cmake --build "$build" --parallel "$(nproc)"
fi

artefacts="$build/Tilvane_artefacts/Release"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
app_id="com.quillfern.Tilvane"
binary="$HOME/.local/bin/Tilvane"
case "$binary" in
    *$'\n'* | *$'\r'*) echo "cannot name $binary in a desktop entry: the path holds a line break" >&2; exit 1 ;;
esac

# Everything that gets installed must be there before anything installed is touched.
shopt -s nullglob
icons=("$build"/icons/hicolor/*/apps/"$app_id".png)
missing=()
for artefact in "$artefacts/VST3/Tilvane.vst3" "$artefacts/LV2/Tilvane.lv2" "$artefacts/Standalone/Tilvane" \
    "$root/tools/desktop/$app_id.desktop.in"; do
    [[ -e "$artefact" ]] || missing+=("$artefact")
done
[[ ${#icons[@]} -gt 0 ]] || missing+=("the icons in $build/icons")
if [[ ${#missing[@]} -gt 0 ]]; then
    printf 'not built: %s\n' "${missing[@]}" >&2
    echo "build first (bash tools/install.sh); nothing was installed or removed" >&2
    exit 1
fi

# Each installed bundle or file is replaced by a copy made beside it and renamed into its place. Every copy is made
# before the first rename, so a copy that fails leaves the whole earlier install as it was. A bundle (a folder)
# takes two renames: the old one steps aside once the new one is complete, and is removed last.
leftovers=()
trap 'rm -rf -- "${leftovers[@]}"' EXIT
staged=() # pairs of a complete copy and the place it goes
stage() { # stage SOURCE DESTINATION [MODE]
    local source="$1" destination="$2" mode="${3:-}"
    local fresh="$destination.installing.$$"
    leftovers+=("$fresh")
    mkdir -p -- "$(dirname -- "$destination")"
    rm -rf -- "$fresh"
    cp -R -- "$source" "$fresh"
    [[ -z "$mode" ]] || chmod "$mode" -- "$fresh"
    staged+=("$fresh" "$destination")
}
put_in_place() { # put_in_place COPY DESTINATION
    local fresh="$1" destination="$2" old="$2.replaced.$$"
    if [[ -d "$destination" && ! -L "$destination" ]]; then
        # The old bundle is not a leftover until the new one is in its place.
        mv -T -- "$destination" "$old"
        if ! mv -T -- "$fresh" "$destination"; then
            mv -T -- "$old" "$destination"
            return 1
        fi
        rm -rf -- "$old"
    else
        mv -T -- "$fresh" "$destination"
    fi
}

stage "$artefacts/VST3/Tilvane.vst3" "$HOME/.vst3/Tilvane.vst3"
stage "$artefacts/LV2/Tilvane.lv2" "$HOME/.lv2/Tilvane.lv2"
stage "$artefacts/Standalone/Tilvane" "$binary" 755

# The icon at each size the build drew.
for icon in "${icons[@]}"; do
    size="$(basename "$(dirname "$(dirname "$icon")")")"
    stage "$icon" "$data/icons/hicolor/$size/apps/$app_id.png" 644
done

# The desktop entry names the installed binary by its full path. Exec is quoted, with the quoting's escapes for
# ", `, $ and \ and then the escapes of a string value (\ doubled, % doubled); TryExec is a plain string value.
exec_path="$binary"
exec_path="${exec_path//\\/\\\\}"
exec_path="${exec_path//\"/\\\"}"
exec_path="${exec_path//\`/\\\`}"
exec_path="${exec_path//\$/\\\$}"
exec_path="${exec_path//\\/\\\\}"
exec_path="\"${exec_path//%/%%}\""
try_exec="${binary//\\/\\\\}"
mkdir -p "$data/applications"
entry="$data/applications/$app_id.desktop"
entry_copy="$entry.installing.$$"
leftovers+=("$entry_copy")
while IFS= read -r line; do
    case "$line" in
        Exec=@EXEC@) printf 'Exec=%s\n' "$exec_path" ;;
        TryExec=@TRYEXEC@) printf 'TryExec=%s\n' "$try_exec" ;;
        *) printf '%s\n' "$line" ;;
    esac
done <"$root/tools/desktop/$app_id.desktop.in" >"$entry_copy"
chmod 644 "$entry_copy"
staged+=("$entry_copy" "$entry")

# Every copy is complete: only renames from here on.
for ((i = 0; i < ${#staged[@]}; i += 2)); do
    put_in_place "${staged[i]}" "${staged[i + 1]}"
done
touch "$data/icons/hicolor"
if command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$data/applications" || true
fi

echo "Installed: ~/.vst3/Tilvane.vst3, ~/.lv2/Tilvane.lv2, ~/.local/bin/Tilvane, $entry and its icon"
