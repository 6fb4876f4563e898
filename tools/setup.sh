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
      echo "Installing npm modules in $d from the npm registry (once; usually under a minute)"
      mivo_npm_ci "$d" || return 1
    fi
  done
}

# npm ci in a folder. npm alone retries an unreachable registry for minutes
# with one line of output: a short look first, and without an answer one try
# without retries (npm's cache may serve), then the set-up stops saying why.
mivo_npm_ci() {
  local d=$1 registry
  registry=$(npm config get registry 2>/dev/null)
  if timeout 30 npm ping --fetch-retries=0 --fetch-timeout=20000 --loglevel=silent >/dev/null 2>&1; then
    (cd "$d" && npm ci --no-audit --no-fund --loglevel=error) && return 0
    echo "npm ci failed in $d (see the lines above)." >&2
    return 1
  fi
  echo "The npm registry ($registry) does not answer; trying once more without retries."
  if (cd "$d" && npm ci --no-audit --no-fund --loglevel=silent --fetch-retries=0 --fetch-timeout=20000); then
    echo "Installed from npm's cache."
    return 0
  fi
  rm -rf "$d/node_modules"
  echo "The npm registry ($registry) cannot be reached, and npm's cache does not hold" >&2
  echo "the modules of $d. They are needed for the demo plant and the test server." >&2
  echo "Connect this machine to the registry (or set npm's proxy or registry) and run again." >&2
  return 1
}
