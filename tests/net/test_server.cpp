#include "net/test_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vx::test {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  Check(X509_add_ext(cert, ext, -1) == 1, "add extension");
  X509_EXTENSION_free(ext);
}

// A certificate for subject name cn, signed by issuer (self-signed when
// issuer is null). A CA gets the CA constraint; a server gets altNames.
Cert MakeCert(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool ca, const char* altNames) {
  static long serial = 1;
  Cert cert(X509_new());
  Check(cert != nullptr, "certificate");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");
  Check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (ca) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name, altNames);
  }
  Check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "sign");
  return cert;
}

void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  Check(f != nullptr, "open PEM file");
  bool ok = cert != nullptr ? PEM_write_X509(f, cert) == 1
                            : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  Check(std::fclose(f) == 0 && ok, "write PEM file");
}

struct PkiFolder {
  std::string path;
  ~PkiFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

TestPki MakePki(PkiFolder& folder) {
  std::string base = (std::filesystem::temp_directory_path() / "vx-pki-XXXXXX").string();
  Check(mkdtemp(base.data()) != nullptr, "temp folder");
  folder.path = base;
  TestPki pki;
  auto file = [&](const char* name) { return base + "/" + name; };

  Key caKey = NewKey();
  Cert ca = MakeCert("Vexilor Test CA", caKey.get(), nullptr, nullptr, true, nullptr);
  Key rogueKey = NewKey();
  Cert rogue = MakeCert("Untrusted Test CA", rogueKey.get(), nullptr, nullptr, true, nullptr);

  struct Leaf {
    std::string* cert;
    std::string* key;
    const char* name;
    const char* altNames;
    X509* issuer;
    EVP_PKEY* issuerKey;
  };
  const Leaf leaves[] = {
      {&pki.serverCert, &pki.serverKey, "server", "IP:127.0.0.1,IP:127.0.0.2", ca.get(), caKey.get()},
      {&pki.otherHostCert, &pki.otherHostKey, "other", "DNS:wrong.example", ca.get(), caKey.get()},
      {&pki.untrustedCert, &pki.untrustedKey, "untrusted", "IP:127.0.0.1,IP:127.0.0.2", rogue.get(),
       rogueKey.get()},
  };
  for (const Leaf& leaf : leaves) {
    Key key = NewKey();
    Cert cert = MakeCert(leaf.name, key.get(), leaf.issuer, leaf.issuerKey, false, leaf.altNames);
    *leaf.cert = file((std::string(leaf.name) + ".crt").c_str());
    *leaf.key = file((std::string(leaf.name) + ".key").c_str());
    WritePem(*leaf.cert, cert.get(), nullptr);
    WritePem(*leaf.key, nullptr, key.get());
  }
  pki.caFile = file("ca.crt");
  WritePem(pki.caFile, ca.get(), nullptr);
  return pki;
}

struct Route {
  std::string body;
  BodyMode mode;
};

}  // namespace

const TestPki& TestPki::Get() {
  static PkiFolder folder;
  static const TestPki pki = MakePki(folder);
  return pki;
}

struct TestServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::string scheme;
  std::string host;
  int port = 0;
  std::atomic<bool> listenEnded{false};

  mutable std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
  std::map<std::string, std::shared_ptr<const Route>> routes;
  std::map<std::string, size_t> requests;

  void Count(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    ++requests[path];
  }

  // Blocks a handler until the server stops, so that nothing outlives it.
  void WaitForStop() {
    std::unique_lock<std::mutex> lock(mutex);
    stopped.wait(lock, [this] { return stopping; });
  }

  void Handle(const httplib::Request& req, httplib::Response& res);
};

void TestServer::Impl::Handle(const httplib::Request& req, httplib::Response& res) {
  Count(req.path);
  if (req.path == "/missing") {
    res.status = 404;
    res.set_content(kNotFoundPage, "text/html");
  } else if (req.path == "/empty") {
    res.status = 200;
    res.set_content("", "application/octet-stream");
  } else if (req.path == "/redirect") {
    res.set_redirect(req.get_param_value("to"), 302);
  } else if (req.path == "/loop") {
    res.set_redirect("/loop", 302);
  } else if (req.path == "/nowhere") {
    res.status = 302;
    res.set_content(kMovedPage, "text/html");
  } else if (req.path == "/stall") {
    res.set_content_provider(kAnnouncedSize, "application/octet-stream",
                             [this](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) {
                                 std::string prefix(kStallPrefix, 's');
                                 return sink.write(prefix.data(), prefix.size());
                               }
                               WaitForStop();
                               return false;
                             });
  } else if (req.path == "/drop") {
    res.set_content_provider(kAnnouncedSize, "application/octet-stream",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset >= kDropAfter) return false;
                               std::string part(kDropAfter, 'd');
                               return sink.write(part.data(), part.size());
                             });
  } else {
    std::shared_ptr<const Route> route;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = routes.find(req.path);
      if (it != routes.end()) route = it->second;
    }
    if (!route) {
      res.status = 404;
      res.set_content(kNotFoundPage, "text/html");
      return;
    }
    if (route->mode == BodyMode::kLength) {
      res.set_content_provider(route->body.size(), "application/octet-stream",
                               [route](size_t offset, size_t length, httplib::DataSink& sink) {
                                 size_t n = std::min<size_t>(length, 1 << 20);
                                 return sink.write(route->body.data() + offset, n);
                               });
    } else {
      res.set_chunked_content_provider("application/octet-stream",
                                       [route](size_t offset, httplib::DataSink& sink) {
                                         if (offset >= route->body.size()) {
                                           sink.done();
                                           return true;
                                         }
                                         size_t n = std::min<size_t>(route->body.size() - offset, 16 * 1024);
                                         return sink.write(route->body.data() + offset, n);
                                       });
    }
  }
}

TestServer::TestServer(Tls tls, const std::string& host) : impl_(std::make_unique<Impl>()) {
  if (host.rfind("127.", 0) != 0) throw std::invalid_argument("test servers listen on loopback only");
  const TestPki* pki = tls == Tls::kNone ? nullptr : &TestPki::Get();
  switch (tls) {
    case Tls::kNone:
      impl_->server = std::make_unique<httplib::Server>();
      break;
    case Tls::kTrusted:
      impl_->server = std::make_unique<httplib::SSLServer>(pki->serverCert.c_str(), pki->serverKey.c_str());
      break;
    case Tls::kOtherHost:
      impl_->server = std::make_unique<httplib::SSLServer>(pki->otherHostCert.c_str(), pki->otherHostKey.c_str());
      break;
    case Tls::kUntrusted:
      impl_->server = std::make_unique<httplib::SSLServer>(pki->untrustedCert.c_str(), pki->untrustedKey.c_str());
      break;
  }
  if (!impl_->server->is_valid()) throw std::runtime_error("test server could not load its certificate");
  impl_->scheme = tls == Tls::kNone ? "http" : "https";
  impl_->host = host;
  impl_->server->set_keep_alive_timeout(1);
  impl_->server->Get(".*", [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->Handle(req, res);
  });
  // The socket listens once bound, so clients can connect at once; the
  // accept loop picks them up when it starts.
  impl_->port = impl_->server->bind_to_any_port(host.c_str());
  if (impl_->port <= 0) throw std::runtime_error("test server could not bind");
  impl_->thread = std::thread([impl = impl_.get()] {
    impl->server->listen_after_bind();
    impl->listenEnded = true;
  });
}

TestServer::~TestServer() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopped.notify_all();
  // stop() only acts on a running accept loop; one that has not started yet
  // would otherwise start after it and never end.
  while (!impl_->server->is_running() && !impl_->listenEnded) std::this_thread::yield();
  impl_->server->stop();
  impl_->thread.join();
}

int TestServer::Port() const { return impl_->port; }

std::string TestServer::Origin() const {
  return impl_->scheme + "://" + impl_->host + ":" + std::to_string(impl_->port);
}

std::string TestServer::Url(const std::string& path) const { return Origin() + path; }

void TestServer::ServeBytes(const std::string& path, std::string body, BodyMode mode) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->routes[path] = std::make_shared<const Route>(Route{std::move(body), mode});
}

size_t TestServer::Requests(const std::string& path) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->requests.find(path);
  return it == impl_->requests.end() ? 0 : it->second;
}

}  // namespace vx::test
