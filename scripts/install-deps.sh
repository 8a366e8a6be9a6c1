#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and benchmarking need.
# Idempotent: packages already present are skipped, and apt-get runs only when
# something is missing. Needs root (or sudo) on a fresh machine.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake pkg-config clang libclang-rt-14-dev clang-format
  # engine: MuPDF is static-only on Debian and does not pull in what it links against
  libmupdf-dev libharfbuzz-dev libjbig2dec0-dev libopenjp2-7-dev libjpeg-dev
  libgumbo-dev libmujs-dev libfreetype-dev zlib1g-dev
  libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-eng
  # which way up a scanned page lies
  tesseract-ocr-osd
  libpcre2-dev libicu-dev
  # phone numbers of every country checked against its numbering plan (intl-phone)
  libphonenumber-dev
  # the given names and surnames of the names category, read when building
  python3-fake-factory
  # tests
  googletest libgtest-dev
  # desktop
  qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev
  fonts-noto-color-emoji fonts-dejavu-core
  # outside tools that check our output independently
  poppler-utils qpdf ghostscript libimage-exiftool-perl img2pdf
  # tiffcp and ppm2tiff, to make fax TIFFs (CCITT G4, several pages) for the picture inputs
  libtiff-tools
  xvfb xauth
  # installing and packaging, and the checks of both: menu entry, metainfo, manual pages,
  # completion, the Debian package, large batches, and the accessibility tree under Xvfb
  desktop-file-utils appstream man-db bash-completion dpkg-dev parallel qt6-qpa-plugins dbus-daemon at-spi2-core python3 python3-gi gir1.2-atspi-2.0
  # the screen reader whose words the review's check asserts on, a speech server that plays nothing, keys typed into the window
  orca speech-dispatcher python3-speechd gsettings-desktop-schemas xdotool
  # a GNOME desktop's light or dark theme handed to Qt, for the review's screenshots
  qt6-gtk-platformtheme
  # a comma-decimal locale, so tests prove nothing we write depends on the user's locale
  locales
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# German writes decimals with a comma; the locale tests run under it. Generated once.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $SUDO sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
