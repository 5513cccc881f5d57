#!/usr/bin/env bash
# Release builds: the release workflow (.github/workflows/release.yml) runs
# cibuildwheel on four kinds of runner, each with the release that its matrix
# entry names. Here every named release is installed, and for each entry
# `cibuildwheel --print-build-identifiers` is run with that entry's settings (it
# only reads the configuration). Each entry must select builds of its runner's
# own architectures, no build may come from two entries, and together they must
# be exactly the 34 intended: CPython 3.7 to 3.13 for manylinux x86_64, Windows
# x86 and AMD64, macOS x86_64, and 3.8 to 3.13 for macOS arm64.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/check.py" <<'EOF'
import os, re, subprocess, sys, tomllib

import yaml

root, work, what = sys.argv[1:4]
VERSIONS = ["cp37", "cp38", "cp39", "cp310", "cp311", "cp312", "cp313"]
# The wheel tag of each architecture, and the CPython versions that exist for it.
TAGS = {
    ("linux", "x86_64"): ("manylinux_x86_64", VERSIONS),
    ("windows", "x86"): ("win32", VERSIONS),
    ("windows", "AMD64"): ("win_amd64", VERSIONS),
    ("macos", "x86_64"): ("macosx_x86_64", VERSIONS),
    ("macos", "arm64"): ("macosx_arm64", VERSIONS[1:]),  # no CPython 3.7 for arm64 macOS
}
INTENDED = {f"{v}-{tag}" for tag, versions in TAGS.values() for v in versions}
# The runners the workflow may use: their platform and the architectures they run
# natively (so that cibuildwheel tests every wheel it builds).
RUNNERS = {
    "ubuntu-latest": ("linux", {"x86_64"}),
    "windows-latest": ("windows", {"x86", "AMD64"}),
    "macos-15-intel": ("macos", {"x86_64"}),
    "macos-14": ("macos", {"arm64"}),
    "macos-15": ("macos", {"arm64"}),
}

with open(os.path.join(root, ".github", "workflows", "release.yml")) as handle:
    workflow = yaml.safe_load(handle)
job = workflow["jobs"]["wheels"]
entries = job["strategy"]["matrix"]["include"]


def expand(text, entry):
    """A workflow expression ${{ matrix.key }} replaced by the entry's value."""
    def value(match):
        assert match.group(1) in entry, (match.group(0), entry)
        return str(entry[match.group(1)])
    return re.sub(r"\$\{\{\s*matrix\.(\w+)\s*\}\}", value, str(text))


def releases(entry):
    """The release that the entry installs, read from the workflow's pip command."""
    installs = [s["run"] for s in job["steps"] if "pip install" in s.get("run", "") and "cibuildwheel" in s["run"]]
    assert len(installs) == 1, installs
    found = re.findall(r"cibuildwheel==([0-9][0-9.]*)", expand(installs[0], entry))
    assert len(found) == 1, installs[0]
    return found[0]


if what == "releases":
    print(" ".join(sorted({releases(e) for e in entries})))
    sys.exit(0)

(build_step,) = [s for s in job["steps"] if re.search(r"\bcibuildwheel\b", s.get("run", "")) and "pip" not in s["run"]]
assert build_step["run"].split()[:3] == ["python", "-m", "cibuildwheel"], build_step["run"]
plain = {k: v for k, v in os.environ.items() if not k.startswith("CIBW_")}


def identifiers(release, platform, settings):
    program = os.path.join(work, f"venv-{release}", "bin", "cibuildwheel")
    result = subprocess.run([program, "--print-build-identifiers", "--platform", platform, root],
                            env={**plain, **settings}, check=True, stdout=subprocess.PIPE, text=True)
    return result.stdout.split()


failures = []
chosen = {}
for entry in entries:
    release = releases(entry)
    assert entry["os"] in RUNNERS, f"unknown runner {entry['os']}: add it to the table"
    platform, native = RUNNERS[entry["os"]]
    settings = {k: expand(v, entry) for k, v in {**job.get("env", {}), **build_step.get("env", {})}.items()}
    found = identifiers(release, platform, settings)
    print(f"cibuildwheel {release} on {entry['os']} ({' '.join(f'{k}={v}' for k, v in settings.items())}):",
          len(found), "builds")
    print("   ", " ".join(found))
    allowed = {f"{v}-{TAGS[platform, arch][0]}" for arch in native if (platform, arch) in TAGS
               for v in TAGS[platform, arch][1]}
    if not found:
        failures.append(f"{entry['os']}: no builds selected")
    if len(set(found)) != len(found):
        failures.append(f"{entry['os']}: a build selected twice")
    if set(found) - allowed:
        failures.append(f"{entry['os']}: builds it cannot run or that are not intended: {sorted(set(found) - allowed)}")
    for identifier in found:
        if identifier in chosen:
            failures.append(f"{identifier} built on both {chosen[identifier]} and {entry['os']}")
        chosen.setdefault(identifier, entry["os"])

if set(chosen) != INTENDED:
    failures.append(f"missing {sorted(INTENDED - set(chosen))}, not intended {sorted(set(chosen) - INTENDED)}")

# The configuration itself, without the workflow's settings, under each named release.
with open(os.path.join(root, "pyproject.toml"), "rb") as handle:
    assert "cibuildwheel" in tomllib.load(handle)["tool"]
for release in sorted({releases(e) for e in entries}):
    found = [i for platform in ("linux", "macos", "windows") for i in identifiers(release, platform, {})]
    print(f"cibuildwheel {release} with pyproject.toml alone: {len(found)} builds")
    if set(found) - INTENDED:
        failures.append(f"cibuildwheel {release} alone selects builds not intended: {sorted(set(found) - INTENDED)}")

if failures:
    print("release builds:", *failures, sep="\n  ", file=sys.stderr)
    sys.exit(1)
print(f"release builds: the {len(INTENDED)} intended builds, each on exactly one runner")
EOF

python3 -m venv "$work/venv-tools"
"$work/venv-tools/bin/python" -m pip install -q pyyaml
releases=$("$work/venv-tools/bin/python" "$work/check.py" "$root" "$work" releases)
echo "release builds: cibuildwheel $releases"
for release in $releases; do
  python3 -m venv "$work/venv-$release"
  "$work/venv-$release/bin/python" -m pip install -q "cibuildwheel==$release"
done
"$work/venv-tools/bin/python" "$work/check.py" "$root" "$work" check
