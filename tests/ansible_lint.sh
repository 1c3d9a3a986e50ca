#!/usr/bin/env bash
# The collection as Ansible's community checks it: ansible-lint's production profile,
# ansible-test sanity, and installed with ansible-galaxy both from the source tree's
# subdirectory and from the tarball that it builds, to the same files.
#   ansible_lint.sh COLLECTION_DIR
set -euo pipefail
collection=$1
skip() { echo "SKIP: $*"; exit 77; }
command -v ansible-galaxy >/dev/null || skip "ansible is not installed"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# ansible-test's per-test environments live in HOME; the installs go to the scratch directory.
export HOME=$scratch ANSIBLE_LOCAL_TEMP=$scratch/tmp
version=$(ansible --version | sed -n '1s/.*[^0-9]\([0-9]*\.[0-9]*\)\.[0-9]*.*/\1/p')
at_least() { printf '%s\n%s\n' "$1" "$version" | sort -C -V; }

ansible-galaxy collection build --output-path "$scratch" "$collection" >/dev/null
ansible-galaxy collection install -p "$scratch/from-tarball" "$scratch"/pulse_autospawn_off-fleet-*.tar.gz >/dev/null
if at_least 2.11; then
    ansible-galaxy collection install -p "$scratch/from-tree" "$collection" >/dev/null
    diff -r "$scratch/from-tarball" "$scratch/from-tree"
    echo "installed from the tree as from the tarball"
else
    echo "ansible $version installs no collection from a directory (2.11 does): tarball only"
fi
[ -f "$scratch/from-tarball/ansible_collections/pulse_autospawn_off/fleet/roles/pulse_autospawn_off/tasks/main.yml" ]

# With the collection installed, so that its own names resolve.
if ansible-lint --help 2>/dev/null | grep -q -- --profile; then
    (cd "$collection" && ANSIBLE_COLLECTIONS_PATH="$scratch/from-tarball" ansible-lint --profile production)
else
    echo "no ansible-lint with profiles (before 6): not linted"
fi

# ansible-test wants the collection at ansible_collections/NAMESPACE/NAME. Each sanity test
# runs in an environment of its own that pip fills with pinned versions of its tools; here
# Debian's are used: each environment that ansible-test asks for is made from the system's
# packages, and marked as made.
if ! command -v ansible-test >/dev/null || ! at_least 2.14; then
    echo "no ansible-test of ansible-core 2.14 or later: no sanity tests"
    exit 0
fi
tree=$scratch/sanity/ansible_collections/pulse_autospawn_off/fleet
mkdir -p "$tree"
cp -a "$collection/." "$tree/"
python=$(command -v /usr/bin/python3 || command -v python3)
python_version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
cd "$tree"
# A test whose own Python module Debian does not package here is skipped, and said so.
skipped=()
for round in $(seq 40); do
    out=$(ansible-test sanity --color no --python "$python_version" --python-interpreter "$python" \
        "${skipped[@]}" 2>&1) && break
    missing=$(echo "$out" | sed -n "s/^ModuleNotFoundError: No module named '\(.*\)'.*/\1/p" | head -n 1)
    if [ -n "$missing" ]; then
        test=$(echo "$out" | sed -n 's/^Running sanity test "\([^"]*\)".*/\1/p' | tail -n 1)
        echo "sanity test $test cannot run here: Python has no module $missing"
        skipped+=(--skip-test "$test")
        continue
    fi
    venv=$(echo "$out" | sed -n 's|^FATAL: Python [0-9.]* at "\(.*\)/bin/python" does not have pip available.$|\1|p')
    [ -n "$venv" ] || break
    rm -rf "$venv"
    "$python" -m venv --system-site-packages --without-pip "$venv"
    echo '[]' >"$venv/meta.install.json"
    echo 'true' >"$venv/meta.yaml.json"
    touch "$venv/marker.txt"
done
echo "$out"
echo "$out" | grep -q '^FATAL' && exit 1
echo "$out" | grep -q '^Running sanity test "pep8"'
