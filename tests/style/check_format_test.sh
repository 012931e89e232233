#!/usr/bin/env bash
# scripts/check-format.sh in throwaway repositories: it skips where there is no
# base or the base has no style yet, passes a change whose lines follow
# .clang-format, fails one whose lines do not, and ignores badly formatted lines
# the change did not touch.
set -euo pipefail
top=$1
check="$top/scripts/check-format.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $1"; exit 1; }

repo() {
  rm -rf "$work/r" && mkdir "$work/r" && cd "$work/r"
  git init -q -b main .
  git config user.email t@example.org && git config user.name t
  cp "$top/.clang-format" .
}
commit() { git add -A && git commit -qm "$1"; }

# A repository of one commit: nothing to compare with.
repo
printf 'int f() { return 1; }\n' >a.cpp
commit first
out=$(bash "$check" "$work/r") || fail "one commit: $out"
grep -q skipped <<<"$out" || fail "one commit is not skipped: $out"
# Not a git checkout at all.
mkdir "$work/plain"
bash "$check" "$work/plain" | grep -q skipped || fail "a plain folder is not skipped"

# A change that adds the style itself is not held to it.
repo
rm .clang-format
printf 'int f() { return 1; }\n' >a.cpp
commit "before the style"
cp "$top/.clang-format" .
printf 'int   f( ){return 1;}\n' >a.cpp
commit "the style arrives"
bash "$check" "$work/r" | grep -q skipped || fail "a base without .clang-format is not skipped"

repo
printf 'int f() { return 1; }\n' >a.cpp
commit first

# Lines that follow the style, next to old lines that do not.
printf 'int   old ( ) {return 2;}\n' >b.cpp
commit "old style"
printf 'int   old ( ) {return 2;}\nint g() { return 3; }\n' >b.cpp
commit "a formatted line"
bash "$check" "$work/r" >/dev/null || fail "a formatted change is refused"

# A badly formatted line, on a branch (checked against its merge base with main).
git checkout -q -b topic
printf 'int   old ( ) {return 2;}\nint g() { return 3; }\nint   h( ){return 4;}\n' >b.cpp
commit "a bad line"
git commit -q --allow-empty -m "a later commit"
if out=$(bash "$check" "$work/r" 2>&1); then fail "a bad line passes: $out"; fi
grep -q "int   h" <<<"$out" || fail "the report does not show the line: $out"
echo "PASS"
