#!/usr/bin/env bash
# Regenerates res/icon.ico from res/icon.svg: seven sizes from 16 to 256 px.
# The .ico is committed so the build needs neither tool; run this (or
# `make icon`) after changing the SVG and commit both files.
# Needs rsvg-convert (librsvg2-bin) and icotool (icoutils).
set -euo pipefail
cd "$(dirname "$0")/.."

src=res/icon.svg
out=res/icon.ico
sizes=(16 24 32 48 64 128 256)

for tool in rsvg-convert icotool; do
  command -v "$tool" >/dev/null || { echo "make-icon: $tool is missing" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

bitmaps=()
for s in "${sizes[@]}"; do
  rsvg-convert --width "$s" --height "$s" --format png "$src" -o "$tmp/$s.png"
  if ((s == 256)); then
    # The 256 px image is stored as PNG, as Windows expects for that size;
    # as a bitmap it would be 256 KiB of the file on its own.
    bitmaps+=(--raw="$tmp/$s.png")
  else
    bitmaps+=("$tmp/$s.png")
  fi
done

icotool --create --output="$tmp/icon.ico" "${bitmaps[@]}"

# Refuse to replace the committed file with one that lacks a size.
count=$(icotool --list "$tmp/icon.ico" | grep -c -- '--icon')
if ((count != ${#sizes[@]})); then
  echo "make-icon: $out would hold $count images, want ${#sizes[@]}" >&2
  exit 1
fi
mv "$tmp/icon.ico" "$out"
echo "make-icon: wrote $out ($count images)"
