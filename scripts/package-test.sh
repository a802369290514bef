#!/usr/bin/env bash
# The package test: makes the packages from the normal build (scripts/package.sh, which compiles
# nothing after scripts/test.sh's build) and checks them without installing them: lintian, the
# desktop entry, the AppStream metainfo, the systemd unit, every program and the bash completion run
# from the unpacked packages, and the udev rules against the USB ids the code opens.
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen

bash scripts/package.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
passed=0
failed=0
last_passed=0

# check NAME COMMAND...: runs the command, counts it, shows its output when it fails.
check() {
    local name=$1
    shift
    if "$@" >"$work/output" 2>&1; then
        passed=$((passed + 1))
        last_passed=1
        echo "ok      $name"
    else
        failed=$((failed + 1))
        last_passed=0
        echo "FAILED  $name"
        sed 's/^/        /' "$work/output"
    fi
}

packages=(morvel-tools morvel-relay morvel-udev)
grep -q '^MORVEL_BUILD_UI:BOOL=ON' build/CMakeCache.txt && packages+=(morvel-control)
debs=()
for package in "${packages[@]}"; do
    deb=$(ls dist/"${package}"_*.deb 2>/dev/null | head -n 1 || true)
    check "$package is built" test -n "$deb"
    [ -n "$deb" ] && debs+=("$deb") && dpkg-deb -x "$deb" "$root"
done
if [ ${#debs[@]} -eq 0 ]; then
    echo "package-test: $passed passed, $failed failed"
    exit 1
fi
version=$(dpkg-deb -f "${debs[0]}" Version)
version=${version%-*}

# Errors and warnings fail; each warning that stays is overridden with its reason in the package.
# What lintian says besides (its informational tags) is shown too.
check "lintian" lintian --fail-on error,warning --display-info "${debs[@]}"
[ "$last_passed" = 1 ] && { grep -v "running with root privileges" "$work/output" | sed 's/^/        /' || true; }

says_version() { # program: prints "PROGRAM VERSION" and nothing else
    [ "$("$root/usr/bin/$1" --version)" = "$1 $version" ]
}
for program in morvelctl morvel-sim morvel-relay $(grep -q morvel-control <<<"${packages[*]}" && echo morvel-control); do
    check "$program --version from the unpacked package" says_version "$program"
done
check "morvelctl --help from the unpacked package" bash -c '"$1/usr/bin/morvelctl" --help | grep -q "^Commands:"' _ "$root"
for page in "$root"/usr/share/man/man1/*.1.gz; do
    check "manual page $(basename "$page")" bash -c 'man -l -Tutf8 "$1" 2>&1 >/dev/null | (! grep .)' _ "$page"
done

if [ -d "$root/usr/share/applications" ]; then
    check "desktop entry" desktop-file-validate "$root"/usr/share/applications/*.desktop
fi
for metainfo in "$root"/usr/share/metainfo/*.metainfo.xml; do
    check "AppStream metainfo $(basename "$metainfo")" appstreamcli validate --no-net "$metainfo"
done
# The unit is checked against the unpacked tree: its program (the unit's copy names the one there)
# and its manual page (through MANPATH).
mkdir -p "$work/units"
sed "s|=/usr/bin/|=$root/usr/bin/|" "$root/lib/systemd/system/morvel-relay.service" >"$work/units/morvel-relay.service"
check "systemd unit" env MANPATH="$root/usr/share/man" systemd-analyze verify "$work/units/morvel-relay.service"

# The relay's Prometheus examples as installed: the configuration names the rules beside it.
examples="$root/usr/share/doc/morvel-relay/examples/prometheus"
if command -v promtool >/dev/null; then
    check "Prometheus rules of the relay package" promtool check rules "$examples/morvel-relay.rules.yml"
    check "Prometheus configuration of the relay package" bash -c 'cd "$1" && promtool check config prometheus.yml' _ "$examples"
else
    echo "SKIPPED Prometheus examples: promtool is not installed (Debian's prometheus package)"
    check "Prometheus examples are in the relay package" test -s "$examples/morvel-relay.rules.yml" -a -s "$examples/prometheus.yml"
fi

cmake --build build -j "${JOBS:-$(nproc)}" --target packaging_udevrules_test >/dev/null
check "udev rules hold the ids the code opens" \
    env MORVEL_UDEV_RULES="$root/lib/udev/rules.d/60-morvel.rules" build/tests/packaging_udevrules_test --gtest_brief=1

# completes LINE EXPECTED...: bash completion of LINE (the cursor at its end) offers each word.
completes() {
    local line=$1
    shift
    local offered
    offered=$(PATH="$root/usr/bin:$PATH" bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$1"
        COMP_LINE=$2
        COMP_POINT=${#COMP_LINE}
        read -r -a COMP_WORDS <<<"$COMP_LINE"
        [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _morvelctl morvelctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/morvelctl" "$line")
    local word
    for word in "$@"; do
        grep -qxF -- "$word" <<<"$offered" || { echo "'$line' offers:" $offered; return 1; }
    done
}
while IFS='|' read -r line expected; do
    # shellcheck disable=SC2086 # the expected words are a list
    check "completion of '$line'" completes "$line" $expected
done <<'EOF'
morvelctl |info status settings get stream timetable firmware help
morvelctl sett|settings
morvelctl settings |get set
morvelctl --|--json --timeout --debug --help --version
morvelctl info |tcp:// usb:// ftdi://
morvelctl state tcp://127.0.0.1:5513 |idle registration
morvelctl get tcp://127.0.0.1:5513 / --format |raw miniseed xx
morvelctl stream tcp://127.0.0.1:5513 -|--from --blocks --seconds -o --format --file-length --json
morvelctl stream tcp://127.0.0.1:5513 --from |current
morvelctl sc|scan
morvelctl state tcp://127.0.0.1:5513 127.0.0.2 |idle registration
EOF

echo "package-test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
