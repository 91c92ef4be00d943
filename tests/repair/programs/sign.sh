#!/usr/bin/env bash
# Signs test installers under a code-signing root made for the run:
#   sign.sh OUT NAME=PROGRAM.exe...
# OUT/bundle.pem is the root (the trust store the test hands to Vexilor);
# for each NAME, OUT/NAME.signed.exe is the signed program and
# OUT/NAME.tampered.exe a copy of it with one byte of its data (the text
# VX-TAMPER-HERE) changed after signing.
set -euo pipefail
out=$1
shift
rm -rf "$out"
mkdir -p "$out"

openssl req -x509 -new -newkey rsa:2048 -nodes -keyout "$out/root.key" -out "$out/root.crt" -days 3650 -sha256 \
  -subj "/O=Vexilor tests/CN=Vexilor Repair Test Root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -keyout "$out/signer.key" -out "$out/signer.csr" \
  -subj "/O=Vexilor tests/CN=Vexilor Repair Test Signer" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > "$out/signer.ext"
openssl x509 -req -in "$out/signer.csr" -CA "$out/root.crt" -CAkey "$out/root.key" -set_serial 7 -days 3650 \
  -sha256 -extfile "$out/signer.ext" -out "$out/signer.crt" 2>/dev/null
cp "$out/root.crt" "$out/bundle.pem"

for pair in "$@"; do
  name=${pair%%=*}
  program=${pair#*=}
  osslsigncode sign -certs "$out/signer.crt" -key "$out/signer.key" -h sha256 -n "Vexilor test runtime" \
    -in "$program" -out "$out/$name.signed.exe" >/dev/null
  python3 - "$out/$name.signed.exe" "$out/$name.tampered.exe" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = data.index(b'VX-TAMPER-HERE')
data[at + 1] ^= 0x01
open(sys.argv[2], 'wb').write(bytes(data))
PY
done
