#!/bin/sh
# Seeds for the manifest fuzzer: a fetched manifest of three files and a local
# one, behind the two bytes that give the fetched manifest's length.
set -eu
dir=$1
fetched='<?xml version="1.0"?><AutoUpdater><Updater><Url>files.kestrovia.test</Url><Location>/p2pupdate/ostu</Location></Updater><Files><File Name="kestrovia.exe" Ver="1.10" Type="1"/><File Name="kestrovia.ocx" Ver="1.0.1"/><File Name="data.dat" Ver="2"/></Files></AutoUpdater>'
local='<AutoUpdater><Files><File Name="kestrovia.exe" Ver="1.9"/><File Name="data.dat" Ver="2"/></Files></AutoUpdater>'
length=$(printf '%s' "$fetched" | wc -c)
{ printf "\\$(printf '%03o' $((length / 256)))\\$(printf '%03o' $((length % 256)))"; printf '%s%s' "$fetched" "$local"; } > "$dir/two_manifests"
