// Authenticode verdicts on real signed files: the probe program signed by
// make_fixtures.sh under a test CA (each verdict checked against
// `osslsigncode verify` as a second opinion), and real EFI programs signed
// for Debian's Secure Boot when scripts/fetch_signed_pe.sh has fetched them.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>

#include "win32/authenticode.h"
#include "win32/errors.h"
#include "win32/files.h"
#include "win32/handles.h"
#include "win32/machine.h"
#include "win32/pe.h"
#include "win32/prefix_fixture.h"
#include "win32/wintrust.h"

using vx::test::PrefixFixture;

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string Fixture(const std::string& name) { return Env("VX_TRUST_FILES") + "/" + name; }

// VEXILOR_CODESIGN_BUNDLE for the lifetime of the object.
class BundleSetting {
 public:
  explicit BundleSetting(const std::string* path) {
    if (const char* old = std::getenv("VEXILOR_CODESIGN_BUNDLE")) old_ = old, had_ = true;
    if (path) {
      setenv("VEXILOR_CODESIGN_BUNDLE", path->c_str(), 1);
    } else {
      unsetenv("VEXILOR_CODESIGN_BUNDLE");
    }
  }
  ~BundleSetting() {
    if (had_) {
      setenv("VEXILOR_CODESIGN_BUNDLE", old_.c_str(), 1);
    } else {
      unsetenv("VEXILOR_CODESIGN_BUNDLE");
    }
  }

 private:
  std::string old_;
  bool had_ = false;
};

LONG Verify(const std::u16string& path, HANDLE file = nullptr) {
  WINTRUST_FILE_INFO info = {};
  info.cbStruct = sizeof info;
  info.pcwszFilePath = path.c_str();
  info.hFile = file;
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  return WinVerifyTrust(nullptr, &action, &data);
}

vx::win32::AuthenticodeResult Inspect(const std::string& host, std::string_view roots) {
  vx::win32::pe::FileSource file;
  EXPECT_TRUE(file.Open(vx::win32::ToWindowsPath(host).c_str())) << host;
  return vx::win32::VerifyAuthenticode(file, roots, std::time(nullptr));
}

std::string ReadHost(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// Exit status of `osslsigncode verify` trusting only the test root, for
// the signer and for the timestamp authority alike.
int SecondOpinion(const std::string& file) {
  std::string bundle = Fixture("bundle.pem");
  std::string command =
      "osslsigncode verify -CAfile '" + bundle + "' -TSA-CAfile '" + bundle + "' -in '" + file + "' > /dev/null 2>&1";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(WinVerifyTrust, VerdictsOnSignedProbesAgreeWithWindowsRules) {
  PrefixFixture prefix;
  std::string bundle = Fixture("bundle.pem");
  BundleSetting setting(&bundle);
  constexpr time_t kStampTime = 1591012800;  // 2020-06-01 12:00:00 UTC, as make_fixtures.sh stamps
  enum Opinion { Agrees, Differs };
  struct Case {
    const char* file;
    LONG status;
    int digestNid;  // 0: no signature read
    time_t stamp;   // 0: checked now
    Opinion osslsigncode;
  };
  const Case cases[] = {
      {"sha256.exe", ERROR_SUCCESS, NID_sha256, 0, Agrees},
      {"sha1.exe", ERROR_SUCCESS, NID_sha1, 0, Agrees},
      {"sha512.exe", ERROR_SUCCESS, NID_sha512, 0, Agrees},
      {"ecdsa.exe", ERROR_SUCCESS, NID_sha256, 0, Agrees},
      {"pe32.exe", ERROR_SUCCESS, NID_sha256, 0, Agrees},
      {"unsigned.exe", TRUST_E_NOSIGNATURE, 0, 0, Agrees},
      {"tampered.exe", TRUST_E_BAD_DIGEST, NID_sha256, 0, Agrees},
      // A changed file whose signature carries its new digest: the signer's
      // messageDigest, then the signature value, give it away.
      {"forged-digest.exe", TRUST_E_BAD_DIGEST, NID_sha256, 0, Agrees},
      {"forged-attributes.exe", TRUST_E_BAD_DIGEST, NID_sha256, 0, Agrees},
      // Bytes after the certificate table are part of the digest.
      {"appended.exe", TRUST_E_BAD_DIGEST, NID_sha256, 0, Agrees},
      {"untrusted.exe", CERT_E_UNTRUSTEDROOT, NID_sha256, 0, Agrees},
      {"partial.exe", CERT_E_CHAINING, NID_sha256, 0, Agrees},
      {"wrong-usage.exe", CERT_E_WRONG_USAGE, NID_sha256, 0, Agrees},
      {"expired.exe", CERT_E_EXPIRED, NID_sha256, 0, Agrees},
      {"expired-rfc3161.exe", ERROR_SUCCESS, NID_sha256, kStampTime, Agrees},
      {"expired-pkcs9.exe", ERROR_SUCCESS, NID_sha256, kStampTime, Agrees},
      // A stamp from an authority outside the store moves nothing.
      {"expired-stranger-stamp.exe", CERT_E_EXPIRED, NID_sha256, 0, Agrees},
      {"sha1-rfc3161.exe", ERROR_SUCCESS, NID_sha1, kStampTime, Agrees},
      // The primary signature decides; osslsigncode accepts a file when any
      // of its signatures verifies.
      {"nested-trusted-first.exe", ERROR_SUCCESS, NID_sha256, 0, Agrees},
      {"nested-untrusted-first.exe", CERT_E_UNTRUSTEDROOT, NID_sha256, 0, Differs},
      // The first entry of the certificate table decides; osslsigncode
      // refuses a table of more than one entry.
      {"two-entries-trusted-first.exe", ERROR_SUCCESS, NID_sha256, 0, Differs},
      {"two-entries-untrusted-first.exe", CERT_E_UNTRUSTEDROOT, NID_sha256, 0, Agrees},
      {"not-pe.exe", TRUST_E_SUBJECT_FORM_UNKNOWN, 0, 0, Agrees},
      {"truncated-headers.exe", TRUST_E_SUBJECT_FORM_UNKNOWN, 0, 0, Agrees},
      {"truncated-table.exe", TRUST_E_NOSIGNATURE, 0, 0, Agrees},
  };
  std::string roots = ReadHost(bundle);
  ASSERT_FALSE(roots.empty());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::string host = Fixture(c.file);
    SetLastError(0xBEEF);
    LONG status = Verify(vx::win32::ToWindowsPath(host));
    EXPECT_EQ(status, c.status) << "case " << i << " " << c.file;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(status)) << "case " << i;

    vx::win32::AuthenticodeResult result = Inspect(host, roots);
    EXPECT_EQ(result.status, c.status) << "case " << i;
    EXPECT_EQ(result.signaturePresent, c.digestNid != 0) << "case " << i;
    if (c.digestNid) {
      EXPECT_EQ(result.digestNid, c.digestNid) << "case " << i;
    }
    bool digestChecked = c.status != TRUST_E_BAD_DIGEST && c.digestNid != 0;
    EXPECT_EQ(result.digestMatches, digestChecked) << "case " << i;
    EXPECT_EQ(result.timestamped, c.stamp != 0) << "case " << i;
    if (c.stamp) {
      // The authority's clock starts at the stamp time and runs on.
      EXPECT_GE(result.signingTime, c.stamp) << "case " << i;
      EXPECT_LT(result.signingTime, c.stamp + 600) << "case " << i;
    }

    bool ours = status == ERROR_SUCCESS;
    bool theirs = SecondOpinion(host) == 0;
    EXPECT_EQ(ours == theirs, c.osslsigncode == Agrees) << "case " << i << " " << c.file;
  }
}

TEST(WinVerifyTrust, BuiltInStoreHoldsTheMicrosoftCodeSigningRoots) {
  static const std::set<std::string> kThumbprints = {
      "CDD4EEAE6000AC7F40C3802C171E30148030C072",
      "3B1EFD3A66EA28B16697394703A72CA340A05BD5",
      "8F43288AD272F3103B6FB1428485EA3014C0BCFE",
  };
  std::string_view pem = vx::win32::BuiltInCodeSigningRoots();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  ASSERT_NE(bio, nullptr);
  std::set<std::string> found;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(X509_digest(cert, EVP_sha1(), digest, &length), 1);
    char hex[2 * EVP_MAX_MD_SIZE + 1];
    for (unsigned int i = 0; i < length; ++i) std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
    found.insert(std::string(hex, 2 * length));
    X509_free(cert);
  }
  BIO_free(bio);
  EXPECT_EQ(found, kThumbprints);
}

TEST(WinVerifyTrust, StoreComesFromTheSettingOrTheProgram) {
  PrefixFixture prefix;
  std::u16string signedFile = vx::win32::ToWindowsPath(Fixture("sha256.exe"));
  std::string bundle = Fixture("bundle.pem");
  std::string missing = Fixture("no-such-bundle.pem");
  std::string emptyFile = prefix.HostPath("empty.pem");
  prefix.WriteFile("drive_c/empty.pem", "");
  struct Case {
    const std::string* setting;  // null: unset
    LONG status;
  };
  const Case cases[] = {
      {&bundle, ERROR_SUCCESS},
      // The test root is not among the program's roots, and the signature
      // carries no root: the chain stops short of any trusted root.
      {nullptr, CERT_E_CHAINING},
      // A setting that names no usable file trusts nothing.
      {&missing, CERT_E_CHAINING},
      {&emptyFile, CERT_E_CHAINING},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    BundleSetting setting(cases[i].setting);
    EXPECT_EQ(Verify(signedFile), cases[i].status) << "case " << i;
  }
}

TEST(WinVerifyTrust, CallShapesAnswerAsWindowsDoes) {
  PrefixFixture prefix;
  std::string bundle = Fixture("bundle.pem");
  BundleSetting setting(&bundle);
  std::u16string signedFile = vx::win32::ToWindowsPath(Fixture("sha256.exe"));

  GUID other = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  other.Data1 ^= 1;
  WINTRUST_FILE_INFO info = {sizeof(WINTRUST_FILE_INFO), signedFile.c_str(), nullptr, nullptr};
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  EXPECT_EQ(WinVerifyTrust(nullptr, &other, &data), TRUST_E_PROVIDER_UNKNOWN);
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  EXPECT_EQ(WinVerifyTrust(nullptr, &action, nullptr), static_cast<LONG>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WinVerifyTrust(nullptr, &action, &data), ERROR_SUCCESS);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  EXPECT_EQ(WinVerifyTrust(nullptr, &action, &data), ERROR_SUCCESS);

  // A file that cannot be opened reads as unsigned, and the last error
  // says why.
  struct Missing {
    std::u16string path;
    DWORD error;
  };
  const Missing missing[] = {
      {u"C:\\missing.exe", ERROR_FILE_NOT_FOUND},
      {u"C:\\missing\\setup.exe", ERROR_PATH_NOT_FOUND},
  };
  for (size_t i = 0; i < std::size(missing); ++i) {
    SetLastError(0xBEEF);
    EXPECT_EQ(Verify(missing[i].path), TRUST_E_NOSIGNATURE) << "case " << i;
    EXPECT_EQ(GetLastError(), missing[i].error) << "case " << i;
  }

  // An open handle is read instead of the path, and stays open.
  HANDLE file = CreateFileW(signedFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Verify(u"C:\\not-this-one.exe", file), ERROR_SUCCESS);
  EXPECT_EQ(Verify(u"C:\\not-this-one.exe", file), ERROR_SUCCESS);
  EXPECT_TRUE(CloseHandle(file));
}

// EFI programs from Debian's archive, signed by "Debian Secure Boot Signer"
// under a CA outside the store. Their digest verifies and the chain stops
// short; shim's table holds more than one entry and its first decides.
TEST(WinVerifyTrust, RealSignedEfiProgramsVerifyTheirDigest) {
  std::string dir = Env("VX_SIGNED_PE_DIR");
  struct Case {
    const char* file;
    const char* signerPart;
  };
  const Case cases[] = {
      {"grubx64.efi.signed", "Debian Secure Boot Signer"},
      {"shimx64.efi.signed", "Microsoft"},
  };
  PrefixFixture prefix;
  BundleSetting setting(nullptr);
  size_t seen = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string host = dir + "/" + cases[i].file;
    if (access(host.c_str(), R_OK) != 0) continue;
    ++seen;
    EXPECT_EQ(Verify(vx::win32::ToWindowsPath(host)), CERT_E_CHAINING) << "case " << i;
    vx::win32::AuthenticodeResult result = Inspect(host, vx::win32::BuiltInCodeSigningRoots());
    EXPECT_TRUE(result.digestMatches) << "case " << i;
    EXPECT_EQ(result.digestNid, NID_sha256) << "case " << i;
    EXPECT_NE(result.signer.find(cases[i].signerPart), std::string::npos) << "case " << i << ": " << result.signer;
  }
  if (seen == 0) GTEST_SKIP() << "no real signed files in " << dir << " (scripts/fetch_signed_pe.sh fetches them)";
}
