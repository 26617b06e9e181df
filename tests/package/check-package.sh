#!/usr/bin/env bash
# Builds the Debian package with scripts/package.sh and checks it the way a user's
# machine meets it: its control data and contents, the desktop entry and AppStream
# metadata, lintian, the unpacked program starting under a private X server, and an
# install, upgrade, remove and purge with dpkg in a throw-away root.
# Prints PASS/FAIL per check and "package: N passed, M failed" last; exits non-zero on
# any failure. Without root, the two checks that need it (the private network namespace,
# dpkg --root) are skipped with a reason, as the other tests do.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here="$root/tests/package"

work=$(mktemp -d /tmp/velmora-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# check <description> <command...>: runs one check and shows its output when it fails;
# exit status 77 means skipped.
check() {
  local what=$1
  shift
  "$@" >"$work/check.log" 2>&1
  case $? in
    0) echo "PASS: $what"; passed=$((passed + 1)) ;;
    77) echo "SKIPPED: $what: $(tail -1 "$work/check.log")" ;;
    *) echo "FAIL: $what"; sed 's/^/    /' "$work/check.log"; failed=$((failed + 1)) ;;
  esac
}

finish() {
  echo "package: $passed passed, $failed failed"
  [ "$failed" = 0 ]
  exit
}

version=$(sed -nE 's/^project\(VelmoraGUI VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
deb_name="velmoragui_${version}_${arch}.deb"

build_package() {
  "$root/scripts/package.sh" >"$work/package.log" 2>&1 || { tail -30 "$work/package.log"; return 1; }
  deb=$(tail -1 "$work/package.log")
  [ "$(basename "$deb")" = "$deb_name" ] || { echo "built $deb, expected $deb_name"; return 1; }
}
check "scripts/package.sh builds $deb_name" build_package
[ "$failed" = 0 ] || finish
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"

control_fields() {
  local field expected
  while read -r field expected; do
    local value
    value=$(dpkg-deb -f "$deb" "$field")
    [ "$value" = "$expected" ] || { echo "$field is '$value', expected '$expected'"; return 1; }
  done <<EOF
Package velmoragui
Version $version
Architecture $arch
EOF
  # Found by dpkg-shlibdeps from the program's libraries: wxWidgets' GTK build and the C library.
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libwxgtk3.2 libwxbase3.2 libc6 libstdc++6; do
    echo "$depends" | grep -q "\b$library\b" || { echo "Depends lacks $library: $depends"; return 1; }
  done
  [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] && [ -n "$(dpkg-deb -f "$deb" Description)" ] || return 1
  # Help Content needs the desktop's opener, the Chinese window a CJK font.
  local recommends
  recommends=$(dpkg-deb -f "$deb" Recommends)
  for package in xdg-utils fonts-noto-cjk; do
    echo "$recommends" | grep -q "\b$package\b" || { echo "Recommends lacks $package: $recommends"; return 1; }
  done
}
check "control data: name, version from CMakeLists.txt, architecture, library and recommended dependencies" control_fields

app_id=$(basename "$(ls "$work"/root/usr/share/applications/*.desktop 2>/dev/null | head -1)" .desktop)
desktop="$work/root/usr/share/applications/$app_id.desktop"
metainfo="$work/root/usr/share/metainfo/$app_id.metainfo.xml"
icon_sizes="16 22 24 32 48 64 128 256"

contents() {
  local path missing=0
  local expected=(usr/bin/VelmoraGUI usr/bin/velmora usr/share/man/man1/velmora.1.gz
                  "usr/share/applications/$app_id.desktop" "usr/share/metainfo/$app_id.metainfo.xml"
                  usr/share/icons/hicolor/scalable/apps/velmoragui.svg usr/share/man/man1/VelmoraGUI.1.gz
                  usr/share/doc/velmoragui/copyright usr/share/doc/velmoragui/changelog.gz
                  usr/share/doc/velmoragui/README.md usr/share/doc/velmoragui/README.Debian
                  usr/share/bash-completion/completions/velmora etc/velmoragui/firmware.conf
                  usr/share/velmoragui/guide.html usr/share/doc/velmoragui/guide.md)
  for size in $icon_sizes; do expected+=("usr/share/icons/hicolor/${size}x${size}/apps/velmoragui.png"); done
  for path in "${expected[@]}"; do
    [ -f "$work/root/$path" ] || { echo "missing: /$path"; missing=1; }
  done
  for path in usr/bin/VelmoraGUI usr/bin/velmora; do
    [ -x "$work/root/$path" ] || { echo "/$path is not executable"; missing=1; }
  done
  # The simulators are for development only.
  for path in usr/bin/velmora-sim usr/bin/velmora-bootloader-sim; do
    [ ! -e "$work/root/$path" ] || { echo "not for installation: /$path"; missing=1; }
  done
  # The release build, not the sanitizer build of the tests.
  if ldd "$work/root/usr/bin/VelmoraGUI" "$work/root/usr/bin/velmora" | grep -E 'libasan|libubsan'; then missing=1; fi
  # Nothing outside /usr but the firmware configuration.
  (cd "$work/root" && find . -type f ! -path './usr/*' ! -path ./etc/velmoragui/firmware.conf) | grep . && missing=1
  return $missing
}
check "contents: both programs, desktop entry, metadata, icons, manual, docs, user guide, bash completion, firmware.conf; no simulators" contents

collection="$work/root/usr/share/ansible/collections/ansible_collections/velmora/converters"
ansible_collection() {
  local path missing=0
  for path in galaxy.yml meta/runtime.yml README.md plugins/module_utils/velmora.py plugins/doc_fragments/common.py \
    plugins/modules/facts.py plugins/modules/settings.py plugins/modules/assign.py; do
    [ -f "$collection/$path" ] || { echo "missing: $path"; missing=1; }
  done
  [ "$missing" = 0 ] || return 1
  command -v ansible-doc >/dev/null || { echo "ansible-doc is missing (package ansible-core)"; return 77; }
  # Found where the package put it, documentation fragments and all.
  local module
  for module in facts settings assign; do
    ANSIBLE_COLLECTIONS_PATH="$work/root/usr/share/ansible/collections" ANSIBLE_LOCAL_TEMP="$work/ansible-tmp" \
      ansible-doc -t module "velmora.converters.$module" | grep -q "^> VELMORA.CONVERTERS.${module^^} " ||
      { echo "ansible-doc does not show velmora.converters.$module"; return 1; }
  done
}
check "the Ansible collection velmora.converters, under the system collections path; ansible-doc shows its modules" \
  ansible_collection

conffile() {
  [ -f "$work/control/conffiles" ] || { echo "the package marks no conffile"; return 1; }
  [ "$(cat "$work/control/conffiles")" = /etc/velmoragui/firmware.conf ] || { cat "$work/control/conffiles"; return 1; }
  # An example only: every line that is not a comment would set a value.
  ! grep -vnE '^[[:space:]]*(#|$)' "$work/root/etc/velmoragui/firmware.conf"
}
check "/etc/velmoragui/firmware.conf is a conffile and sets no value" conffile

# The handshake key is for the group that may update firmware: readable by root and dialout
# alone, writable by root alone, in the package's data and once dpkg has put it in place.
conffile_permissions() {
  local listed
  listed=$(dpkg-deb -c "$deb" | awk '$6 == "./etc/velmoragui/firmware.conf" {print $1, $2}')
  [ "$listed" = "-rw-r----- root/dialout" ] || { echo "in the package: '$listed'"; return 1; }
  grep -q "0640 root:dialout" "$work/root/etc/velmoragui/firmware.conf" ||
    { echo "the file's comment does not say who may read it"; return 1; }
}
check "/etc/velmoragui/firmware.conf is 0640 root:dialout in the package and says so" conffile_permissions

# Reads a PNG's width and height from its header.
png_size() {
  od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}'
}
icons() {
  local bad=0
  for size in $icon_sizes; do
    local png="$work/root/usr/share/icons/hicolor/${size}x${size}/apps/velmoragui.png"
    local actual
    actual=$(png_size "$png")
    [ "$actual" = "${size}x${size}" ] || { echo "$png is $actual"; bad=1; }
  done
  return $bad
}
check "hicolor icons have the size of their directory" icons

desktop_entry() {
  desktop-file-validate "$desktop" || return 1
  local key
  for key in 'Categories=Network;Utility;' 'Exec=VelmoraGUI' 'Icon=velmoragui' 'Type=Application'; do
    grep -qx "$key" "$desktop" || { echo "$desktop lacks $key"; return 1; }
  done
  for language in zh_CN zh_TW; do
    for key in Name GenericName Comment; do
      grep -q "^$key\[$language\]=" "$desktop" || { echo "$desktop lacks $key[$language]"; return 1; }
    done
  done
}
check "desktop entry passes desktop-file-validate; menu, command, icon, Chinese names" desktop_entry

metadata() {
  appstreamcli validate --no-net "$metainfo" || return 1
  grep -q "<id>$app_id</id>" "$metainfo" || { echo "the id is not $app_id"; return 1; }
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    { echo "the launchable is not $app_id.desktop"; return 1; }
  grep -q "<release version=\"$version\"" "$metainfo" || { echo "no release $version"; return 1; }
}
check "AppStream metadata passes appstreamcli validate and names the desktop entry and version" metadata

versions() {
  local said
  said=$("$work/root/usr/bin/VelmoraGUI" --version </dev/null) || { echo "--version failed"; return 1; }
  [ "$said" = "VelmoraGUI $version" ] || { echo "--version says '$said'"; return 1; }
  zcat "$work/root/usr/share/doc/velmoragui/changelog.gz" | head -1 | grep -q "^velmoragui ($version)" ||
    { echo "the changelog's version is not $version"; return 1; }
}
check "the program's --version and the changelog carry version $version" versions

lintian_clean() {
  lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1
  local status=$?
  cat "$work/lintian.log"
  return $status
}
check "lintian finds no error" lintian_clean
grep '^W:' "$work/lintian.log" | sed 's/^/    lintian warning: /'

# The unpacked program under a private X server, HOME and network namespace.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
check "the unpacked program shows its main window with its icon" \
  "$root/tests/support/run-isolated.sh" --netns --xvfb -- "$here/show-window.sh" "$work/root" "$wm_class"

# Install, upgrade, remove and purge in a root of its own, with its own dpkg database
# and log. Maintainer scripts there are none; the dependencies are this machine's business.
dpkg_root="$work/dpkg-root"
mkdir -p "$dpkg_root/var/lib/dpkg/info" "$dpkg_root/var/lib/dpkg/updates" "$dpkg_root/var/log"
touch "$dpkg_root/var/lib/dpkg/status"
dpkg_here() {
  dpkg --root="$dpkg_root" --log="$dpkg_root/var/log/dpkg.log" --force-depends --force-confold "$@" </dev/null
}
# Every file and directory outside dpkg's own, one per line.
left_in_root() {
  (cd "$dpkg_root" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg*' \
    ! -path './var/log*' | sort)
}
install_remove_purge() {
  [ "$(id -u)" = 0 ] || { echo "dpkg needs root"; return 77; }
  local conf="$dpkg_root/etc/velmoragui/firmware.conf"
  dpkg_here -i "$deb" || return 1
  [ -x "$dpkg_root/usr/bin/VelmoraGUI" ] || { echo "not installed"; return 1; }
  [ "$(stat -c '%a %U:%G' "$conf")" = "640 root:dialout" ] ||
    { echo "installed as $(stat -c '%a %U:%G' "$conf")"; return 1; }
  echo "HandshakeKey = 1 2 3 4" >>"$conf"
  dpkg_here -i "$deb" || return 1
  grep -qx "HandshakeKey = 1 2 3 4" "$conf" || { echo "an upgrade replaced the administrator's firmware.conf"; return 1; }
  dpkg_here -r velmoragui || return 1
  local left
  left=$(left_in_root)
  [ "$left" = "$(printf '%s\n' ./etc ./etc/velmoragui ./etc/velmoragui/firmware.conf)" ] ||
    { echo "after remove, expected only the firmware configuration:"; echo "$left"; return 1; }
  dpkg_here -P velmoragui || return 1
  left=$(left_in_root)
  [ -z "$left" ] || { echo "left after purge:"; echo "$left"; return 1; }
}
check "dpkg: firmware.conf installed 0640 root:dialout, an upgrade keeps it, remove leaves only it, purge nothing" \
  install_remove_purge

finish
