#!/usr/bin/env bash
# The packaging files, checked by the freedesktop, AppStream, systemd and
# man tooling. Each checker passes only when it prints nothing but its
# success line: its warnings and hints fail the check as its errors do.
#
#   quick_checks.sh desktop  DESKTOP_FILE
#   quick_checks.sh metainfo METAINFO_FILE UI_TEST_DIR
#   quick_checks.sh unit     UNIT_FILE MAN_PAGE LUMETRA_BIN
#   quick_checks.sh man      MAN_PAGE LUMETRA_BIN
#   quick_checks.sh installed             the installed package's files, in
#                                         place (the release chroots)
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
# Runs a checker, shows what it said, and fails unless it exited 0 and
# printed nothing but lines matching ALLOWED.
quiet() {
  local allowed=$1
  shift
  local out status
  out=$("$@" 2>&1)
  status=$?
  printf '%s\n' "$out"
  ((status == 0)) || fail "$1 exited $status"
  if grep -vE "$allowed" <<<"$out" | grep -q .; then
    fail "$1 printed warnings or hints"
  fi
  return 0
}

# The one remark appstreamcli may make: the metainfo names its developer in
# both AppStream 0.16's form and 1.0's, and each release's appstreamcli
# remarks (at info level) on the form it does not use.
appstream_allowed='^$|^(✔ )?Validation was successful|^I: com\.quarvel\.lumetra:[0-9]+: (unknown-tag developer|developer-name-tag-deprecated)$'

case "${1:-}" in
  desktop)
    quiet '^$' desktop-file-validate "$2"
    echo "desktop-file-validate: no error, warning or hint"
    ;;
  metainfo)
    quiet "$appstream_allowed" appstreamcli validate --no-net --pedantic "$2"
    # Each screenshot is published under the file name of a picture the
    # widget tests make: <picture>-<look>.png.
    grep -o '<image>[^<]*</image>' "$2" | sed 's|</image>||; s|.*/||' >"$work/pictures"
    [ -s "$work/pictures" ] || fail "no screenshot"
    while read -r picture; do
      stem=$(sed -E 's/-(light|dark|large|2x)\.png$//' <<<"$picture")
      [ "$stem" != "$picture" ] || fail "$picture is not named <picture>-<look>.png"
      grep -rqF "\"$stem\"" "$3" || fail "no widget test makes the picture $stem"
    done <"$work/pictures"
    echo "screenshots: $(tr '\n' ' ' <"$work/pictures")are pictures of the widget tests"
    ;;
  unit)
    # verify runs the unit's ExecStart and Documentation lookups on this
    # machine: the build's binary stands in for the installed one, the
    # man page is found through MANPATH.
    grep -q '^ExecStart=/usr/\(local/\)\?bin/lumetra --headless$' "$2" || fail "ExecStart: $(grep ExecStart "$2")"
    sed "s|^ExecStart=[^ ]*|ExecStart=$4|" "$2" >"$work/lumetra.service"
    mkdir -p "$work/man/man1" "$work/run"
    chmod 700 "$work/run"
    cp "$3" "$work/man/man1/lumetra.1"
    quiet '^$' env MANPATH="$work/man" XDG_RUNTIME_DIR="$work/run" systemd-analyze verify --user "$work/lumetra.service"
    echo "systemd-analyze verify: no complaint"
    ;;
  man)
    # As lintian checks a manual page: man's own warnings, at 80 columns.
    LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$2" 2>"$work/warnings" >/dev/null \
      || fail "man cannot format $2: $(cat "$work/warnings")"
    [ ! -s "$work/warnings" ] || fail "man warns: $(cat "$work/warnings")"
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$2" >"$work/page" 2>/dev/null || fail "man cannot show $2"
    # Every option the agent's --help names is described.
    "$3" --help | grep -oE -- '--[a-z-]+' | sort -u >"$work/options"
    [ -s "$work/options" ] || fail "--help names no option"
    while read -r option; do
      grep -qE -- "^ +$option\$" "$work/page" || fail "the man page does not describe $option"
    done <"$work/options"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "PRINT QUEUE" LOG; do
      grep -qx "$section" "$work/page" || fail "the man page has no $section section"
    done
    echo "man: no warning; describes $(tr '\n' ' ' <"$work/options")"
    ;;
  installed)
    echo "== desktop-file-validate /usr/share/applications/lumetra.desktop"
    quiet '^$' desktop-file-validate /usr/share/applications/lumetra.desktop
    echo "== appstreamcli validate /usr/share/metainfo/com.quarvel.lumetra.metainfo.xml ($(appstreamcli --version))"
    quiet "$appstream_allowed" appstreamcli validate --no-net --pedantic \
      /usr/share/metainfo/com.quarvel.lumetra.metainfo.xml
    echo "== systemd-analyze verify --user /usr/lib/systemd/user/lumetra.service ($(systemd-analyze --version | head -n1))"
    mkdir -m 700 "$work/run"
    quiet '^$' env XDG_RUNTIME_DIR="$work/run" systemd-analyze verify --user /usr/lib/systemd/user/lumetra.service
    echo "== man --warnings lumetra"
    LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z /usr/share/man/man1/lumetra.1.gz \
      2>"$work/warnings" >/dev/null || fail "man cannot format the page: $(cat "$work/warnings")"
    [ ! -s "$work/warnings" ] || fail "man warns: $(cat "$work/warnings")"
    echo "installed files pass every checker"
    ;;
  *)
    echo "usage: quick_checks.sh desktop|metainfo|unit|man|installed ..." >&2
    exit 2
    ;;
esac
