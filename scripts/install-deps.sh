#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build g++ pkg-config ccache
  # Qt 6.4 and the QML modules the user interface imports
  qt6-base-dev qt6-declarative-dev qt6-multimedia-dev qt6-httpserver-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qtquick-dialogs qml6-module-qtmultimedia
  # Qt's own Chinese texts (standard buttons and dialogs)
  qt6-translations-l10n
  libgl1-mesa-dri
  # native layers
  libxcb1-dev libxcb-shape0-dev libxcb-xfixes0-dev libx11-dev libssl-dev libsecret-1-dev libarchive-dev
  # opening shortcuts: xdg-open for websites, folders and files, gio for applications
  xdg-utils libglib2.0-bin
  # sound through Qt Multimedia's GStreamer backend (MP4 demuxer, AAC decoder)
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  # tests and benchmarks
  libgtest-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils xclip xsel xcompmgr imagemagick libxcb-damage0-dev
  # a GTK program owning the clipboard
  python3-gi gir1.2-gtk-3.0
  # the window managers the desktop pet is tested under
  openbox xfwm4 mutter kwin-x11
  pulseaudio pulseaudio-utils sox
  gnome-keyring libsecret-tools dbus dbus-x11 python3 openssl
  # killing a restore at every file operation
  strace
  # a network of its own for each test (unshare from util-linux, ip)
  iproute2
  # texts and emoji in the user interface
  fonts-noto-cjk fonts-noto-color-emoji
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The device key is derived from the machine identity; a machine without one cannot start the application.
if ! test -s /etc/machine-id; then
  "${sudo_cmd[@]}" dbus-uuidgen --ensure=/etc/machine-id
fi
