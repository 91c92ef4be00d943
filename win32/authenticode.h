// The Authenticode check behind WinVerifyTrust, over any source of image
// bytes and any store of trusted code-signing roots, so that tests, the fuzz
// target and the benchmark reach it without a file or the built-in store.
//
// Where the verdicts part from Windows': revocation is never checked and a
// missing issuer is never fetched, so a chain that stops short of a root
// gives CERT_E_CHAINING; only the program's store is trusted (no machine or
// user store), and a root's purposes come from its own extensions; a
// timestamp that does not verify is passed over (the chain is then checked
// now) rather than failing the file; MD5 digests are refused; catalog
// signatures are not looked up.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "win32/pe.h"
#include "win32/types.h"

namespace vx::win32 {

// What the check found; status is what WinVerifyTrust answers.
struct AuthenticodeResult {
  LONG status = 0;
  bool signaturePresent = false;  // the first certificate entry held a PKCS #7 signature
  bool digestMatches = false;     // the image's digest equals the signed one
  int digestNid = 0;              // OpenSSL's id of the image digest's algorithm
  bool timestamped = false;       // a valid timestamp set the time of the chain check
  time_t signingTime = 0;         // that timestamp's time
  std::string signer;             // the signer certificate's subject, one line
};

// Checks the Authenticode signature of the image: the digest of the image,
// the signer's signature, and the signer's chain up to one of the roots in
// trustedRootsPem (PEM certificates), for code signing, at the time of a
// valid timestamp or else at now.
AuthenticodeResult VerifyAuthenticode(pe::ByteSource& image, std::string_view trustedRootsPem, time_t now);

// The code-signing roots that ship with the program (PEM).
std::string_view BuiltInCodeSigningRoots();

// The store WinVerifyTrust trusts: the PEM file named by the environment
// setting VEXILOR_CODESIGN_BUNDLE when it is set (read at each check, and an
// unreadable file trusts nothing), else the built-in roots.
std::string CodeSigningRoots();

}  // namespace vx::win32
