// The Authenticode check over OpenSSL. The signature is the first entry of
// the certificate table, a PKCS #7 SignedData whose content is an
// SpcIndirectDataContent carrying the digest of the image; the signer signs
// authenticated attributes whose messageDigest covers that content. A
// timestamp (RFC 3161 token or PKCS #9 countersignature) over the signer's
// signature moves the chain check to the time it states.
#include "win32/authenticode.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "win32/wintrust.h"

namespace vx::win32 {

namespace {

using Bytes = std::span<const uint8_t>;

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using Pkcs7Ptr = Owned<PKCS7, PKCS7_free>;
using SignerInfoPtr = Owned<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>;
using StorePtr = Owned<X509_STORE, X509_STORE_free>;
using StoreCtxPtr = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using MdCtxPtr = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using BioPtr = Owned<BIO, BIO_free_all>;
using X509Ptr = Owned<X509, X509_free>;
using ObjectPtr = Owned<ASN1_OBJECT, ASN1_OBJECT_free>;
using TstInfoPtr = Owned<TS_TST_INFO, TS_TST_INFO_free>;
using EkuPtr = Owned<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>;

void FreeCertStack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
using CertStackPtr = Owned<STACK_OF(X509), FreeCertStack>;

constexpr const char* kSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kSpcPeImageData = "1.3.6.1.4.1.311.2.1.15";
constexpr const char* kSpcRfc3161Timestamp = "1.3.6.1.4.1.311.3.3.1";
constexpr const char* kLifetimeSigning = "1.3.6.1.4.1.311.10.3.13";

bool IsOid(const ASN1_OBJECT* object, const char* dotted) {
  char text[80];
  int length = OBJ_obj2txt(text, sizeof text, object, 1);
  return length > 0 && static_cast<size_t>(length) < sizeof text && std::strcmp(text, dotted) == 0;
}

// The digests an image or a signer may use. MD5 is refused: a collision
// makes a second file with the same signature.
const EVP_MD* DigestOf(const ASN1_OBJECT* algorithm) {
  static const int kAccepted[] = {NID_sha1, NID_sha256, NID_sha384, NID_sha512};
  int nid = OBJ_obj2nid(algorithm);
  for (int accepted : kAccepted) {
    if (nid == accepted) return EVP_get_digestbynid(nid);
  }
  return nullptr;
}

bool Hash(const EVP_MD* md, Bytes data, std::vector<uint8_t>& out) {
  out.resize(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1) return false;
  out.resize(length);
  return true;
}

bool Equal(Bytes a, const ASN1_OCTET_STRING* b) {
  return b && static_cast<size_t>(ASN1_STRING_length(b)) == a.size() &&
         std::memcmp(a.data(), ASN1_STRING_get0_data(b), a.size()) == 0;
}

Bytes BytesOf(const ASN1_STRING* s) { return {ASN1_STRING_get0_data(s), static_cast<size_t>(ASN1_STRING_length(s))}; }

// A DER walk over definite lengths, enough for SpcIndirectDataContent.
class Der {
 public:
  explicit Der(Bytes bytes) : rest_(bytes) {}
  bool Empty() const { return rest_.empty(); }

  // The next element: its tag, its contents and its whole encoding.
  bool Next(uint8_t& tag, Bytes& contents, Bytes* whole = nullptr) {
    if (rest_.size() < 2) return false;
    tag = rest_[0];
    if ((tag & 0x1F) == 0x1F) return false;  // multi-byte tags never occur here
    size_t at = 2;
    size_t length = rest_[1];
    if (length & 0x80) {
      size_t count = length & 0x7F;
      if (count == 0 || count > 4 || rest_.size() < 2 + count) return false;
      length = 0;
      for (size_t i = 0; i < count; ++i) length = length << 8 | rest_[2 + i];
      at += count;
    }
    if (length > rest_.size() - at) return false;
    contents = rest_.subspan(at, length);
    if (whole) *whole = rest_.subspan(0, at + length);
    rest_ = rest_.subspan(at + length);
    return true;
  }

  bool Expect(uint8_t wanted, Bytes& contents, Bytes* whole = nullptr) {
    uint8_t tag;
    return Next(tag, contents, whole) && tag == wanted;
  }

 private:
  Bytes rest_;
};

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kObjectId = 0x06;

ObjectPtr ObjectFrom(Bytes encoding) {
  const unsigned char* p = encoding.data();
  return ObjectPtr(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(encoding.size())));
}

// SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue,
// messageDigest DigestInfo }. The signer's messageDigest covers the contents
// of the outer SEQUENCE, without its tag and length.
struct IndirectData {
  Bytes signedBytes;
  ObjectPtr subjectType;
  const EVP_MD* md = nullptr;
  int mdNid = 0;
  Bytes digest;
};

bool ParseIndirectData(Bytes encoding, IndirectData& out) {
  Der outer(encoding);
  Bytes contents, attribute, digestInfo, typeOid, algorithm, algorithmOid;
  if (!outer.Expect(kSequence, contents) || !outer.Empty()) return false;
  out.signedBytes = contents;
  Der fields(contents);
  if (!fields.Expect(kSequence, attribute) || !fields.Expect(kSequence, digestInfo)) return false;
  Der attributeFields(attribute);
  if (!attributeFields.Expect(kObjectId, typeOid, &typeOid)) return false;
  out.subjectType = ObjectFrom(typeOid);
  Der info(digestInfo);
  if (!info.Expect(kSequence, algorithm) || !info.Expect(kOctetString, out.digest)) return false;
  Der algorithmFields(algorithm);
  if (!algorithmFields.Expect(kObjectId, algorithmOid, &algorithmOid)) return false;
  ObjectPtr oid = ObjectFrom(algorithmOid);
  if (!out.subjectType || !oid) return false;
  out.md = DigestOf(oid.get());
  out.mdNid = OBJ_obj2nid(oid.get());
  return true;
}

// The certificate that issued a signer info, among the certificates carried.
X509* SignerCertificate(PKCS7_SIGNER_INFO* signer, std::initializer_list<STACK_OF(X509) *> bags) {
  for (STACK_OF(X509) * bag : bags) {
    if (!bag) continue;
    X509* cert =
        X509_find_by_issuer_and_serial(bag, signer->issuer_and_serial->issuer, signer->issuer_and_serial->serial);
    if (cert) return cert;
  }
  return nullptr;
}

// A signer info that carries authenticated attributes: their messageDigest
// must be the digest of content and, when expectedType is given, their
// contentType that type; the signature covers the attributes' DER.
bool VerifySigner(PKCS7_SIGNER_INFO* signer, X509* cert, Bytes content, const char* expectedType) {
  STACK_OF(X509_ATTRIBUTE)* attributes = signer->auth_attr;
  if (!attributes || sk_X509_ATTRIBUTE_num(attributes) == 0) return false;
  const EVP_MD* md = DigestOf(signer->digest_alg->algorithm);
  if (!md) return false;
  if (expectedType) {
    ASN1_TYPE* type = PKCS7_get_signed_attribute(signer, NID_pkcs9_contentType);
    if (!type || type->type != V_ASN1_OBJECT || !IsOid(type->value.object, expectedType)) return false;
  }
  std::vector<uint8_t> digest;
  if (!Hash(md, content, digest) || !Equal(digest, PKCS7_digest_from_attributes(attributes))) return false;

  unsigned char* der = nullptr;
  int length = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(attributes), &der, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  if (length <= 0) return false;
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(der, [](unsigned char* p) { OPENSSL_free(p); });
  EVP_PKEY* key = X509_get0_pubkey(cert);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), signer->enc_digest->data, static_cast<size_t>(signer->enc_digest->length), der,
                          static_cast<size_t>(length)) == 1;
}

std::optional<time_t> TimeOf(const ASN1_TIME* time) {
  struct tm tm = {};
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return std::nullopt;
  return timegm(&tm);
}

bool HasEku(X509* cert, const char* dotted) {
  EkuPtr usages(static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr)));
  if (!usages) return false;
  for (int i = 0; i < sk_ASN1_OBJECT_num(usages.get()); ++i) {
    if (IsOid(sk_ASN1_OBJECT_value(usages.get(), i), dotted)) return true;
  }
  return false;
}

// How a failed chain reads to a caller of WinVerifyTrust.
struct ChainError {
  int openssl;
  LONG status;
};
constexpr ChainError kChainErrors[] = {
    {X509_V_ERR_CERT_HAS_EXPIRED, CERT_E_EXPIRED},
    {X509_V_ERR_CERT_NOT_YET_VALID, CERT_E_EXPIRED},
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, CERT_E_UNTRUSTEDROOT},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, CERT_E_UNTRUSTEDROOT},
    {X509_V_ERR_CERT_UNTRUSTED, CERT_E_UNTRUSTEDROOT},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, CERT_E_CHAINING},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, CERT_E_CHAINING},
    {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, CERT_E_CHAINING},
};

// Builds the chain of leaf to a root of the store, as at the given time, and
// requires every certificate in it that limits its extended key usage to
// allow xkuWanted (one of OpenSSL's XKU_ bits).
LONG VerifyChain(X509_STORE* store, X509* leaf, STACK_OF(X509) * untrusted, time_t at, uint32_t xkuWanted) {
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store, leaf, untrusted) != 1) return TRUST_E_SUBJECT_NOT_TRUSTED;
  X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), at);
  if (X509_verify_cert(ctx.get()) != 1) {
    int error = X509_STORE_CTX_get_error(ctx.get());
    for (const ChainError& entry : kChainErrors) {
      if (entry.openssl == error) return entry.status;
    }
    return TRUST_E_SUBJECT_NOT_TRUSTED;
  }
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    X509* cert = sk_X509_value(chain, i);
    if ((X509_get_extension_flags(cert) & EXFLAG_XKUSAGE) &&
        !(X509_get_extended_key_usage(cert) & (xkuWanted | XKU_ANYEKU))) {
      return CERT_E_WRONG_USAGE;
    }
  }
  return ERROR_SUCCESS;
}

StorePtr StoreFromPem(std::string_view pem) {
  StorePtr store(X509_STORE_new());
  if (!store) return store;
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  while (bio) {
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    X509_STORE_add_cert(store.get(), cert.get());
  }
  ERR_clear_error();  // the end of the PEM text reads as an error
  return store;
}

// What the signature's timestamps are checked against.
struct Context {
  X509_STORE* store;
  STACK_OF(X509) * certs;  // carried by the signature
  PKCS7_SIGNER_INFO* signer;
};

// An RFC 3161 token: a SignedData over a TSTInfo whose message imprint is
// the digest of the signer's signature value.
std::optional<time_t> Rfc3161Time(const Context& context, Bytes encoding) {
  const unsigned char* p = encoding.data();
  Pkcs7Ptr token(d2i_PKCS7(nullptr, &p, static_cast<long>(encoding.size())));
  if (!token || !PKCS7_type_is_signed(token.get()) || !token->d.sign->contents) return std::nullopt;
  PKCS7* content = token->d.sign->contents;
  if (OBJ_obj2nid(content->type) != NID_id_smime_ct_TSTInfo || !content->d.other ||
      content->d.other->type != V_ASN1_OCTET_STRING) {
    return std::nullopt;
  }
  Bytes tstBytes = BytesOf(content->d.other->value.octet_string);
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(token.get());
  if (sk_PKCS7_SIGNER_INFO_num(signers) != 1) return std::nullopt;
  PKCS7_SIGNER_INFO* tsaSigner = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  X509* tsa = SignerCertificate(tsaSigner, {token->d.sign->cert, context.certs});
  if (!tsa || !VerifySigner(tsaSigner, tsa, tstBytes, "1.2.840.113549.1.9.16.1.4")) return std::nullopt;

  const unsigned char* q = tstBytes.data();
  TstInfoPtr info(d2i_TS_TST_INFO(nullptr, &q, static_cast<long>(tstBytes.size())));
  if (!info) return std::nullopt;
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
  const EVP_MD* md = DigestOf(TS_MSG_IMPRINT_get_algo(imprint)->algorithm);
  std::vector<uint8_t> expected;
  if (!md || !Hash(md, BytesOf(context.signer->enc_digest), expected) ||
      !Equal(expected, TS_MSG_IMPRINT_get_msg(imprint))) {
    return std::nullopt;
  }
  std::optional<time_t> at = TimeOf(TS_TST_INFO_get_time(info.get()));
  if (!at) return std::nullopt;

  CertStackPtr untrusted(sk_X509_new_null());
  for (STACK_OF(X509) * bag : {token->d.sign->cert, context.certs}) {
    for (int i = 0; bag && untrusted && i < sk_X509_num(bag); ++i) {
      X509* cert = sk_X509_value(bag, i);
      if (X509_up_ref(cert) != 1) return std::nullopt;
      if (!sk_X509_push(untrusted.get(), cert)) {
        X509_free(cert);
        return std::nullopt;
      }
    }
  }
  if (!untrusted || VerifyChain(context.store, tsa, untrusted.get(), *at, XKU_TIMESTAMP) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return at;
}

// A PKCS #9 countersignature: a signer info whose messageDigest is the
// digest of the signer's signature value and whose signingTime is the time.
std::optional<time_t> CountersignatureTime(const Context& context, Bytes encoding) {
  const unsigned char* p = encoding.data();
  SignerInfoPtr counter(d2i_PKCS7_SIGNER_INFO(nullptr, &p, static_cast<long>(encoding.size())));
  if (!counter) return std::nullopt;
  X509* tsa = SignerCertificate(counter.get(), {context.certs});
  if (!tsa || !VerifySigner(counter.get(), tsa, BytesOf(context.signer->enc_digest), nullptr)) return std::nullopt;
  ASN1_TYPE* signingTime = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
  if (!signingTime || (signingTime->type != V_ASN1_UTCTIME && signingTime->type != V_ASN1_GENERALIZEDTIME)) {
    return std::nullopt;
  }
  std::optional<time_t> at = TimeOf(signingTime->value.asn1_string);
  if (!at || VerifyChain(context.store, tsa, context.certs, *at, XKU_TIMESTAMP) != ERROR_SUCCESS) return std::nullopt;
  return at;
}

// The time of the first valid timestamp among the unsigned attributes. An
// invalid one is passed over: the check then happens now, which is never
// more lenient.
std::optional<time_t> TimestampTime(const Context& context) {
  STACK_OF(X509_ATTRIBUTE)* attributes = context.signer->unauth_attr;
  for (int i = 0; attributes && i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
    ASN1_OBJECT* object = X509_ATTRIBUTE_get0_object(attribute);
    bool rfc3161 = IsOid(object, kSpcRfc3161Timestamp);
    bool countersignature = OBJ_obj2nid(object) == NID_pkcs9_countersignature;
    if (!rfc3161 && !countersignature) continue;
    for (int v = 0; v < X509_ATTRIBUTE_count(attribute); ++v) {
      ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, v);
      if (!value || value->type != V_ASN1_SEQUENCE) continue;
      Bytes encoding = BytesOf(value->value.sequence);
      std::optional<time_t> at = rfc3161 ? Rfc3161Time(context, encoding) : CountersignatureTime(context, encoding);
      if (at) return at;
    }
  }
  return std::nullopt;
}

// The Authenticode digest of the image: its bytes but the holes, read in
// blocks large enough to keep the reads cheap and small enough to stay in
// the cache while they are hashed.
bool ImageDigest(pe::ByteSource& source, const pe::Image& image, const pe::CertificateTable& table, const EVP_MD* md,
                 std::vector<uint8_t>& out) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return false;
  std::vector<uint8_t> block(1 << 20);
  for (const pe::Range& range : pe::DigestRanges(image, &table)) {
    for (uint64_t done = 0; done < range.size;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), range.size - done));
      if (!source.Read(range.offset + done, block.data(), n) || EVP_DigestUpdate(ctx.get(), block.data(), n) != 1) {
        return false;
      }
      done += n;
    }
  }
  out.resize(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1) return false;
  out.resize(length);
  return true;
}

}  // namespace

AuthenticodeResult VerifyAuthenticode(pe::ByteSource& source, std::string_view trustedRootsPem, time_t now) {
  AuthenticodeResult result;
  auto finish = [&result](LONG status) {
    result.status = status;
    ERR_clear_error();
    return result;
  };

  pe::Image image;
  if (!pe::ReadImage(source, image)) return finish(TRUST_E_SUBJECT_FORM_UNKNOWN);
  pe::CertificateTable table;
  std::vector<uint8_t> payload;
  if (!pe::FindCertificateTable(image, table) || !pe::ReadFirstCertificate(source, table, payload)) {
    return finish(TRUST_E_NOSIGNATURE);
  }

  const unsigned char* p = payload.data();
  Pkcs7Ptr signature(d2i_PKCS7(nullptr, &p, static_cast<long>(payload.size())));
  if (!signature || !PKCS7_type_is_signed(signature.get()) || !signature->d.sign->contents) {
    return finish(TRUST_E_NOSIGNATURE);
  }
  PKCS7* content = signature->d.sign->contents;
  if (!IsOid(content->type, kSpcIndirectData) || !content->d.other || content->d.other->type != V_ASN1_SEQUENCE) {
    return finish(TRUST_E_NOSIGNATURE);
  }
  IndirectData indirect;
  if (!ParseIndirectData(BytesOf(content->d.other->value.sequence), indirect)) return finish(TRUST_E_NOSIGNATURE);
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(signature.get());
  if (sk_PKCS7_SIGNER_INFO_num(signers) != 1) return finish(TRUST_E_NOSIGNATURE);
  result.signaturePresent = true;
  if (!IsOid(indirect.subjectType.get(), kSpcPeImageData)) return finish(TRUST_E_SUBJECT_FORM_UNKNOWN);
  result.digestNid = indirect.mdNid;

  PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  STACK_OF(X509)* certs = signature->d.sign->cert;
  X509* signerCert = SignerCertificate(signer, {certs});
  if (!signerCert) return finish(TRUST_E_NO_SIGNER_CERT);
  char subject[512];
  if (X509_NAME_oneline(X509_get_subject_name(signerCert), subject, sizeof subject)) result.signer = subject;

  // The cheap checks come before the image is read through.
  if (!indirect.md || !VerifySigner(signer, signerCert, indirect.signedBytes, kSpcIndirectData)) {
    return finish(TRUST_E_BAD_DIGEST);
  }
  std::vector<uint8_t> digest;
  if (!ImageDigest(source, image, table, indirect.md, digest)) return finish(TRUST_E_NOSIGNATURE);
  result.digestMatches =
      digest.size() == indirect.digest.size() && std::equal(digest.begin(), digest.end(), indirect.digest.begin());
  if (!result.digestMatches) return finish(TRUST_E_BAD_DIGEST);

  StorePtr store = StoreFromPem(trustedRootsPem);
  if (!store) return finish(TRUST_E_SUBJECT_NOT_TRUSTED);
  time_t at = now;
  // A certificate marked for lifetime signing is good only while it is
  // valid, whatever the timestamp says.
  if (!HasEku(signerCert, kLifetimeSigning)) {
    if (std::optional<time_t> stamped = TimestampTime({store.get(), certs, signer})) {
      result.timestamped = true;
      result.signingTime = *stamped;
      at = *stamped;
    }
  }
  return finish(VerifyChain(store.get(), signerCert, certs, at, XKU_CODE_SIGN));
}

}  // namespace vx::win32
