#!/usr/bin/env bash
# Makes DIR/big.exe, a 64-bit PE program carrying MB megabytes of random
# data in a section of its own, signed with osslsigncode (SHA-256) by a
# code-signing certificate under DIR/root.pem:
#   make_signed_pe.sh DIR MB
set -euo pipefail
dir=$1
mb=$2
cd "$dir"

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out root.key 2>/dev/null
printf '[req]\ndistinguished_name = dn\nx509_extensions = ca\n[dn]\n[ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign\nsubjectKeyIdentifier = hash\n' > root.cnf
openssl req -x509 -new -config root.cnf -key root.key -subj "/CN=Vexilor Bench Root" -days 30 -out root.pem
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out signer.key 2>/dev/null
openssl req -new -key signer.key -subj "/CN=Vexilor Bench Signer" -out signer.csr
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > signer.ext
openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -set_serial 2 -days 30 -extfile signer.ext \
  -out signer.pem 2>/dev/null

head -c "$((mb * 1024 * 1024))" /dev/urandom > blob.bin
printf 'int main(void) { return 0; }\n' > main.c
printf '.section .blob,"dr"\n.incbin "blob.bin"\n' > blob.s
x86_64-w64-mingw32-gcc -O2 -s -o unsigned.exe main.c blob.s
rm blob.bin
osslsigncode sign -certs signer.pem -key signer.key -h sha256 -in unsigned.exe -out big.exe > /dev/null
rm unsigned.exe
