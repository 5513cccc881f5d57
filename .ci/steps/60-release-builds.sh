#!/usr/bin/env bash
# Release builds: the release workflow (.github/workflows/release.yml) runs
# cibuildwheel on four kinds of runner, each matrix entry with the release it
# names. Here every named release is installed, and .ci/lib/release_builds.py runs
# `cibuildwheel --print-build-identifiers` for each entry with that entry's
# settings (it only reads the configuration): each entry must select builds of its
# runner's own architectures, no build may come from two entries, and together they
# must be exactly the supported versions (pyproject.toml's classifiers) for
# manylinux x86_64, Windows x86 and AMD64 and macOS x86_64 and arm64.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 -m venv "$work/venv-tools"
"$work/venv-tools/bin/python" -m pip install -q pyyaml
# The workflow's own steps call `python`: the tools' interpreter first on PATH.
export PATH="$work/venv-tools/bin:$PATH"
releases=$(python .ci/lib/release_builds.py "$work" releases)
echo "release builds: cibuildwheel $releases"
for release in $releases; do
  python3 -m venv "$work/venv-$release"
  "$work/venv-$release/bin/python" -m pip install -q "cibuildwheel==$release"
done
python .ci/lib/release_builds.py "$work" check
