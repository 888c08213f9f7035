#!/usr/bin/env bash
# Checks what a user gets: the manual pages as groff renders them, the tree
# that `cmake --install` writes, the Debian package that CPack builds, what
# lintian says about that package, and that packing again gives its bytes.
#
#   check_packaging.sh man-pages | install-tree | debian-package | lintian |
#                      reproducible
#
# The build's settings come from the environment (set by CTest):
#   SOURCE_DIR BUILD_DIR KUMV_BINARY VERSION BINDIR MANDIR DOCDIR WITH_GEN
#   HARDENED (1 where the build carries Debian's hardening flags)
#   WITH_PYTHON (1 where the Python module is built: it goes into the
#   package python3-kumv) PYTHON (Debian's python3) PYTHON_VERSION (its
#   X.Y) PYTHON_EXTENSION (the file name of the module's extension)
# Exit status 0 passed, 1 failed; a missing tool fails its check, as
# tools/install_test_packages.sh installs them all.
set -euo pipefail
export LC_ALL=C

mode="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
missing() {  # tool package
  fail "$1 is not installed (Debian package $2; tools/install_test_packages.sh installs it)"
}

# Compares a whole output with what was expected, showing the difference.
expect_same() {  # what expected-file actual-file
  if ! diff -u "$2" "$3" >"$work/diff"; then
    cat "$work/diff" >&2
    fail "$1 differs from what was expected (- expected, + actual)"
  fi
}

man_pages=(KUMV.1 kumv-stats.1)
[ "$WITH_GEN" = 1 ] && man_pages+=(kumv-gen.1)

# Where the module goes under /usr: Debian's python3 finds it there.
python_dir=usr/lib/python3/dist-packages

# What an install under /usr holds, as "type mode path [-> target]" lines;
# the relative folders are the build's, the Debian ones by default. With
# the name of a package, only what that package holds.
expected_files() {  # [package]
  [ "${1:-kumv}" = kumv ] && expected_program_files
  [ "${1:-python3-kumv}" = python3-kumv ] && [ "$WITH_PYTHON" = 1 ] && expected_module_files
  return 0
}

# The module's Python files and extension, without byte-compiled files
# (python3 compiles them where it is installed), and its package's documents.
expected_module_files() {
  local file
  for file in "$SOURCE_DIR"/python/kumv/*.py; do
    echo "f 644 $python_dir/kumv/${file##*/}"
  done
  echo "f 644 $python_dir/kumv/$PYTHON_EXTENSION"
  echo "f 644 usr/share/doc/python3-kumv/changelog.gz"
  echo "f 644 usr/share/doc/python3-kumv/copyright"
}

expected_program_files() {
  echo "f 755 usr/$BINDIR/KUMV"
  echo "l usr/$BINDIR/kumv -> KUMV"
  [ "$WITH_GEN" = 1 ] && echo "f 755 usr/$BINDIR/kumv-gen"
  echo "f 755 usr/$BINDIR/kumv-stats"
  for page in "${man_pages[@]}"; do echo "f 644 usr/$MANDIR/man1/$page.gz"; done
  echo "l usr/$MANDIR/man1/kumv.1.gz -> KUMV.1.gz"
  echo "f 644 usr/$DOCDIR/README"
  echo "f 644 usr/$DOCDIR/changelog.gz"
  echo "f 644 usr/$DOCDIR/copyright"
}

# The same lines for the files and links under a root folder.
actual_files() {  # root
  (cd "$1" && find . -mindepth 1 \( -type f -printf 'f %m %P\n' \) \
    -o \( -type l -printf 'l %P -> %l\n' \) -o \( -type d -o -printf '? %y %P\n' \))
}

# A file as gzip -9n writes it: best compression (XFL 2), and neither a name
# (FLG 0) nor a time stamp (MTIME 0), so that it is reproducible.
check_gzip_9n() {  # file
  local header
  header="$(od -An -tx1 -N10 "$1" | tr -d ' \n')"
  [ "${header:0:6}" = 1f8b08 ] || fail "$1 is not gzip-compressed"
  [ "${header:6:10}" = 0000000000 ] || fail "$1 keeps a file name or time stamp (not gzip -n)"
  [ "${header:16:2}" = 02 ] || fail "$1 is not compressed at gzip's best (not gzip -9)"
}

# A compressed installed document holds the source, byte for byte.
check_compressed() {  # source installed
  check_gzip_9n "$2"
  gzip -dc "$2" | cmp -s "$1" - || fail "$2 does not decompress to ${1#"$SOURCE_DIR"/}"
}

# The user's README names only what is installed: each page after "$ man",
# each file and path; and each of its other commands runs as it stands, the
# one in python3 with the installed module where it is built.
check_user_readme() {  # root
  local readme="$1/usr/$DOCDIR/README" name file line
  [ "$(wc -c <"$readme")" -le 4096 ] ||
    fail "README is over 4 KiB, which Debian wants compressed"
  if grep -nE '\.md\b|https?:|docs/|examples/|build/' "$readme"; then
    fail "README names a file or place that is not installed (above)"
  fi
  for name in $(sed -n 's/^  \$ man \([A-Za-z-]*\)$/\1/p' "$readme"); do
    [ -f "$1/usr/$MANDIR/man1/$name.1.gz" ] || fail "README names 'man $name', which is not installed"
  done
  [ -n "$(sed -n 's/^  \$ man \([A-Za-z-]*\)$/\1/p' "$readme")" ] || fail "README names no manual page"
  for file in copyright $(grep -oE '\b[a-z]+\.gz\b' "$readme"); do
    [ -f "$1/usr/$DOCDIR/$file" ] || fail "README names $file, which is not installed beside it"
  done
  for file in $(grep -oE '/usr/[^ ,:]*[^ ,.:]' "$readme"); do
    [ -e "$1$file" ] || fail "README names $file, which is not installed"
  done
  mkdir "$work/first-try"
  local status
  while IFS= read -r line; do
    status=0
    (cd "$work/first-try" && PATH="$1/usr/$BINDIR:$PATH" eval "$line") >"$work/first-try.out" \
      2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
      cat "$work/first-try.out" >&2
      fail "README's '$line' exited with status $status"
    fi
  done < <(sed -nE 's/^  \$ ((KUMV|kumv|kumv-gen|kumv-stats) .*)/\1/p' "$readme"
           [ "$WITH_PYTHON" = 1 ] &&
             sed -nE "s|^  \\$ python3 (.*)|PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$1/$python_dir $PYTHON \\1|p" \
               "$readme")
  [ -s "$work/first-try.out" ] || fail "README shows no command to try"
}

# Installed documents are the sources, byte for byte.
check_documents() {  # root
  for page in "${man_pages[@]}"; do
    check_compressed "$SOURCE_DIR/docs/$page" "$1/usr/$MANDIR/man1/$page.gz"
  done
  cmp "$SOURCE_DIR/packaging/README" "$1/usr/$DOCDIR/README" || fail "README differs"
  check_compressed "$SOURCE_DIR/packaging/changelog" "$1/usr/$DOCDIR/changelog.gz"
  cmp "$SOURCE_DIR/packaging/copyright" "$1/usr/$DOCDIR/copyright" || fail "copyright differs"
  if [ "$WITH_PYTHON" = 1 ]; then
    check_compressed "$SOURCE_DIR/packaging/changelog" "$1/usr/share/doc/python3-kumv/changelog.gz"
    cmp "$SOURCE_DIR/packaging/copyright" "$1/usr/share/doc/python3-kumv/copyright" ||
      fail "python3-kumv's copyright differs"
  fi
  check_user_readme "$1"
}

# Debian's python3 imports the module from a folder (and from nowhere
# else), without writing byte-compiled files there: its summary of the
# worked example is kumv-stats' JSON, byte for byte, and its events are
# those KUMV dumps.
check_module_runs() {  # root folder [prefix]
  [ "$WITH_PYTHON" = 1 ] || return 0
  (cd "$SOURCE_DIR" && PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$1/$2" "$PYTHON" -s -c '
import sys
import kumv
if not kumv.__file__.startswith(sys.argv[1] + "/"):
    sys.exit(f"kumv was imported from {kumv.__file__}, not from {sys.argv[1]}")
with open(sys.argv[3], "w") as out:
    print(len(kumv.read_events(sys.argv[2])), file=out)
sys.stdout.write(kumv.summarise([sys.argv[2]]).to_json())
' "$1/$2" examples/worked_example.mnv "$work/module.events") >"$work/module.json" 2>"$work/module.err" ||
    fail "the module in $2 failed: $(cat "$work/module.err")"
  (cd "$SOURCE_DIR" && "$1${3:-/usr}/$BINDIR/kumv-stats" --format json examples/worked_example.mnv) \
    >"$work/stats.json" || fail "kumv-stats --format json exited with status $?"
  expect_same "the module's summary of the worked example" "$work/stats.json" "$work/module.json"
  grep -c '^+' "$SOURCE_DIR/tests/packaging/worked_example_dump.txt" >"$work/dump.events"
  expect_same "the number of events the module reads" "$work/dump.events" "$work/module.events"
}

# Wherever it is installed, Debian's python3 finds the module: under /usr
# and /usr/local (staged, in a folder on python3's own path), and under a
# user's ~/.local (really installed, in the user's site, imported with no
# PYTHONPATH from another folder).
check_module_found() {
  [ "$WITH_PYTHON" = 1 ] || return 0
  "$PYTHON" -s -c 'import sys; print("\n".join(sys.path))' >"$work/python.path"
  local prefix root folder
  for prefix in /usr /usr/local; do
    root="$work/prefix$(echo "$prefix" | tr / _)"
    DESTDIR="$root" cmake --install "$BUILD_DIR" --prefix "$prefix" >"$work/install.log" 2>&1 ||
      fail "cmake --install --prefix $prefix failed: $(cat "$work/install.log")"
    folder="$(cd "$root" && find . -path '*/kumv/__init__.py' -printf '/%P\n')"
    folder="${folder%/kumv/__init__.py}"
    grep -qxF -- "$folder" "$work/python.path" ||
      fail "under the prefix $prefix the module is in '$folder', which is not on python3's path"
    check_module_runs "$root" "${folder#/}" "$prefix"
  done
  local home="$work/home"
  mkdir -p "$home" "$work/elsewhere"
  cmake --install "$BUILD_DIR" --prefix "$home/.local" >"$work/install.log" 2>&1 ||
    fail "cmake --install --prefix ~/.local failed: $(cat "$work/install.log")"
  (cd "$work/elsewhere" && env -u PYTHONPATH HOME="$home" PYTHONDONTWRITEBYTECODE=1 "$PYTHON" -c \
    'import kumv; print(kumv.__file__)') >"$work/user.module" 2>&1 ||
    fail "python3 does not find the module installed under ~/.local: $(cat "$work/user.module")"
  grep -qxF "$home/.local/lib/python$PYTHON_VERSION/site-packages/kumv/__init__.py" "$work/user.module" ||
    fail "python3 imported $(cat "$work/user.module"), not the module installed under ~/.local"
  echo "python3 finds the module installed under /usr, /usr/local and ~/.local"
}

# Both names of the installed program give the whole expected dump.
check_programs_run() {  # root
  local name
  for name in KUMV kumv; do
    (cd "$SOURCE_DIR" && "$1/usr/$BINDIR/$name" examples/worked_example.mnv -D) \
      >"$work/dump.$name" || fail "installed $name exited with status $?"
    expect_same "the dump by the installed $name" \
      "$SOURCE_DIR/tests/packaging/worked_example_dump.txt" "$work/dump.$name"
  done
  if [ "$WITH_GEN" = 1 ]; then
    "$1/usr/$BINDIR/kumv-gen" --version >"$work/gen.version" || fail "installed kumv-gen failed"
    echo "kumv-gen (KUMV) $VERSION" >"$work/gen.expected"
    expect_same "kumv-gen --version" "$work/gen.expected" "$work/gen.version"
  fi
  "$1/usr/$BINDIR/kumv-stats" --version >"$work/stats.version" || fail "installed kumv-stats failed"
  grep -qE "^kumv-stats .*$VERSION\$" "$work/stats.version" ||
    fail "kumv-stats --version gives '$(cat "$work/stats.version")', not its version $VERSION"
}

check_man_pages() {
  command -v groff >/dev/null || missing groff groff-base
  local page
  for page in "${man_pages[@]}"; do
    groff -man -Tutf8 -ww -z "$SOURCE_DIR/docs/$page" 2>"$work/warnings" ||
      fail "groff could not render $page"
    if [ -s "$work/warnings" ]; then
      cat "$work/warnings" >&2
      fail "groff warns about $page"
    fi
    head -n 1 "$SOURCE_DIR/docs/$page" | grep -qF "\"KUMV $VERSION\"" ||
      fail "the title line of $page does not name KUMV $VERSION"
  done

  # The page as a reader sees it, without bold or underlining.
  groff -man -Tascii -P-c -P-b -P-u -P-o "$SOURCE_DIR/docs/KUMV.1" >"$work/KUMV.txt"

  # Every message the program can write has its entry under DIAGNOSTICS.
  grep -rhoE 'MNV[0-9]{4}[IWE]' "$SOURCE_DIR/src" | sort -u >"$work/codes"
  [ "$(wc -l <"$work/codes")" -eq 10 ] || fail "expected ten message codes in src/, found: $(cat "$work/codes")"
  sed -n '/^DIAGNOSTICS/,/^EXIT STATUS/p' "$work/KUMV.txt" >"$work/diagnostics"
  while read -r code; do
    grep -qE "^ +$code: " "$work/diagnostics" || fail "KUMV.1 does not explain $code"
  done <"$work/codes"
  grep -qE '^ +Platform API Error: ' "$work/diagnostics" ||
    fail "KUMV.1 does not explain the platform error line"

  # The dump shown in the page is what the program writes, line for line.
  (cd "$SOURCE_DIR" && "$KUMV_BINARY" examples/worked_example.mnv -D) >"$work/dump"
  local line
  while IFS= read -r line; do
    [ -z "$line" ] && continue
    grep -qF -- "$line" "$work/KUMV.txt" || fail "KUMV.1 does not show the dump line '$line'"
  done <"$work/dump"
  echo "man pages render without warnings and match the program: ${man_pages[*]}"
}

check_install_tree() {
  local root="$work/root"
  DESTDIR="$root" cmake --install "$BUILD_DIR" --prefix /usr >"$work/install.log" 2>&1 || {
    cat "$work/install.log" >&2
    fail "cmake --install failed"
  }
  expected_files | sort >"$work/files.expected"
  actual_files "$root" | sort >"$work/files.actual"
  expect_same "the install tree" "$work/files.expected" "$work/files.actual"
  check_documents "$root"
  check_programs_run "$root"
  check_module_runs "$root" "$python_dir"
  check_module_found

  # man finds the page under both names, case matched (man-db would
  # otherwise find KUMV.1.gz for kumv without the link); it names the page
  # that the link leads to. The other programs' pages are found by name.
  command -v man >/dev/null || missing man man-db
  local name page
  for name in kumv "${man_pages[@]%.1}"; do
    page="$name"
    [ "$name" = kumv ] && page=KUMV
    MANPATH="$root/usr/$MANDIR" man -I -w "$name" >"$work/man.path" 2>&1 ||
      fail "man -I -w $name: $(cat "$work/man.path")"
    [ "$(cat "$work/man.path")" = "$root/usr/$MANDIR/man1/$page.1.gz" ] ||
      fail "man -I -w $name gives $(cat "$work/man.path")"
  done
  echo "install tree under DESTDIR is complete and runs"
}

# Builds the Debian packages into a folder ($work/out unless given): kumv,
# named in $package, and python3-kumv with the module, all named in
# $packages; cpack makes no other.
build_package() {
  local out="${1:-$work/out}" name
  command -v dpkg-deb >/dev/null || missing dpkg-deb dpkg
  command -v dpkg-shlibdeps >/dev/null || missing dpkg-shlibdeps dpkg-dev
  cpack -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$out" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    fail "cpack -G DEB failed"
  }
  architecture="$(dpkg --print-architecture)"
  packages=()
  for name in $(package_names); do
    packages+=("$out/${name}_${VERSION}_$architecture.deb")
  done
  package="${packages[0]}"
  (cd "$out" && ls -- *.deb) >"$work/made"
  for name in "${packages[@]}"; do basename "$name"; done | sort >"$work/wanted"
  cmp -s "$work/wanted" "$work/made" ||
    fail "cpack made $(tr '\n' ' ' <"$work/made")not $(tr '\n' ' ' <"$work/wanted")"
}

package_names() {
  echo kumv
  [ "$WITH_PYTHON" = 1 ] && echo python3-kumv
  return 0
}

# The listing of a package: folders as root's, then its files and links.
expected_listing() {  # package
  expected_files "$1" | while read -r type first second third; do
    if [ "$type" = f ]; then  # f mode path
      path="$second"
      mode_text=-rw-r--r--
      [ "$first" = 755 ] && mode_text=-rwxr-xr-x
      echo "$mode_text root/root ./$path"
    else  # l path -> target
      path="$first"
      echo "lrwxrwxrwx root/root ./$path -> $third"
    fi
    while [ "$path" != "${path%/*}" ]; do
      path="${path%/*}"
      echo "drwxr-xr-x root/root ./$path/"
    done
  done | sort -u
}

check_debian_package() {
  local architecture package packages
  build_package

  local deb name section depends library summary
  for deb in "${packages[@]}"; do
    field() { dpkg-deb -f "$deb" "$1"; }
    name="$(basename "${deb%%_*}")"
    section=utils
    [ "$name" = python3-kumv ] && section=python
    [ "$(field Package)" = "$name" ] || fail "Package is '$(field Package)', not $name"
    [ "$(field Version)" = "$VERSION" ] || fail "$name: Version is '$(field Version)'"
    [ "$(field Architecture)" = "$architecture" ] || fail "$name: Architecture is '$(field Architecture)'"
    [ "$(field Section)" = "$section" ] || fail "$name: Section is '$(field Section)', not $section"
    field Maintainer | grep -qE '^[^<>]+ <[^<>@ ]+@[^<> ]+>$' ||
      fail "$name: Maintainer is '$(field Maintainer)', not 'Name <address>'"
    summary="$(field Description)"
    summary="${summary%%$'\n'*}"
    [[ "$summary" == *Monivex* ]] || fail "$name: Description is '$(field Description)'"
    depends="$(field Depends)"
    for library in libc6 'libstdc\+\+6'; do
      echo "$depends" | grep -qE "(^|, )$library \(>= [0-9][^)]*\)" ||
        fail "$name: Depends '$depends' does not name $library with a version"
    done
    dpkg-deb -c "$deb" | awk '{ $3 = $4 = $5 = ""; print }' | tr -s ' ' | sort >"$work/listing.actual"
    expected_listing "$name" >"$work/listing.expected"
    expect_same "dpkg-deb -c $name" "$work/listing.expected" "$work/listing.actual"
    echo "$(basename "$deb"): Depends: $depends; contents complete"
  done

  # The module's package: the python3 it was built for, numpy, and pandas
  # (for to_pandas alone) only recommended; its summary line its own.
  if [ "$WITH_PYTHON" = 1 ]; then
    deb="${packages[1]}"
    depends="$(field Depends)"
    # (Whole fields are read: a reader that stops early would end dpkg-deb
    # with SIGPIPE, which fails the script.)
    local description
    summary="$(dpkg-deb -f "$package" Description)"
    summary="${summary%%$'\n'*}"
    description="$(field Description)"
    [ "${description%%$'\n'*}" != "$summary" ] ||
      fail "python3-kumv's summary line is kumv's: $summary"
    local major="${PYTHON_VERSION%%.*}" minor="${PYTHON_VERSION#*.}" wanted
    for wanted in "python3 (>= $PYTHON_VERSION~)" "python3 (<< $major.$((minor + 1)))" python3-numpy; do
      [[ ", $depends, " == *", $wanted, "* ]] || fail "python3-kumv: Depends '$depends' lacks '$wanted'"
    done
    [[ "$depends" != *pandas* ]] || fail "python3-kumv: Depends '$depends' requires pandas"
    [ "$(field Recommends)" = python3-pandas ] ||
      fail "python3-kumv: Recommends is '$(field Recommends)', not python3-pandas"
  fi

  # The changelog's latest entry is this version, by the package's maintainer.
  local changelog="$SOURCE_DIR/packaging/changelog"
  head -n 1 "$changelog" | grep -qE "^kumv \($VERSION\) [a-z-]+; urgency=[a-z]+\$" ||
    fail "packaging/changelog does not begin with an entry for kumv $VERSION: $(head -n 1 "$changelog")"
  grep -m 1 '^ -- ' "$changelog" | grep -qF -- " -- $(field Maintainer)  " ||
    fail "the latest entry of packaging/changelog is not signed by the Maintainer, $(field Maintainer)"

  # Unpacked together, the packages are the install tree, and run.
  local root="$work/root"
  for deb in "${packages[@]}"; do dpkg -x "$deb" "$root"; done
  actual_files "$root" | sort >"$work/files.actual"
  expected_files | sort >"$work/files.expected"
  expect_same "the unpacked packages" "$work/files.expected" "$work/files.actual"
  check_documents "$root"
  check_programs_run "$root"
  check_module_runs "$root" "$python_dir"
  echo "unpacked, $(package_names | tr '\n' ' ')run"
}

# lintian, Debian's package checker, finds nothing at all, down to its
# pedantic level: no error, warning, note (the hardening of the programs
# among them) or pedantic remark. A tag kept on purpose would be overridden,
# with its reason, in the package's usr/share/lintian/overrides/kumv; an
# override that matches nothing fails. A sanitizer, fuzz or Debug build is
# not hardened on purpose: there the hardening tags are let pass, and so are
# misspellings in the programs, which there keep the JSON library's messages
# of input formats kumv-stats never reads (an optimised build drops them).
check_lintian() {
  command -v lintian >/dev/null || missing lintian lintian
  local architecture package packages status=0 options=()
  if [ "$HARDENED" != 1 ]; then
    options+=(--suppress-tags
      hardening-no-fortify-functions,hardening-no-bindnow,spelling-error-in-binary)
    echo "this build is not hardened: lintian's hardening and binary spelling tags are not judged"
  fi
  build_package
  lintian --pedantic --display-info --fail-on error,warning,info,pedantic "${options[@]}" "${packages[@]}" \
    >"$work/lintian.log" 2>"$work/lintian.err" || status=$?
  cat "$work/lintian.log"
  if [ "$status" -ne 0 ] || grep -qE '^[EWIP]: ' "$work/lintian.log"; then
    cat "$work/lintian.err" >&2
    fail "lintian --pedantic $(package_names | tr '\n' ' ')exited with status $status"
  fi
  if grep -qE '^[A-Z]: (python3-)?kumv: (unused|mismatched)-override ' "$work/lintian.log"; then
    fail "an override in usr/share/lintian/overrides/ matches no tag"
  fi
  echo "lintian --pedantic $(package_names | tr '\n' ' ')(each package): no tags"
}

# Two packages are the same bytes, or the difference is shown.
expect_same_package() {  # first second
  cmp -s "$1" "$2" && return 0
  dpkg-deb -c "$1" >"$work/first.listing"
  dpkg-deb -c "$2" >"$work/second.listing"
  diff -u "$work/first.listing" "$work/second.listing" >&2 || true
  cmp -l "$1" "$2" | head -n 5 >&2 || true
  fail "$2 differs from $1"
}

# Packing the same build again, with every installed file's time changed as
# a new build changes it, gives the same bytes: each time stamp in the
# package is the changelog's date (SOURCE_DATE_EPOCH), not the clock's or a
# file's. With OTHER_BUILD_DIR (a second build of the same sources in another
# folder) that build's package must be the same bytes too.
check_reproducible() {
  local architecture package packages first deb
  unset SOURCE_DATE_EPOCH
  build_package "$work/first"
  first=("${packages[@]}")
  # A second later, with the built files as new as a fresh build leaves them.
  sleep 1.1
  touch "$BUILD_DIR/src/KUMV" "$BUILD_DIR/src/kumv-stats" "$BUILD_DIR"/compressed/*.gz
  [ "$WITH_GEN" = 1 ] && touch "$BUILD_DIR/tools/kumv-gen/kumv-gen"
  [ "$WITH_PYTHON" = 1 ] && touch "$BUILD_DIR/python/kumv/$PYTHON_EXTENSION"
  build_package "$work/second"
  for deb in "${!packages[@]}"; do
    expect_same_package "${first[$deb]}" "${packages[$deb]}"
    echo "$(basename "${packages[$deb]}") packed twice: the same bytes"
  done
  if [ -n "${OTHER_BUILD_DIR:-}" ]; then
    BUILD_DIR="$OTHER_BUILD_DIR" build_package "$work/other"
    for deb in "${!packages[@]}"; do
      expect_same_package "${first[$deb]}" "${packages[$deb]}"
      echo "$(basename "${packages[$deb]}") of the build in $OTHER_BUILD_DIR: the same bytes"
    done
  fi
}

case "$mode" in
  man-pages) check_man_pages ;;
  install-tree) check_install_tree ;;
  debian-package) check_debian_package ;;
  lintian) check_lintian ;;
  reproducible) check_reproducible ;;
  *) fail "unknown check '$mode'" ;;
esac
