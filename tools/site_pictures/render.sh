#!/usr/bin/env bash
# Renders the site's pictures from the HTML mocks beside this script with
# headless Chromium and writes them into src/site/files/. Run by hand after
# changing a mock; the PNGs are committed.
#   tools/site_pictures/render.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/../../src/site/files"
browser="${CHROMIUM:-chromium}"
shot() {  # mock width height output
  "$browser" --headless=new --no-sandbox --disable-gpu --hide-scrollbars --force-device-scale-factor=1 \
    --default-background-color=00000000 --window-size="$2,$3" --screenshot="$4" "file://$here/$1" >/dev/null 2>&1
}
mkdir -p "$out/promo"
shot lobby.html 1179 835 "$out/promo/01-lobby.png"
shot razz.html 1179 835 "$out/promo/02-razz.png"
shot holdem.html 1179 835 "$out/promo/03-holdem.png"
shot usdc.html 64 64 "$out/usdc.png"
# The icon the downloads route serves when the directory holds none.
shot icon.html 64 64 "$out/icon.png"
ls -l "$out/promo" "$out/usdc.png" "$out/icon.png"
