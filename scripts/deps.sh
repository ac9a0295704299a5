# Installs the Debian packages the build and the tests need, only when missing.
# Sourced by scripts/run and scripts/test.
harbinet_install() {
    local missing=()
    for pkg in "$@"; do
        dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}

HARBINET_BUILD_PACKAGES=(cmake ninja-build g++ ccache pkg-config qt6-base-dev qt6-base-dev-tools qt6-svg-dev
    libgl-dev libcanberra-dev libx11-dev libxcb1-dev fonts-dejavu-core netbase libpcap-dev)
HARBINET_TEST_PACKAGES=(xvfb xdotool xauth openbox iproute2 util-linux libcap2-bin procps libbenchmark-dev nmap
    hping3 zmap clang clang-format libfuzzer-14-dev python3 dbus-daemon)
# Service unit check, Debian package build and manual page check.
HARBINET_TEST_PACKAGES+=(systemd dpkg-dev man-db lintian)
# The collector tests: a real rsyslogd (plain and TLS) storing into a real
# PostgreSQL, scraped with curl; openssl makes the TLS test's certificates.
HARBINET_TEST_PACKAGES+=(rsyslog rsyslog-pgsql rsyslog-gnutls postgresql curl openssl)
