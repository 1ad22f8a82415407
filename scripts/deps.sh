# shellcheck shell=bash
# Installs the build and test dependencies with apt-get, skipping what is
# already there. Sourced by scripts/test and scripts/demo.

KESTROM_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev
  libfmt-dev libre2-dev nlohmann-json3-dev libutf8proc-dev libcctz-dev
  clang-19 libclang-rt-19-dev
  libmariadb-dev mariadb-server mariadb-client
  protobuf-compiler libprotobuf-dev libcurl4-openssl-dev
  libkrb5-dev krb5-kdc krb5-admin-server krb5-user
  zookeeper libzookeeper-mt-dev libsqlite3-dev
  openssl libssl-dev tmux
  tzdata
)

kestrom_install_deps() {
  local missing=()
  local pkg
  for pkg in "${KESTROM_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
