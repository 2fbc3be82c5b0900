#!/usr/bin/env bash
# Makes the signed program files of the Windows signature tests from one
# unsigned PE file, with two certificate authorities of its own:
#
#   ca.der          the trusted test CA (the test runner puts it into the
#                   Wine prefix's root store)
#   trusted.exe     signed by "Brandmauer Testsigner", issued by that CA
#   unknown-ca.exe  signed by "Fremder Signierer", issued by a CA nobody trusts
#                   (carried in the signature)
#   changed.exe     trusted.exe with one byte of its code changed afterwards
#   unsigned.exe    the input as it is
#
#   tests/signature/make-fixtures.sh INPUT.exe OUT-FOLDER
set -euo pipefail
in=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ca() {  # name subject
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=$2" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$work/$1.key" -out "$work/$1.pem" 2>/dev/null
}

signer() {  # name subject ca
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$2" \
    -keyout "$work/$1.key" -out "$work/$1.csr" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
    >"$work/$1.ext"
  openssl x509 -req -in "$work/$1.csr" -CA "$work/$3.pem" -CAkey "$work/$3.key" \
    -CAcreateserial -days 3650 -extfile "$work/$1.ext" -out "$work/$1.pem" 2>/dev/null
}

sign() {  # signer output [further certificates in the signature]
  rm -f "$2"
  osslsigncode sign -certs "$work/$1.pem" -key "$work/$1.key" -h sha256 ${3:+-ac "$3"} \
    -in "$in" -out "$2" >/dev/null
}

ca trusted-ca "Brandmauer Test-CA"
ca unknown-ca "Unbekannte Test-CA"
signer trusted "Brandmauer Testsigner" trusted-ca
signer stranger "Fremder Signierer" unknown-ca

openssl x509 -in "$work/trusted-ca.pem" -outform DER -out "$out/ca.der"
sign trusted "$out/trusted.exe"
# With its CA in the signature: the chain is whole, but its root is unknown.
sign stranger "$out/unknown-ca.exe" "$work/unknown-ca.pem"

# One byte inside the first section (file offset 0x400 on): covered by the
# signature's hash.
cp "$out/trusted.exe" "$out/changed.exe"
byte=$(od -An -tu1 -j 1040 -N1 "$out/changed.exe" | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
  dd of="$out/changed.exe" bs=1 seek=1040 conv=notrunc status=none
cp "$in" "$out/unsigned.exe"
