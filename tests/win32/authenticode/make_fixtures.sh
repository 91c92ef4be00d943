#!/usr/bin/env bash
# Makes the signed files that the Authenticode tests check, in OUT:
#   make_fixtures.sh OUT PROBE64.exe PROBE32.exe
# A test CA hierarchy made with OpenSSL signs copies of the two probe
# programs with osslsigncode; a local timestamp authority (tsa_server.py,
# `openssl ts` under faketime) stamps some of them at a time in the past.
# OUT/bundle.pem is the trust store the tests hand to the program. Every file
# is made again on each run.
set -euo pipefail

out=$1
probe64=$(realpath "$2")
probe32=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)

# Certificates are made as at these times: the long-lived ones from 2019
# for 25 years, the expired signer for 2020 only. The stamps say 2020-06-01.
LONG_AGO="2019-01-01 00:00:00"
EXPIRED_YEAR="2020-01-01 00:00:00"
STAMP_TIME="2020-06-01 12:00:00"

rm -rf "$out"
mkdir -p "$out/ca"
cd "$out/ca"

CA_EXT="basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid"
SIGNER_EXT="basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning"
SERVER_EXT="basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth"
TSA_EXT="basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=critical,timeStamping"

serial=100
key() {
  if [ "${KEY_TYPE:-rsa}" = ec ]; then
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null
  else
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null
  fi
}

# root NAME SUBJECT: a self-signed CA.
root() {
  key "$1"
  printf '[req]\ndistinguished_name = dn\nx509_extensions = ca\n[dn]\n[ca]\n%s\n' \
    "$(printf '%s\n' "$CA_EXT" | grep -v authorityKeyIdentifier)" > "$1.cnf"
  faketime "$LONG_AGO" openssl req -x509 -new -config "$1.cnf" -key "$1.key" \
    -subj "/O=Vexilor tests/CN=$2" -days 9125 -sha256 -out "$1.crt"
}

# issue NAME SUBJECT ISSUER EXTENSIONS FROM DAYS
issue() {
  key "$1"
  openssl req -new -key "$1.key" -subj "/O=Vexilor tests/CN=$2" -out "$1.csr"
  printf '%s\n' "$4" > "$1.ext"
  serial=$((serial + 1))
  faketime "$5" openssl x509 -req -in "$1.csr" -CA "$3.crt" -CAkey "$3.key" -set_serial "$serial" \
    -days "$6" -sha256 -extfile "$1.ext" -out "$1.crt" 2>/dev/null
}

root root "Vexilor Test Root"
issue inter "Vexilor Test Code Signing CA" root "$CA_EXT" "$LONG_AGO" 9000
issue signer "Vexilor Test Signer" inter "$SIGNER_EXT" "$LONG_AGO" 9000
KEY_TYPE=ec issue ec-signer "Vexilor EC Signer" inter "$SIGNER_EXT" "$LONG_AGO" 9000
issue expired "Vexilor Expired Signer" inter "$SIGNER_EXT" "$EXPIRED_YEAR" 365
issue server "Vexilor Web Server" inter "$SERVER_EXT" "$LONG_AGO" 9000
issue tsa "Vexilor Test Timestamps" root "$TSA_EXT" "$LONG_AGO" 9000
root stranger-root "Stranger Root"
issue stranger "Stranger Signer" stranger-root "$SIGNER_EXT" "$LONG_AGO" 9000
issue stranger-tsa "Stranger Timestamps" stranger-root "$TSA_EXT" "$LONG_AGO" 9000

cat signer.crt inter.crt > signer-chain.pem
cat ec-signer.crt inter.crt > ec-signer-chain.pem
cat expired.crt inter.crt > expired-chain.pem
cat server.crt inter.crt > server-chain.pem
cat stranger.crt stranger-root.crt > stranger-chain.pem
cat root.crt > tsa-chain.pem
cat stranger-root.crt > stranger-tsa-chain.pem
cp root.crt ../bundle.pem

echo 01 > tsaserial
cat > ts.cnf <<EOF
[ tsa_config ]
serial = $PWD/tsaserial
crypto_device = builtin
signer_digest = sha256
default_policy = 1.3.6.1.4.1.57264.1.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF

# The authority serves exactly the stamps asked for below, then stops.
STAMPS=4
coproc TSA { exec python3 "$here/tsa_server.py" --dir "$PWD" --time "$STAMP_TIME" --requests "$STAMPS" --idle 60; }
tsa_pid=$TSA_PID
trap 'kill "$tsa_pid" 2>/dev/null || true' EXIT
read -r port <&"${TSA[0]}"
url="http://127.0.0.1:$port"

cd "$out"
cp "$probe64" unsigned.exe

# sign OUT IN CHAIN KEY [osslsigncode options...]
sign() {
  local target=$1 source=$2 chain=$3 keyfile=$4
  shift 4
  osslsigncode sign -certs "ca/$chain" -key "ca/$keyfile" "$@" -in "$source" -out "$target" > /dev/null
}

sign sha256.exe "$probe64" signer-chain.pem signer.key -h sha256
sign sha1.exe "$probe64" signer-chain.pem signer.key -h sha1
sign sha512.exe "$probe64" signer-chain.pem signer.key -h sha512
sign ecdsa.exe "$probe64" ec-signer-chain.pem ec-signer.key -h sha256
sign pe32.exe "$probe32" signer-chain.pem signer.key -h sha256
sign untrusted.exe "$probe64" stranger-chain.pem stranger.key -h sha256
sign partial.exe "$probe64" signer.crt signer.key -h sha256
sign wrong-usage.exe "$probe64" server-chain.pem server.key -h sha256
sign expired.exe "$probe64" expired-chain.pem expired.key -h sha256
sign expired-rfc3161.exe "$probe64" expired-chain.pem expired.key -h sha256 -ts "$url/tsa"
sign expired-pkcs9.exe "$probe64" expired-chain.pem expired.key -h sha256 -t "$url/tsa"
sign expired-stranger-stamp.exe "$probe64" expired-chain.pem expired.key -h sha256 -ts "$url/stranger-tsa"
sign sha1-rfc3161.exe "$probe64" signer-chain.pem signer.key -h sha1 -ts "$url/tsa"
wait "$tsa_pid"
trap - EXIT

# A nested signature rides in the first one's unsigned attributes.
sign nested-trusted-first.exe sha256.exe stranger-chain.pem stranger.key -h sha256 -nest
sign nested-untrusted-first.exe untrusted.exe signer-chain.pem signer.key -h sha256 -nest

# Changed after signing.
cp sha256.exe tampered.exe
python3 "$here/pe_tool.py" flip tampered.exe
# A changed file whose signature was made to carry its new digest: first
# only the image digest, then the signer's messageDigest as well.
digests=$(osslsigncode verify -CAfile ca/root.crt -in tampered.exe 2>/dev/null || true)
signed=$(printf '%s\n' "$digests" | awk '/^Current message digest/ {print $5}')
actual=$(printf '%s\n' "$digests" | awk '/^Calculated message digest/ {print $5}')
[ -n "$signed" ] && [ -n "$actual" ] && [ "$signed" != "$actual" ]
cp tampered.exe forged-digest.exe
python3 "$here/pe_tool.py" forge forged-digest.exe "$signed" "$actual"
cp tampered.exe forged-attributes.exe
python3 "$here/pe_tool.py" forge forged-attributes.exe "$signed" "$actual" attributes
cat sha256.exe > appended.exe
printf 'appended after the certificate table' >> appended.exe

# A certificate table of two entries.
cp sha256.exe two-entries-trusted-first.exe
python3 "$here/pe_tool.py" append-entry two-entries-trusted-first.exe untrusted.exe
cp untrusted.exe two-entries-untrusted-first.exe
python3 "$here/pe_tool.py" append-entry two-entries-untrusted-first.exe sha256.exe

# Not a PE at all, and a signed file cut short inside its headers and
# inside its certificate table.
printf 'MZ but nothing after it\n' > not-pe.exe
head -c 300 sha256.exe > truncated-headers.exe
size=$(stat -c %s sha256.exe)
head -c $((size - 100)) sha256.exe > truncated-table.exe
