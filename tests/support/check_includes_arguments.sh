#!/usr/bin/env bash
# check_includes_arguments.sh <scripts/check-includes>
# Runs the include check in a small repository of its own: an unknown revision, options it cannot take
# together and a file that is not there end it with 2 and the reason; a clone without the last commit's
# parent says so and passes.
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

git_quiet() { git -c user.name=test -c user.email=test@example.org -c init.defaultBranch=main "$@" >/dev/null 2>&1; }

# expect <status> <words the output must hold> <folder> <argument...>
expect() {
    local want=$1 words=$2 folder=$3
    shift 3
    local status=0
    "$folder/scripts/check-includes" "$work/build" "$@" >"$work/out" 2>&1 || status=$?
    if [ "$status" -ne "$want" ] || ! grep -qF -- "$words" "$work/out"; then
        echo "FAILED: check-includes $* in $(basename "$folder"): status $status (wanted $want), output:"
        sed 's/^/  /' "$work/out"
        echo "  (wanted it to hold: $words)"
        failures=$((failures + 1))
    fi
}

mkdir -p "$work/build" "$work/repo/scripts"
echo '[]' >"$work/build/compile_commands.json"
cp "$script" "$work/repo/scripts/check-includes"
echo 'int one() { return 1; }' >"$work/repo/one.cpp"
git_quiet -C "$work/repo" init
git_quiet -C "$work/repo" add -A
git_quiet -C "$work/repo" commit -m first
expect 0 "nothing to check" "$work/repo"

echo 'int two() { return 2; }' >"$work/repo/two.cpp"
git_quiet -C "$work/repo" add -A
git_quiet -C "$work/repo" commit -m second
expect 0 "nothing to check" "$work/repo"
expect 0 "nothing to check" "$work/repo" --base HEAD~1
expect 2 "unknown revision 'nosuchrev'" "$work/repo" --base nosuchrev
expect 2 "cannot take '--all --base x'" "$work/repo" --all --base x
expect 2 "cannot take '--base'" "$work/repo" --base
expect 2 "cannot take 'one.cpp --all'" "$work/repo" one.cpp --all
expect 2 "no such file: $work/repo/tow.cpp" "$work/repo" "$work/repo/one.cpp" "$work/repo/tow.cpp"
expect 0 "not compiled in a unity batch, so not checked: $work/repo/one.cpp" "$work/repo" "$work/repo/one.cpp"

git_quiet clone --depth 1 "file://$work/repo" "$work/shallow"
expect 0 "not in this shallow clone" "$work/shallow"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "check-includes: every case as expected"
