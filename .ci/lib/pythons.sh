# Where CI finds each supported CPython; sourced by the steps (bash, set -euo pipefail).
#
# The versions are pyproject.toml's classifiers (.ci/lib/supported.py). Each is taken
# from pyenv when pyenv has a release of it, else from Debian unstable, which packages
# the newest CPythons (with headers, venv and debug builds) before pyenv can build them
# here. Debian unstable's packages need a newer C library than this Debian 12 host, so
# they live in a root of their own, made once per machine by sid_root_ready:
#   /var/lib/evokit-ci/sid, with /proc and /dev mounted and the host's CA bundle,
#   resolv.conf and hosts copied in, so that apt and pip inside reach the package
#   index as they do outside. Commands run there through in_sid_root (needs root).

SID_ROOT=/var/lib/evokit-ci/sid
_pythons_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

supported_versions() {  # 3.7 3.8 ... oldest first
  python3 "$_pythons_lib/supported.py" versions
}

pyenv_versions_dir() {  # where `pyenv root` says, else PYENV_ROOT, else ~/.pyenv
  local root
  root=$(pyenv root 2>/dev/null || true)
  echo "${root:-${PYENV_ROOT:-$HOME/.pyenv}}/versions"
}

pyenv_python() {  # pyenv_python X.Y: the newest X.Y.* release under pyenv that really is X.Y, or nothing
  local version=$1 dir found="" candidate
  dir=$(pyenv_versions_dir)
  for candidate in "$dir/$version".*/bin/python; do
    [ -x "$candidate" ] || continue
    case "${candidate#"$dir/$version".}" in
      [0-9]/bin/python | [0-9][0-9]/bin/python) ;;   # a release, not 3.13.0t or 3.12-dev
      *) continue ;;
    esac
    found=$(printf '%s\n' "$found" "$candidate" | sed '/^$/d' | sort -V | tail -n 1)
  done
  if [ -n "$found" ] &&
     [ "$("$found" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null)" = "$version" ]; then
    echo "$found"
  fi
}

sid_versions() {  # the supported versions that pyenv does not have: Debian unstable's
  local version
  for version in $(supported_versions); do
    [ -n "$(pyenv_python "$version")" ] || echo "$version"
  done
}

newest_version() {
  supported_versions | tr ' ' '\n' | tail -n 1
}

# The packages the root holds: a compiler, the Qt window's X11 libraries and Xvfb, each
# of Debian unstable's versions with headers, venv and debug build, and the newest
# version's debug build (the reference-count loops run on it) wherever its release
# comes from.
sid_packages() {
  local version
  echo g++
  sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$_pythons_lib/qt-x11-packages"
  for version in $(sid_versions); do
    echo "python$version python$version-dev python$version-venv python$version-dbg"
  done | tr ' ' '\n'
  echo "python$(newest_version)-dbg python$(newest_version)-dev python$(newest_version)-venv" | tr ' ' '\n'
}

# The Debian mirror that apt on this host uses, read from its sources (deb822 or
# one-line), so that no host name is written here.
host_mirror() {
  # Either kind of file may be missing (a deb822-only host has no sources.list): a cat that
  # finds nothing must not fail the pipeline under pipefail.
  {
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null | sed -n 's/^URIs:[[:space:]]*//p' | tr ' ' '\n' || true
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      sed -n 's/^deb[[:space:]]\{1,\}\(\[[^]]*\][[:space:]]\{1,\}\)\{0,1\}\([^[:space:]]\{1,\}\).*/\2/p' || true
  } | grep -E '/debian/?$' | head -n 1 || true
}

# pip inside the root gets the host's pip settings from the environment, less those
# that name local paths (find-links, extra indexes) that do not exist inside.
_sid_env_drops() {
  local name value part path keep
  for name in $(compgen -e | grep '^PIP_' || true); do
    value=${!name} keep=1
    for part in $value; do
      case $part in
        file://*) path=${part#file://} ;;
        /*) path=$part ;;
        *) continue ;;
      esac
      [ -e "$SID_ROOT$path" ] || keep=0
    done
    [ "$keep" = 1 ] || printf '%s\n' -u "$name"
  done
}

in_sid_root() {  # in_sid_root COMMAND...: run it inside the root
  local drops
  mapfile -t drops < <(_sid_env_drops)
  chroot "$SID_ROOT" env "${drops[@]}" "$@"
}

_sid_mount() {
  mountpoint -q "$SID_ROOT/proc" || mount -t proc proc "$SID_ROOT/proc"
  if ! mountpoint -q "$SID_ROOT/dev"; then
    mount --rbind /dev "$SID_ROOT/dev"
    mount --make-rslave "$SID_ROOT/dev"   # unmounting inside never reaches the host's /dev
  fi
  mkdir -p "$SID_ROOT/etc/ssl/certs"
  # Copied beside and renamed into place: steps that run side by side may copy at once.
  local file
  for file in /etc/ssl/certs/ca-certificates.crt /etc/resolv.conf /etc/hosts; do
    cp -L "$file" "$SID_ROOT$file.$$"
    mv -f "$SID_ROOT$file.$$" "$SID_ROOT$file"
  done
}

# Make the root when it is missing (into ROOT.tmp, renamed when complete, so that a
# run that stops half-way leaves nothing that looks finished), mount and copy in what
# it needs, and install the packages it lacks. A root already in place is reused; when
# it already holds every package, no apt runs at all.
sid_root_ready() {
  local mirror wanted recorded="$SID_ROOT/var/lib/evokit-ci-packages"
  mapfile -t wanted < <(sid_packages | sort -u)
  if [ ! -x "$SID_ROOT/usr/bin/apt-get" ]; then
    mirror=$(host_mirror)
    if [ -z "$mirror" ]; then
      echo "sid root: no Debian mirror in this host's apt sources" >&2
      return 1
    fi
    bash "$_pythons_lib/host-packages.sh" mmdebstrap
    echo "sid root: making $SID_ROOT from $mirror"
    rm -rf "$SID_ROOT.tmp"
    mkdir -p "$(dirname "$SID_ROOT")"
    # The package cache serves unstable's index past its validity date.
    mmdebstrap --variant=apt --aptopt='Acquire::Check-Valid-Until "false"' \
      --include="$(IFS=,; echo "${wanted[*]}")" sid "$SID_ROOT.tmp" "$mirror"
    printf '%s\n' "${wanted[@]}" >"$SID_ROOT.tmp/var/lib/evokit-ci-packages"
    mv "$SID_ROOT.tmp" "$SID_ROOT"
  fi
  _sid_mount
  local missing=() name
  for name in "${wanted[@]}"; do
    grep -qxF "$name" "$recorded" 2>/dev/null || missing+=("$name")
  done
  if [ "${#missing[@]}" != 0 ]; then
    echo "sid root: installing ${missing[*]}"
    in_sid_root env DEBIAN_FRONTEND=noninteractive apt-get -o Acquire::Check-Valid-Until=false -q update
    in_sid_root env DEBIAN_FRONTEND=noninteractive apt-get -q install -y --no-install-recommends "${missing[@]}"
    { cat "$recorded" 2>/dev/null || true; printf '%s\n' "${wanted[@]}"; } | sort -u >"$recorded.new"
    mv "$recorded.new" "$recorded"
  fi
}
