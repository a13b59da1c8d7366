#!/usr/bin/env bash
# Makes throw-away certificates for the local update server in DIR:
#   ca.pem                      a test CA
#   server.pem, server.key      for 127.0.0.1 and localhost, signed by that CA
#   other-ca.pem, other.pem, other.key   the same names, signed by another CA
#
#   tools/update-server/make-test-ca.sh DIR
set -euo pipefail
dir=${1:?usage: make-test-ca.sh DIR}
mkdir -p "$dir"
cd "$dir"

ext="subjectAltName=IP:127.0.0.1,DNS:localhost"
make_pair() {  # make_pair <ca name> <server name>
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Korvane test CA $1" \
    -keyout "$1.key" -out "$1.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$2.key" -out "$2.csr" 2>/dev/null
  openssl x509 -req -in "$2.csr" -CA "$1.pem" -CAkey "$1.key" -CAcreateserial -days 2 \
    -extfile <(printf '%s\n' "$ext") -out "$2.pem" 2>/dev/null
  rm -f "$2.csr"
}
make_pair ca server
make_pair other-ca other
