#!/usr/bin/env bash
# Makes the certificates that the TLS tests of the update fetcher serve on loopback (tests/support/tls/):
#   test-ca.pem         a CA that the tests trust for the time of one fetch
#   localhost.pem       issued by it for localhost and 127.0.0.1
#   other-name.pem      issued by it for another name
#   expired.pem         issued by it for localhost, valid only during 2020
#   self-signed.pem     for localhost, issued by nobody
# with one key for all the servers (server-key.pem). The CA's key is not kept. Run it again only to replace them.
set -euo pipefail
out="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tests/support/tls"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cd "$work"

ec() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

ec ca-key.pem
ec "$out/server-key.pem"

cat > ca.cnf <<'CNF'
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = Tilvane Test CA
[ ca_ext ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = .
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
copy_extensions = none
unique_subject = no
[ any ]
commonName = supplied
[ localhost ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
authorityKeyIdentifier = keyid
[ other ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:other.quillfern.test
authorityKeyIdentifier = keyid
CNF
: > index.txt
echo 1000 > serial

openssl req -x509 -new -key ca-key.pem -config ca.cnf -extensions ca_ext -days 36500 -sha256 -out "$out/test-ca.pem"

issue() { # name subject-CN extension-section start end
    openssl req -new -key "$out/server-key.pem" -subj "/CN=$2" -out "$1.csr"
    openssl ca -batch -config ca.cnf -cert "$out/test-ca.pem" -keyfile ca-key.pem -extensions "$3" \
        -startdate "$4" -enddate "$5" -notext -in "$1.csr" -out "$out/$1.pem" 2>/dev/null
}
issue localhost localhost localhost "$(date -u +%Y%m%d000000Z)" 21251231000000Z
issue other-name other.quillfern.test other "$(date -u +%Y%m%d000000Z)" 21251231000000Z
issue expired localhost localhost 20200101000000Z 20201231000000Z

openssl req -x509 -new -key "$out/server-key.pem" -subj /CN=localhost -days 36500 -sha256 \
    -addext "subjectAltName = DNS:localhost, IP:127.0.0.1" -addext "extendedKeyUsage = serverAuth" \
    -out "$out/self-signed.pem"

for c in localhost other-name expired self-signed; do
    openssl verify -CAfile "$out/test-ca.pem" "$out/$c.pem" >/dev/null 2>&1 && echo "$c: verifies" || echo "$c: refused"
done
