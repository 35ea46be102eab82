#!/usr/bin/env bash
# code_signature_seeds.sh SIGN_SCRIPT PKI_DIR CORPUS: a test CA in PKI_DIR
# (PKI_DIR/root.pem is the fuzzer's trust store) and, in CORPUS, a file
# signed by an accepted signer, one by another signer, and an unsigned one.
set -euo pipefail
sign=$1 pki=$2 corpus=$3
rm -rf "$pki"
mkdir -p "$pki"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${ec[@]}" -keyout "$pki/root.key" -out "$pki/root.pem" -days 2 \
  -subj "/O=kestrovia/CN=kestrovia test root" \
  -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
n=1
for who in "kestrovia code signing" "someone else"; do
  n=$((n + 1))
  openssl req -new "${ec[@]}" -keyout "$pki/$n.key" -out "$pki/$n.csr" -subj "/O=kestrovia/CN=$who" \
    -addext basicConstraints=critical,CA:false -addext keyUsage=critical,digitalSignature \
    -addext extendedKeyUsage=codeSigning 2>/dev/null
  openssl x509 -req -in "$pki/$n.csr" -CA "$pki/root.pem" -CAkey "$pki/root.key" -copy_extensions copyall \
    -set_serial "$n" -days 2 -out "$pki/$n.pem" 2>/dev/null
  printf 'MZ a small program %s\n' "$n" > "$corpus/signed-$n.exe"
  "$sign" "$corpus/signed-$n.exe" "$pki/$n.key" "$pki/$n.pem"
done
printf 'MZ an unsigned program\n' > "$corpus/unsigned.exe"
