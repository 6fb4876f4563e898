# Set-up shared by test.sh and run.sh: installs what is missing on a
# Debian 12 machine (run as root) and the npm modules of the test peers.

MIVO_APT_PACKAGES=(
  g++ cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl-dev qt6-translations-l10n
  libsqlite3-dev sqlite3 nlohmann-json3-dev libssl-dev
  coinor-libclp-dev
  nodejs npm
  clang libclang-rt-14-dev
)

mivo_setup() {
  local missing=()
  local p
  for p in "${MIVO_APT_PACKAGES[@]}"; do
    # nodejs may come from another repository with npm bundled
    if [ "$p" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
    if [ "$p" = nodejs ] && command -v node >/dev/null 2>&1; then continue; fi
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  local d
  for d in tools/*/; do
    if [ -f "$d/package-lock.json" ] && [ ! -d "$d/node_modules" ]; then
      echo "Installing npm modules in $d"
      (cd "$d" && npm ci --no-audit --no-fund --loglevel=error)
    fi
  done
}
