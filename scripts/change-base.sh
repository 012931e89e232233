# Sourced by the checks of a change (check-format.sh, check-naming.sh) from the
# top of the checkout, after they define skip(). Sets `base`: the merge base with
# main (or, on main, the previous commit), or QL_FORMAT_BASE where that is set.
# Where there is no base (not a git checkout, a clone of one commit) there is
# nothing to compare, and skip is called with the reason.
git rev-parse -q --verify HEAD >/dev/null 2>&1 || skip "not a git checkout with commits"

base=${QL_FORMAT_BASE:-}
if [ -z "$base" ]; then
  for main in main origin/main; do
    git rev-parse -q --verify "$main^{commit}" >/dev/null || continue
    if ! git merge-base --is-ancestor HEAD "$main"; then
      base=$(git merge-base HEAD "$main" || true)
    fi
    break
  done
fi
if [ -z "$base" ]; then
  git rev-parse -q --verify "HEAD~1^{commit}" >/dev/null || skip "no previous commit to compare with"
  base=HEAD~1
fi
