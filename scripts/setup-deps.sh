#!/usr/bin/env bash
# Installs every Debian package that the build and the tests need.
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config binutils
  # the user interface and the event loop
  qt6-base-dev
  # tests
  libgtest-dev libgmock-dev python3
  # network server tests: curl and a headless Chromium as the browsers
  curl chromium
  # protected passwords and password hashes
  libsodium-dev
  # accounts: the independent hash verifier
  python3-argon2
  # codec library: FFmpeg, and the x264 header (x264 itself is bound at run time)
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev libx264-dev
  # codec tests: the ffmpeg and ffprobe programs as the outside reference
  ffmpeg
  # skin toolkit: Qt 6 Widgets, libjpeg, the fonts the default skin names
  libjpeg62-turbo-dev fonts-dejavu-core
  # the Chinese texts of the string tables: a CJK font, measured by the dialogs' tests
  fonts-wqy-microhei
  # skin tests: ImageMagick reads the generated pictures; Xvfb and the X
  # utilities check a shaped window on a real X server
  imagemagick xvfb x11-utils
  # host tests: the operator's clicks as the X server's own input
  xdotool
  # stream client: MD5 for Digest; the test camera (GStreamer's RTSP server) and ffprobe
  libssl-dev python3-gst-1.0 gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
  # the format check of every source
  clang-format
  # fuzz targets: clang with libFuzzer and the sanitizers' run-time libraries
  clang-14 libclang-rt-14-dev
  # schedules: a stand-in logind on a private bus for the reboot and power-off tests
  python3-dbusmock dbus-daemon
  # alarms: FTP and e-mail over libcurl; the test FTP and SMTP servers and their certificates
  libcurl4-openssl-dev python3-pyftpdlib python3-aiosmtpd openssl
  # audio module: ALSA
  libasound2-dev
  # camera discovery tests: the finder and its cameras in network namespaces
  iproute2
  # browser viewer: the archive download and unzip, the signing of its module
  # set; its tests sign with python3-nacl and check with minisign
  libcurl4-openssl-dev libminizip-dev minisign python3-nacl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
