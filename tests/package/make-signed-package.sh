#!/usr/bin/env bash
# Makes the release package from two built build directories, signed with a throwaway
# code-signing certificate made here (self-signed, valid for two days): the package tests then
# check and install what a signed release holds. The certificate's PEM file stays in
# SIGNING_DIR/cert.pem for the checks that verify the signatures against it.
# Usage: make-signed-package.sh DIST_DIR X64_BUILD_DIR X86_BUILD_DIR PACKAGE_SH SIGNING_DIR
set -euo pipefail
dist=$1 x64_build=$2 x86_build=$3 package_sh=$4 signing=$5
rm -rf "$dist" "$signing"
mkdir -p "$signing"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=QL Silence Filter test signing" \
    -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=critical,digitalSignature" \
    -keyout "$signing/key.pem" -out "$signing/cert.pem" 2>"$signing/openssl.log" ||
    { cat "$signing/openssl.log"; exit 1; }
QL_DIST_DIR=$dist QL_PACKAGE_X64_BUILD=$x64_build QL_PACKAGE_X86_BUILD=$x86_build \
    QL_SIGN_CERT=$signing/cert.pem QL_SIGN_KEY=$signing/key.pem bash "$package_sh"
