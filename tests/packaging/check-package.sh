#!/usr/bin/env bash
# Checks the Debian package as an administrator would meet it:
#   tests/packaging/check-package.sh PACKAGE.deb
# what it contains, lintian without errors, an install into a throwaway root
# (dpkg --root with the maintainer scripts run against that root), the
# programs and man pages from there, the service unit's verification and
# sandbox exposure, the alert rules and their unit tests, and the bash
# completion completing a verb, a domain name and an address.
set -euo pipefail
DEB="$(realpath "$1")"
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT_DIR="$(cd "$HERE/../.." && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

echo "-- contents"
dpkg-deb --contents "$DEB" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | sort >"$WORK/contents"
for path in \
    /usr/lib/kestrova/kestrova-admin /usr/lib/kestrova/kestrova-controld \
    /usr/lib/kestrova/kestrova-console /usr/lib/kestrova/libkestrova_accountdb.so \
    /usr/lib/kestrova/help/index.html /usr/lib/kestrova/help/readme.txt \
    /usr/bin/kestrova-admin /usr/bin/kestrova-console /usr/sbin/kestrova-controld \
    /usr/share/man/man1/kestrova-admin.1.gz /usr/share/man/man1/kestrova-console.1.gz \
    /usr/share/man/man8/kestrova-controld.8.gz \
    /usr/share/bash-completion/completions/kestrova-admin \
    /usr/share/applications/kestrova-console.desktop \
    /usr/share/icons/hicolor/scalable/apps/kestrova-console.svg \
    /lib/systemd/system/kestrova-controld.service /etc/logrotate.d/kestrova-controld \
    /usr/share/kestrova/prometheus/kestrova-alerts.yml \
    /usr/share/kestrova/prometheus/kestrova-dashboard.json \
    /usr/share/doc/kestrova/copyright /usr/share/doc/kestrova/changelog.gz \
    /usr/share/doc/kestrova/readme.txt /usr/share/doc/kestrova/releasenotes.txt; do
  grep -qxF "$path" "$WORK/contents" || fail "the package lacks $path"
done
depends="$(dpkg-deb -f "$DEB" Depends)"
echo "Depends: $depends"
for lib in libssl3 zlib1g libqt6widgets6 libstdc++6; do
  [[ $depends == *"$lib"* ]] || fail "Depends does not name $lib (dpkg-shlibdeps did not run?)"
done

echo "-- lintian"
lintian --fail-on error --suppress-tags-from-file "$HERE/lintian-kept-warnings" "$DEB" | tee "$WORK/lintian" ||
  fail "lintian reports errors"

echo "-- install into a throwaway root"
R="$WORK/root"
mkdir -p "$R/var/lib/dpkg/updates" "$R/var/lib/dpkg/info" "$R/etc"
touch "$R/var/lib/dpkg/status"
cp /etc/passwd /etc/group /etc/shadow /etc/gshadow "$R/etc/"
cp /etc/passwd "$WORK/host-passwd"
dpkg --root="$R" --force-script-chrootless --force-depends --force-not-root \
  --log=/dev/null -i "$DEB" >"$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log"; fail "dpkg -i failed"; }
grep -q '^kestrova:x:[0-9]*:[0-9]*:.*:/var/lib/kestrova:/usr/sbin/nologin$' "$R/etc/passwd" ||
  fail "the postinst made no kestrova system user"
# Installing it again finds the user there and changes nothing.
cp "$R/etc/passwd" "$WORK/root-passwd"
dpkg --root="$R" --force-script-chrootless --force-depends --force-not-root \
  --log=/dev/null -i "$DEB" >"$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log"; fail "dpkg -i again failed"; }
cmp -s "$R/etc/passwd" "$WORK/root-passwd" || fail "a second install changed the users"
cmp -s /etc/passwd "$WORK/host-passwd" || fail "the postinst changed this machine's /etc/passwd, not the root's"
"$R/usr/bin/kestrova-admin" --version | grep -qx 'kestrova-admin [0-9.]*' || fail "kestrova-admin --version"
"$R/usr/sbin/kestrova-controld" --version | grep -qx 'kestrova-controld [0-9.]*' ||
  fail "kestrova-controld --version"
QT_QPA_PLATFORM=offscreen "$R/usr/bin/kestrova-console" --version | grep -qx 'kestrova-console [0-9.]*' ||
  fail "kestrova-console --version"
# The installed CLI finds the account database library beside itself.
"$R/usr/bin/kestrova-admin" demo create "$WORK/demo" >/dev/null
"$R/usr/bin/kestrova-admin" --install "$WORK/demo" domain list >/dev/null
for page in man1/kestrova-admin.1.gz man1/kestrova-console.1.gz man8/kestrova-controld.8.gz; do
  text="$(MANWIDTH=80 man -l "$R/usr/share/man/$page" 2>&1)" || fail "man -l $page"
  [[ $text == *SYNOPSIS* || $text == *usage* ]] || fail "$page has no synopsis"
done
MANWIDTH=80 man -l "$R/usr/share/man/man1/kestrova-admin.1.gz" | grep -q 'account list' ||
  fail "kestrova-admin(1) lacks the command list"
MANWIDTH=80 man -l "$R/usr/share/man/man8/kestrova-controld.8.gz" | grep -q -- '--listen' ||
  fail "kestrova-controld(8) lacks its options"

echo "-- the service unit"
UNIT="$R/lib/systemd/system/kestrova-controld.service"
# verify resolves the program on this machine's paths: point it at the root.
sed "s|/usr/sbin/kestrova-controld|$R/usr/sbin/kestrova-controld|" "$UNIT" >"$WORK/kestrova-controld.service"
# Documentation= names the package's own man page: verify looks it up there.
MANPATH="$R/usr/share/man" systemd-analyze verify "$WORK/kestrova-controld.service" ||
  fail "systemd-analyze verify complained"
systemd-analyze security --offline=yes "$UNIT" >"$WORK/security" 2>&1 || true
exposure="$(sed -n 's/.*Overall exposure level for kestrova-controld.service: \([0-9.]*\).*/\1/p' "$WORK/security")"
echo "exposure $exposure"
[ -n "$exposure" ] && awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' ||
  fail "exposure $exposure is above 2.0"

echo "-- alert rules"
(cd "$R/usr/share/kestrova/prometheus" && promtool check rules kestrova-alerts.yml &&
  promtool test rules kestrova-alerts.test.yml) || fail "promtool"
python3 -m json.tool "$R/usr/share/kestrova/prometheus/kestrova-dashboard.json" >/dev/null ||
  fail "the dashboard is not JSON"
# Every metric the rules and the dashboard use is one the service exports
# (the README's metrics table names them all).
for metric in $(grep -ohE 'kestrova_[a-z_]+' "$R/usr/share/kestrova/prometheus/kestrova-alerts.yml" \
                  "$R/usr/share/kestrova/prometheus/kestrova-dashboard.json" | sort -u); do
  grep -q "$metric" "$ROOT_DIR/README.md" || fail "$metric is not a documented metric"
done

echo "-- bash completion"
COMPLETE="$WORK/complete.sh"
cat >"$COMPLETE" <<EOS
source /usr/share/bash-completion/bash_completion
source "$R/usr/share/bash-completion/completions/kestrova-admin"
_kestrova_admin_program="$R/usr/bin/kestrova-admin"
complete_words() {
  COMP_WORDS=("\$@"); COMP_CWORD=\$((\${#COMP_WORDS[@]} - 1))
  COMP_LINE="\${COMP_WORDS[*]}"; COMP_POINT=\${#COMP_LINE}
  COMPREPLY=(); _kestrova_admin kestrova-admin "\${COMP_WORDS[COMP_CWORD]}" "\${COMP_WORDS[COMP_CWORD-1]}"
  printf '%s\n' "\${COMPREPLY[@]}"
}
EOS
out="$(bash -c "source '$COMPLETE'; complete_words kestrova-admin acc")"
[[ $out == *account* ]] || fail "no verb completed: '$out'"
out="$(bash -c "source '$COMPLETE'; complete_words kestrova-admin account s")"
[[ $out == *show* && $out == *set* ]] || fail "no sub-verb completed: '$out'"
out="$(bash -c "source '$COMPLETE'; complete_words kestrova-admin --install '$WORK/demo' domain show exa")"
[[ $out == example.org ]] || fail "no domain completed: '$out'"
out="$(bash -c "source '$COMPLETE'; complete_words kestrova-admin --install '$WORK/demo' account show info@exa")"
[[ $out == *info@example.org* ]] || fail "no address completed: '$out'"

echo "check-package: all checks passed"
