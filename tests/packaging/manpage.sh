#!/usr/bin/env bash
# The manual page formats without warnings and documents every option that
# the program's --help lists.
# Usage: manpage.sh <harbinet.1> <harbinet binary>
set -u
page=${1:?usage: manpage.sh <harbinet.1> <binary>}
bin=${2:?usage: manpage.sh <harbinet.1> <binary>}
source "$(dirname "$0")/../support/skip.sh"
need_tools man
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "FAIL: the manual page formats with warnings:"; echo "$warnings"; exit 1; }
text=$(MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)
options=$("$bin" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
[ -n "$options" ] || { echo "FAIL: --help lists no options"; exit 1; }
missing=0
for option in $options; do
    grep -qE -- "(^|[[ ,(])$option([] ,=)]|$)" <<<"$text" || { echo "FAIL: the manual page does not document $option"; missing=1; }
done
[ "$missing" -eq 0 ] || exit 1
echo "manual page documents: $(echo $options)"
