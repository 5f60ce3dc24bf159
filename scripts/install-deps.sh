#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the
# fuzz targets need. Idempotent and non-interactive; run as root or with sudo.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache clang libclang-rt-dev pkg-config git
  # the console's manual is made from Markdown at build time
  python3
  # core libraries
  zlib1g-dev libdeflate-dev libssl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # benchmark baseline for the link cipher, with its known-answer data
  libcrypto++-dev libcrypto++-utils
  # the console: Qt 6 Widgets, Test, Svg and Charts; offscreen and X11 runs
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev libqt6opengl6-dev qt6-svg-dev
  libxkbcommon-dev libgl-dev xvfb xauth fonts-dejavu-core
  # the account database library: unixODBC with the SQLite and PostgreSQL
  # drivers, and a PostgreSQL server the tests start on loopback
  unixodbc unixodbc-dev libsqliteodbc odbc-postgresql postgresql
  # the content filter test bench: regular expressions with a bound on their work
  libpcre2-dev
  # the metrics tests parse the /metrics text with a real exposition parser
  python3-prometheus-client
  # the diagnostics tests: a DNS server and an SMTP sink on loopback
  dnsmasq-base python3-aiosmtpd
  # the directory synchronisation: the LDAP client library and a slapd the
  # tests start on loopback (preseeded below so no system database is made)
  slapd ldap-utils libldap-dev
  # the integrated antivirus engine, loaded at run time when present, and the
  # tools the tests use to make a tiny signature database of their own
  libclamav12 clamav
  # the Debian package and its checks: man pages from --help, lintian, the
  # completion, the unit's verification and the alert rules' unit tests
  dpkg-dev help2man lintian man-db bash-completion systemd prometheus
  # the crash tests kill a command at each of its system calls through strace
  strace
  # the server list's passwords in the desktop's secret store (loaded at run
  # time), and a keyring daemon on a private session bus for its tests
  libsecret-1-dev gnome-keyring dbus-daemon
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# slapd would otherwise make a system directory database of its own.
echo "slapd slapd/no_configuration boolean true" | $SUDO debconf-set-selections
if ! ls /var/lib/apt/lists/*_Packages* >/dev/null 2>&1 || ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; then
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
