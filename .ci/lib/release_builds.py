"""Which builds the release workflow makes, checked without building anything.

    python release_builds.py WORK releases   the cibuildwheel releases the workflow names
    python release_builds.py WORK check      the check below; WORK/venv-RELEASE/bin/cibuildwheel
                                             must be installed for each named release

For each matrix entry of .github/workflows/release.yml the steps that write to
GITHUB_ENV are run as the runner runs them, and `cibuildwheel --print-build-identifiers`
is run with the entry's release, platform and settings (it only reads the
configuration). Each entry must select builds of its runner's own architectures, no
build may come from two entries, and together they must be exactly the intended ones:
every supported version (pyproject.toml's classifiers) for each architecture, less those
that CPython never shipped for it. Needs PyYAML.
"""
import os
import re
import subprocess
import sys
import tempfile
from typing import Dict, List, Mapping, Set

import yaml

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import supported  # noqa: E402

ROOT = supported.ROOT
Entry = Mapping[str, object]

# The first version that CPython shipped for an architecture, where it is later than 3.7.
FIRST = {("macos", "arm64"): (3, 8)}
# The wheel tag of each architecture that the release builds.
TAGS = {
    ("linux", "x86_64"): "manylinux_x86_64",
    ("windows", "x86"): "win32",
    ("windows", "AMD64"): "win_amd64",
    ("macos", "x86_64"): "macosx_x86_64",
    ("macos", "arm64"): "macosx_arm64",
}
# The runners the workflow may use: their platform and the architectures they run
# natively (so that cibuildwheel tests every wheel it builds).
RUNNERS = {
    "ubuntu-latest": ("linux", {"x86_64"}),
    "windows-latest": ("windows", {"x86", "AMD64"}),
    "macos-15-intel": ("macos", {"x86_64"}),
    "macos-14": ("macos", {"arm64"}),
    "macos-15": ("macos", {"arm64"}),
}


def builds_for(platform: str, arch: str) -> Set[str]:
    first = FIRST.get((platform, arch), (0, 0))
    return {"cp%d%d-%s" % (v + (TAGS[platform, arch],)) for v in supported.versions() if v >= first}


INTENDED = set().union(*(builds_for(platform, arch) for platform, arch in TAGS))


def load_job() -> Dict[str, object]:
    with open(ROOT / ".github" / "workflows" / "release.yml") as handle:
        workflow = yaml.safe_load(handle)
    job: Dict[str, object] = workflow["jobs"]["wheels"]
    return job


JOB = load_job()
STEPS: List[Dict[str, object]] = JOB["steps"]  # type: ignore[assignment]
ENTRIES: List[Dict[str, object]] = JOB["strategy"]["matrix"]["include"]  # type: ignore[index]


def expand(text: object, entry: Entry) -> str:
    """A workflow expression ${{ matrix.key }} replaced by the entry's value."""
    def value(match: "re.Match[str]") -> str:
        assert match.group(1) in entry, (match.group(0), entry)
        return str(entry[match.group(1)])
    return re.sub(r"\$\{\{\s*matrix\.(\w+)\s*\}\}", value, str(text))


def release(entry: Entry) -> str:
    """The release that the entry installs, read from the workflow's pip command."""
    installs = [str(s["run"]) for s in STEPS if "pip install" in str(s.get("run", "")) and "cibuildwheel" in str(s["run"])]
    assert len(installs) == 1, installs
    found = re.findall(r"cibuildwheel==([0-9][0-9.]*)", expand(installs[0], entry))
    assert len(found) == 1, installs[0]
    return str(found[0])


def written_settings(entry: Entry) -> Dict[str, str]:
    """What the entry's steps write to GITHUB_ENV, by running them under bash as the runner does."""
    settings: Dict[str, str] = {}
    for step in STEPS:
        run = str(step.get("run", ""))
        if "GITHUB_ENV" not in run:
            continue
        assert step.get("shell") == "bash", f"a step that writes GITHUB_ENV must say shell: bash: {run}"
        with tempfile.NamedTemporaryFile("r", suffix=".env") as written:
            subprocess.run(["bash", "-eo", "pipefail", "-c", expand(run, entry)], cwd=ROOT, check=True,
                           env={**os.environ, "GITHUB_ENV": written.name})
            for line in written.read().splitlines():
                name, _, value = line.partition("=")
                settings[name] = value
    return settings


def build_step() -> Dict[str, object]:
    (step,) = [s for s in STEPS if re.search(r"\bcibuildwheel\b", str(s.get("run", ""))) and "pip" not in str(s["run"])]
    assert str(step["run"]).split()[:3] == ["python", "-m", "cibuildwheel"], step["run"]
    return step


def identifiers(work: str, version: str, platform: str, settings: Mapping[str, str]) -> List[str]:
    program = os.path.join(work, f"venv-{version}", "bin", "cibuildwheel")
    plain = {k: v for k, v in os.environ.items() if not k.startswith("CIBW_")}
    result = subprocess.run([program, "--print-build-identifiers", "--platform", platform, str(ROOT)],
                            env={**plain, **settings}, check=True, stdout=subprocess.PIPE, text=True)
    return result.stdout.split()


def check(work: str) -> List[str]:
    failures: List[str] = []
    chosen: Dict[str, str] = {}
    step = build_step()
    fixed: Dict[str, object] = {**JOB.get("env", {}), **step.get("env", {})}  # type: ignore[dict-item]
    for entry in ENTRIES:
        name = f"{entry['os']} with cibuildwheel {release(entry)}"
        assert entry["os"] in RUNNERS, f"unknown runner {entry['os']}: add it to the table"
        platform, native = RUNNERS[str(entry["os"])]
        settings = {**written_settings(entry), **{k: expand(v, entry) for k, v in fixed.items()}}
        found = identifiers(work, release(entry), platform, settings)
        print(f"{name} ({' '.join(f'{k}={v}' for k, v in settings.items())}):", len(found), "builds")
        print("   ", " ".join(found))
        allowed = set().union(*(builds_for(platform, arch) for arch in native if (platform, arch) in TAGS))
        if not found:
            failures.append(f"{name}: no builds selected")
        if len(set(found)) != len(found):
            failures.append(f"{name}: a build selected twice")
        if set(found) - allowed:
            failures.append(f"{name}: builds it cannot run or that are not intended: {sorted(set(found) - allowed)}")
        for identifier in found:
            if identifier in chosen:
                failures.append(f"{identifier} built by both {chosen[identifier]} and {name}")
            chosen.setdefault(identifier, name)

    if set(chosen) != INTENDED:
        failures.append(f"missing {sorted(INTENDED - set(chosen))}, not intended {sorted(set(chosen) - INTENDED)}")

    # The configuration itself, without the workflow's settings, under each named release:
    # nothing beyond the intended builds (no musllinux, no free-threaded).
    for version in sorted({release(e) for e in ENTRIES}):
        found = [i for platform in ("linux", "macos", "windows") for i in identifiers(work, version, platform, {})]
        print(f"cibuildwheel {version} with pyproject.toml alone: {len(found)} builds")
        if set(found) - INTENDED:
            failures.append(f"cibuildwheel {version} alone selects builds not intended: {sorted(set(found) - INTENDED)}")
    return failures


def main(argv: List[str]) -> int:
    work, what = argv
    if what == "releases":
        print(" ".join(sorted({release(e) for e in ENTRIES})))
        return 0
    failures = check(work)
    if failures:
        print("release builds:", *failures, sep="\n  ", file=sys.stderr)
        return 1
    versions = supported.versions()
    print(f"release builds: the {len(INTENDED)} intended builds of CPython {supported.text(versions[0])} to "
          f"{supported.text(versions[-1])}, each by exactly one entry")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
