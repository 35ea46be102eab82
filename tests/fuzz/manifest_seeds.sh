#!/bin/sh
# Seeds for the manifest fuzzer, each a fetched and a local manifest behind
# the three bytes that give the fetched manifest's length: one of three files
# against a local one; nesting at the bound of 64 levels and one beyond it;
# and each manifest nested 100,000 deep (the XML reader recurses once per
# level: this deep it overflows the stack unless refused first).
set -eu
dir=$1

# seed FILE FETCHED LOCAL
seed() {
  length=$(printf '%s' "$2" | wc -c)
  { printf "\\$(printf '%03o' $((length / 65536)))\\$(printf '%03o' $((length / 256 % 256)))\\$(printf '%03o' $((length % 256)))"
    printf '%s%s' "$2" "$3"; } > "$dir/$1"
}
# repeat TEXT TIMES
repeat() {
  printf "%$2s" '' | sed "s|.|$1|g"
}

updater='<Updater><Url>files.kestrovia.test</Url><Location>/p2pupdate/ostu</Location></Updater>'
fetched='<?xml version="1.0"?><AutoUpdater>'$updater'<Files><File Name="kestrovia.exe" Ver="1.10" Type="1"/><File Name="kestrovia.ocx" Ver="1.0.1"/><File Name="data.dat" Ver="2"/></Files></AutoUpdater>'
local='<AutoUpdater><Files><File Name="kestrovia.exe" Ver="1.9"/><File Name="data.dat" Ver="2"/></Files></AutoUpdater>'
seed two_manifests "$fetched" "$local"

# AutoUpdater and Files are two levels, the entry one more; the x elements
# nest it deeper.
nested() {
  printf '%s' "<AutoUpdater>$updater<Files>$(repeat '<x>' "$1")<File Name=\"a\" Ver=\"1\"/>$(repeat '</x>' "$1")</Files></AutoUpdater>"
}
seed nesting_64 "$(nested 61)" "$local"
seed nesting_65 "$(nested 62)" "$local"
deep="<AutoUpdater>$updater<Files>$(repeat '<x>' 100000)"
seed deep_fetched "$deep" "$local"
seed deep_local "$fetched" "$deep"
