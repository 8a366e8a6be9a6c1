#!/usr/bin/env bash
# Installs the build into a scratch root as a package would (DESTDIR, prefix /usr), checks what
# landed with the tools a distribution checks it with, then builds the Debian package and
# inspects it. Usage: check_install.sh BUILD_DIR SCRATCH_DIR
set -euo pipefail

build=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
root=$scratch/root
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

DESTDIR=$root cmake --install "$build" --prefix /usr >"$scratch/install.log"
usr=$root/usr
app_id=org.umbraveil.Umbraveil

# --- The menu entry and the software-centre metadata -------------------------------------
desktop=$usr/share/applications/$app_id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
grep -qx 'MimeType=application/pdf;image/png;image/jpeg;image/tiff;' "$desktop" ||
  fail "the menu entry does not offer itself for PDFs and scanned pictures"
grep -qx 'Exec=umbraveil %F' "$desktop" || fail "the menu entry does not pass the files it is given"
grep -qx "Icon=$app_id" "$desktop" || fail "the menu entry names another icon"
metainfo=$usr/share/metainfo/$app_id.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate $metainfo"
grep -q '<project_license>AGPL-3.0-or-later</project_license>' "$metainfo" || fail "metainfo licence"
[ "$(grep -c '<caption>' "$metainfo")" -ge 1 ] || fail "metainfo has no screenshot captions"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" || fail "metainfo launchable"

# --- Icons: every size is the size its folder promises -----------------------------------
png_size() { # width x height from the PNG header
  local bytes
  read -r -a bytes < <(od -An -tu1 -j16 -N8 "$1")
  echo "$(((bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3]))x$(((bytes[4] << 24) | (bytes[5] << 16) | (bytes[6] << 8) | bytes[7]))"
}
for size in 16 22 24 32 48 64 128 256 512; do
  icon=$usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  if [ ! -f "$icon" ]; then
    fail "no $size px icon"
  elif [ "$(png_size "$icon")" != "${size}x${size}" ]; then
    fail "the $size px icon is $(png_size "$icon")"
  fi
done
svg=$usr/share/icons/hicolor/scalable/apps/$app_id.svg
grep -q '<svg ' "$svg" || fail "no scalable icon"
# The installed program looks for its own icon beside its folder, wherever the prefix is.
[ -f "$usr/bin/../share/umbraveil/icon.png" ] || fail "the program's icon.png is not where it looks"

# --- Manual pages: they render without warnings and document every option -----------------
help=$("$usr/bin/umbraveil-redact" --help)
mapfile -t options < <(grep -oE '^ +(-[a-z0-9], )?--[a-z-]+' <<<"$help" | grep -oE -- '--[a-z-]+')
[ "${#options[@]}" -ge 10 ] || fail "only ${#options[@]} options found in --help"
for page in umbraveil umbraveil-redact; do
  file=$usr/share/man/man1/$page.1.gz
  text=$(MANWIDTH=100 man -l --warnings=all "$file" 2>"$scratch/$page.warnings") || fail "man -l $file"
  [ ! -s "$scratch/$page.warnings" ] || fail "man -l $file warns: $(cat "$scratch/$page.warnings")"
  grep -q '^NAME' <<<"$text" || fail "$page(1) has no NAME section"
  for section in SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' ENVIRONMENT; do
    grep -q "^$section" <<<"$text" || fail "$page(1) has no $section section"
  done
  if [ "$page" = umbraveil-redact ]; then
    for option in "${options[@]}"; do
      grep -qe "$option" <<<"$text" || fail "$page(1) does not document $option"
    done
  fi
done

# --- Completion offers every option and folders after --output-dir ------------------------
completion=$usr/share/bash-completion/completions/umbraveil-redact
complete_words() { # prints what completing the given command line (last word unfinished) offers
  PATH="$usr/bin:$PATH" bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _umbraveil_redact umbraveil-redact "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
offered=$(complete_words umbraveil-redact --)
for option in "${options[@]}"; do
  grep -qx -- "$option" <<<"$offered" || fail "completion does not offer $option"
done
mkdir -p "$scratch/pick/folder"
touch "$scratch/pick/doc.pdf" "$scratch/pick/notes.txt"
offered=$(cd "$scratch/pick" && complete_words umbraveil-redact --output-dir '')
[ "$offered" = folder ] || fail "after --output-dir completion offers: $offered"
for option in --apply --report; do
  offered=$(cd "$scratch/pick" && complete_words umbraveil-redact $option '' | sort | tr '\n' ' ')
  [ "$offered" = "doc.pdf folder notes.txt " ] || fail "after $option completion offers: $offered"
done
offered=$(cd "$scratch/pick" && complete_words umbraveil-redact '' | sort | tr '\n' ' ')
[ "$offered" = "doc.pdf folder " ] || fail "for files completion offers: $offered"

# --- The installed programs run, and answer --version and --help without a display ---------
for program in umbraveil umbraveil-redact; do
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$usr/bin/$program" --version >"$scratch/$program.version" ||
    fail "$program --version"
  grep -q "^$program [0-9]" "$scratch/$program.version" || fail "$program --version: $(cat "$scratch/$program.version")"
  # grep reads to the end: with -q it would stop at the first line, and a longer help would
  # then die of SIGPIPE, failing the pipeline.
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$usr/bin/$program" --help | grep '^usage: '"$program" >/dev/null ||
    fail "$program --help"
done
[ -f "$usr/share/doc/umbraveil/copyright" ] && [ -f "$usr/share/doc/umbraveil/LICENSE" ] || fail "no licence"

# --- The Debian package ---------------------------------------------------------------------
cpack -G DEB -B "$scratch/package" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" || {
  cat "$scratch/cpack.log" >&2
  fail "cpack -G DEB"
}
deb=$(echo "$scratch"/package/umbraveil_*.deb)
info=$(dpkg-deb -I "$deb")
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
# From the binaries (shlibdeps), and what is loaded or used without linking.
for package in libqt6widgets6 libtesseract5 libpcre2-8-0 libc6 tesseract-ocr-eng tesseract-ocr-osd qt6-qpa-plugins; do
  grep -qE "(^|, )$package( |,|$)" <<<"$depends" || fail "the package does not depend on $package: $depends"
done
# Everything it depends on is a Debian 12 package: installed here from scripts/install-deps.sh,
# or a name an installed package provides (libphonenumber's shlibs name the protobuf it was
# built against, "libphonenumber8-protobuf32").
provided=$(dpkg-query -W -f='${db:Status-Abbrev}${Provides}\n' | sed -n 's/^ii *//p' | tr ',' '\n' |
  sed -E 's/ *\([^)]*\)//; s/^ +//')
for package in $(sed -E 's/ \([^)]*\)//g; s/,//g' <<<"$depends"); do
  dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    grep -qx "$package" <<<"$provided" ||
    fail "the package depends on $package, which is not a known installed package here"
done
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/umbraveil ./usr/bin/umbraveil-redact ./usr/lib/umbraveil/libumbraveil-engine.so "./usr/share/applications/$app_id.desktop" \
  "./usr/share/metainfo/$app_id.metainfo.xml" "./usr/share/icons/hicolor/16x16/apps/$app_id.png" \
  "./usr/share/icons/hicolor/512x512/apps/$app_id.png" "./usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
  ./usr/share/umbraveil/icon.png ./usr/share/man/man1/umbraveil.1.gz ./usr/share/man/man1/umbraveil-redact.1.gz \
  ./usr/share/bash-completion/completions/umbraveil-redact ./usr/share/doc/umbraveil/copyright; do
  grep -qx -- "$path" <<<"$contents" || fail "the package lacks $path"
done
# Nothing of the build or the tests is shipped.
shipped='^\./usr/(bin/umbraveil(-redact)?|lib/umbraveil/libumbraveil-engine\.so|share/.*)$|/$'
if grep -vE "$shipped" <<<"$contents" | grep -q .; then
  fail "the package holds more than it should: $(grep -vE "$shipped" <<<"$contents")"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install and package: all checks passed"
