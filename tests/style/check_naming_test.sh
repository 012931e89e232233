#!/usr/bin/env bash
# scripts/check-naming.sh in throwaway repositories: it skips where the base has no
# .clang-tidy yet, passes constants named by the rule, fails a constant a change
# declares against it, and ignores old names on lines the change did not touch.
set -euo pipefail
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $1"; exit 1; }

repo() {
  rm -rf "$work/r" && mkdir -p "$work/r/scripts" && cd "$work/r"
  git init -q -b main .
  git config user.email t@example.org && git config user.name t
  cp "$top/scripts/check-naming.sh" "$top/scripts/change-base.sh" scripts/
  cp "$top/.clang-tidy" .
  mkdir build
  printf '[{"directory": "%s", "file": "%s/a.cpp", "command": "c++ -std=c++20 -c a.cpp"}]\n' \
    "$work/r" "$work/r" >build/compile_commands.json
  printf 'build/\n' >.gitignore
}
commit() { git add -A && git commit -qm "$1"; }
check() { bash scripts/check-naming.sh "$work/r/build" 2>&1; }

# A change that brings the rule is not held to it.
repo
rm .clang-tidy
printf 'namespace {\nconstexpr int old_name = 1;\n}\n' >a.cpp
commit "before the rule"
cp "$top/.clang-tidy" .
printf 'namespace {\nconstexpr int older_name = 1;\n}\n' >a.cpp
commit "the rule arrives"
check | grep -q skipped || fail "a base without .clang-tidy is not skipped"

repo
cat >a.cpp <<'CPP'
namespace {
constexpr int old_name = 1;
}
int f() { return old_name; }
CPP
commit first
git checkout -q -b topic
# Every kind the rule names, next to an old name the change leaves alone.
cat >a.cpp <<'CPP'
namespace {
constexpr int old_name = 1;
constexpr int kLimit = 2;
const char *const kNames[] = {"a"};
struct Box {
    static constexpr int kSide = 3;
};
}  // namespace
int f()
{
    constexpr int kLocal = 4;
    const int computed = f();
    return old_name + kLimit + Box::kSide + kLocal + computed + (kNames[0] != nullptr);
}
CPP
commit "named constants"
out=$(check) || fail "constants named by the rule are refused: $out"

for bad in 'constexpr int max_count = 5;' 'const double Ratio = 0.5;' \
  'struct Holder { static constexpr int limit = 6; };' 'int g() { constexpr int steps = 7; return steps; }'; do
  git checkout -q -B bad topic
  printf '%s\n' "$bad" >>a.cpp
  commit "a constant against the rule"
  if out=$(check); then fail "passes: $bad"; fi
  grep -q 'readability-identifier-naming' <<<"$out" || fail "the report does not name the check for $bad: $out"
done
echo "PASS"
