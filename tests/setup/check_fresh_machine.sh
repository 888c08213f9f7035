#!/usr/bin/env bash
# The README's set-up on a fresh machine is two commands, and CI runs the
# second one the same way:
#   1. installs what the build needs, builds KUMV alone and runs it on a
#      sample recording that the project ships;
#   2. runs the script that installs what the tests need, then the test
#      workflow; .ci/run runs that same script and workflow, and the script
#      installs every package that the first command does, and what the
#      Python module and its tests need.
#
#   check_fresh_machine.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

section="$(awk '/^## On a fresh machine$/ { inside = 1; next } /^## / { inside = 0 } inside' \
  "$source_dir/README.md")"
[ -n "$section" ] || fail "README.md has no section '## On a fresh machine'"
fences="$(grep -c '^```' <<<"$section" || true)"
blocks="$(grep -c '^```sh$' <<<"$section" || true)"
[ "$blocks" -eq 2 ] && [ "$fences" -eq 4 ] ||
  fail "the section holds $((fences / 2)) code blocks ($blocks of sh), not the two commands"
block() {  # number: its lines
  awk -v want="$1" '/^```sh$/ { n++; inside = 1; next } /^```$/ { inside = 0 } inside && n == want' \
    <<<"$section"
}
first="$(block 1)"
second="$(block 2)"
[ "$(wc -l <<<"$first")" -eq 1 ] || fail "the first command is not one line: $first"
[ "$(wc -l <<<"$second")" -eq 1 ] || fail "the second command is not one line: $second"

# 1: apt-get install, the KUMV target alone, then KUMV on a shipped sample.
grep -qE '(^|&& )apt-get install -y [a-z0-9 .+-]+ &&' <<<"$first" ||
  fail "the first command does not install with apt-get: $first"
grep -qE -- '--build --preset release --target KUMV( |$)' <<<"$first" ||
  fail "the first command does not build the KUMV target alone: $first"
sample="$(grep -oE '\./build/release/src/KUMV examples/[A-Za-z0-9_]+\.mnv' <<<"$first" || true)"
[ -n "$sample" ] || fail "the first command does not run KUMV on a sample: $first"
[ -f "$source_dir/${sample##* }" ] || fail "the first command's sample ${sample##* } does not exist"

# 2: the script, then the workflow; CI does the same.
script="$(grep -oE '^[A-Za-z0-9_./-]+\.sh' <<<"$second" || true)"
[ -n "$script" ] && [ -x "$source_dir/$script" ] ||
  fail "the second command does not start with an executable script: $second"
[ "$second" = "$script && cmake --workflow --preset test" ] ||
  fail "the second command is not '$script && cmake --workflow --preset test': $second"
grep -qxF "$script" "$source_dir/.ci/run" || fail ".ci/run does not run $script on a line of its own"
grep -qxF 'cmake --workflow --preset test' "$source_dir/.ci/run" ||
  fail ".ci/run does not run the test workflow"

# The script installs everything the first command does.
packages="$(sed -nE 's/.*apt-get install -y ([a-z0-9 .+-]+) &&.*/\1/p' <<<"$first")"
listed="$(sed -n '/^packages=(/,/)/p' "$source_dir/$script" | tr -d '()' | sed 's/^packages=//')"
for package in $packages; do
  grep -qw -- "$package" <<<"$listed" || fail "$script does not install $package, which the first command does"
done
# It installs what the Python module's build and tests need: pybind11 and
# Python's headers, and python3-NAME for each module that the module's code
# and its tests import beyond Python's own library; the README's words on
# the second command name each.
python="${PYTHON:-/usr/bin/python3}"
imports="$("$python" - "$source_dir" <<'EOF'
import ast
import pathlib
import sys

root = pathlib.Path(sys.argv[1])
files = [*root.glob("python/kumv/*.py"), *root.glob("tests/python/*.py")]
names = set()
for path in files:
    for node in ast.walk(ast.parse(path.read_text(), str(path))):
        if isinstance(node, ast.Import):
            names.update(alias.name.split(".")[0] for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            names.add(node.module.split(".")[0])
ours = {"kumv"} | {path.stem for path in files}
print("\n".join(sorted(names - ours - set(sys.stdlib_module_names))))
EOF
)" || fail "$python could not read the Python module's imports"
[ -n "$imports" ] || fail "found no module that the Python module or its tests import"
for package in pybind11-dev python3-dev $(sed 's/^/python3-/' <<<"$imports"); do
  grep -qw -- "$package" <<<"$listed" ||
    fail "$script does not install $package, which the Python module or its tests need"
  name="${package#python3-}"
  name="${name%-dev}"
  [ "$name" = python3 ] && name="Python's headers"
  grep -qiF -- "$name" <<<"$section" ||
    fail "README.md does not say that the second command installs $name ($package)"
done

echo "the README's two commands: $first"
echo "  and: $second (as .ci/run)"
