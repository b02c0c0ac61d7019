#!/bin/bash
# Makes the keys and certificates of the TLS tests in the folder given (nothing is committed):
# a test CA, a second CA that nobody trusts, and server certificates for localhost and
# 127.0.0.1: good, for another name, expired, and from the untrusted CA. EC P-256 keys, which
# are quick to make.
set -euo pipefail
cd "${1:?usage: net_make_pki.sh FOLDER}"
ca() {
  openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1.key" -out "$1.pem" \
    -days 2 -subj "/CN=$2" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    2>/dev/null
}
# leaf NAME CA SUBJECT-ALT-NAMES DAYS (negative days give a certificate that has run out)
leaf() {
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1.key" -out "$1.csr" \
    -subj "/CN=$1" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days "$4" -out "$1.pem" \
    -extfile "$1.ext" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
ca ca "Orlet Test CA"
ca other-ca "Untrusted Test CA"
leaf good ca "DNS:localhost,IP:127.0.0.1,DNS:127.0.0.1" 2
leaf wrong-name ca "DNS:wrong.example" 2
leaf expired ca "DNS:localhost,DNS:127.0.0.1" -1
leaf untrusted other-ca "DNS:localhost,DNS:127.0.0.1" 2
