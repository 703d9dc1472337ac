#!/bin/sh
# Remakes the dance sounds: synthesizes WAV with make_sounds.py and encodes AAC in MP4 (.m4a),
# which the GStreamer media backend plays. Needs python3 and ffmpeg (not a build dependency).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/make_sounds.py" "$work"
for name in dance_tamsel dance_pemri; do
  ffmpeg -loglevel error -y -i "$work/$name.wav" -c:a aac -b:a 96k -ac 1 -ar 44100 \
    -map_metadata -1 -fflags +bitexact -flags:a +bitexact -movflags +faststart "$here/$name.m4a"
done
