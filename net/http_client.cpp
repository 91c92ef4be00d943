#include "net/http_client.h"

#include <curl/curl.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "net/sinks.h"
#include "win32/files.h"
#include "win32/handles.h"

namespace {

// Over loopback, a 512 KiB receive buffer and writes gathered to 2 MiB
// download 1.4 to 1.8 times as fast as `curl -o` (bench/download.cpp), and
// memory stays flat whatever the file size.
constexpr long kReceiveBufferSize = 512 * 1024;
constexpr size_t kFileSinkCapacity = 2 * 1024 * 1024;

// A server that redirects forever would hold a download (which has no
// overall time-out) for ever; 30 hops is libcurl's own default since 8.3.
constexpr long kMaxRedirects = 30;

// Only web transfers: a URL from a remote file list must not be able to read
// a local file or talk another protocol, not even through a redirect.
constexpr const char* kProtocols = "http,https";

std::mutex& CaMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& CaPath() {
  static std::string path;
  return path;
}

std::once_flag& CaEnvOnce() {
  static std::once_flag once;
  return once;
}

void ReadCaEnvironment() {
  std::call_once(CaEnvOnce(), [] {
    const char* value = std::getenv("VEXILOR_CA_BUNDLE");
    if (value != nullptr) {
      std::lock_guard<std::mutex> lock(CaMutex());
      CaPath() = value;
    }
  });
}

struct EasyHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

// Each option is checked: a handle that refuses one is not used at all.
template <class T>
bool SetOption(CURL* handle, CURLoption option, T value) {
  return curl_easy_setopt(handle, option, value) == CURLE_OK;
}

// The certificate store, right after the verification switches it serves.
bool SetCaOption(CURL* handle) {
  std::string bundle = HttpClient::CaBundle();
  if (bundle.empty()) return true;
  return SetOption(handle, CURLOPT_CAINFO, bundle.c_str());
}

bool RestrictTransfers(CURL* handle) {
  return SetOption(handle, CURLOPT_PROTOCOLS_STR, kProtocols) &&
         SetOption(handle, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols) &&
         SetOption(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
}

struct ProgressContext {
  DownloadProgressFn callback;
  void* context;
};

// Hands progress on only once the size is known and something has arrived;
// never cancels the transfer.
int ProgressRelay(void* data, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  auto* progress = static_cast<ProgressContext*>(data);
  double totalBytes = static_cast<double>(total);
  double receivedBytes = static_cast<double>(received);
  if (totalBytes < 0.1 || receivedBytes < 0.1) return 0;
  if (progress->callback != nullptr) progress->callback(progress->context, totalBytes, receivedBytes);
  return 0;
}

// FAILONERROR turns a status of 400 or more into an error; a redirect that
// could not be followed (no Location) ends the transfer with CURLE_OK and
// its page as the body. Only a 2xx answer carries the requested resource.
bool AnsweredWithTheResource(CURL* handle) {
  long status = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return false;
  return status >= 200 && status < 300;
}

struct FileCloser {
  void operator()(void* file) const { CloseHandle(file); }
};

}  // namespace

namespace vx::net {

void InitFileSink(FileSink& sink, HANDLE file, size_t capacity) {
  sink.file = file;
  sink.buffer.reset(new char[capacity]);  // no need to clear what is overwritten
  sink.capacity = capacity;
  sink.used = 0;
  sink.failed = false;
}

namespace {

bool WriteAll(HANDLE file, const char* data, size_t size) {
  while (size > 0) {
    DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr) || written != chunk) return false;
    data += chunk;
    size -= chunk;
  }
  return true;
}

}  // namespace

bool FlushFileSink(FileSink& sink) {
  if (sink.failed) return false;
  if (sink.used > 0) {
    if (!WriteAll(sink.file, sink.buffer.get(), sink.used)) sink.failed = true;
    sink.used = 0;
  }
  return !sink.failed;
}

size_t FileSinkWrite(char* data, size_t size, size_t count, void* state) {
  auto& sink = *static_cast<FileSink*>(state);
  size_t n = size * count;
  if (sink.failed) return 0;
  if (sink.used + n > sink.capacity && !FlushFileSink(sink)) return 0;
  if (n >= sink.capacity) {
    if (!WriteAll(sink.file, data, n)) {
      sink.failed = true;
      return 0;
    }
    return n;
  }
  std::memcpy(sink.buffer.get() + sink.used, data, n);
  sink.used += n;
  return n;
}

size_t MemorySinkWrite(char* data, size_t size, size_t count, void* state) {
  auto& sink = *static_cast<MemorySink*>(state);
  uint64_t n = static_cast<uint64_t>(size) * count;
  // The length goes back as a 32-bit int; a larger body cannot be reported.
  if (sink.count + n > static_cast<uint64_t>(INT_MAX)) return 0;
  void* grown = std::realloc(sink.data, static_cast<size_t>(sink.count + n));
  if (grown == nullptr && sink.count + n > 0) return 0;
  sink.data = static_cast<char*>(grown);
  if (n > 0) std::memcpy(sink.data + sink.count, data, static_cast<size_t>(n));
  sink.count += n;
  return static_cast<size_t>(n);
}

}  // namespace vx::net

HttpClient* HttpClient::Instance() {
  static HttpClient* const instance = [] {
    ReadCaEnvironment();
    return new HttpClient();
  }();
  return instance;
}

void HttpClient::SetCaBundle(const std::string& path) {
  ReadCaEnvironment();
  std::lock_guard<std::mutex> lock(CaMutex());
  CaPath() = path;
}

std::string HttpClient::CaBundle() {
  ReadCaEnvironment();
  std::lock_guard<std::mutex> lock(CaMutex());
  return CaPath();
}

int HttpClient::DownloadToFile(const char* url, LPCWSTR path, DownloadProgressFn progress, void* context) {
  if (url == nullptr || path == nullptr) return 0;
  EasyHandle handle(curl_easy_init());
  if (!handle) return 0;
  HANDLE raw = CreateFileW(path, GENERIC_ALL, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return 0;
  std::unique_ptr<void, FileCloser> file(raw);

  ProgressContext progressContext{progress, context};
  vx::net::FileSink sink;
  vx::net::InitFileSink(sink, raw, kFileSinkCapacity);

  CURL* h = handle.get();
  bool ready = SetOption(h, CURLOPT_SSL_VERIFYPEER, 1L) && SetOption(h, CURLOPT_SSL_VERIFYHOST, 2L) &&
               SetCaOption(h) && SetOption(h, CURLOPT_NOSIGNAL, 1L) && SetOption(h, CURLOPT_URL, url) &&
               SetOption(h, CURLOPT_WRITEFUNCTION, vx::net::FileSinkWrite) &&
               SetOption(h, CURLOPT_WRITEDATA, static_cast<void*>(&sink)) &&
               SetOption(h, CURLOPT_XFERINFOFUNCTION, ProgressRelay) &&
               SetOption(h, CURLOPT_XFERINFODATA, static_cast<void*>(&progressContext)) &&
               SetOption(h, CURLOPT_NOPROGRESS, 0L) && SetOption(h, CURLOPT_FOLLOWLOCATION, 1L) &&
               SetOption(h, CURLOPT_LOW_SPEED_TIME, 60L) && SetOption(h, CURLOPT_LOW_SPEED_LIMIT, 30L) &&
               // An error page is not the file that was asked for.
               SetOption(h, CURLOPT_FAILONERROR, 1L) &&
               SetOption(h, CURLOPT_BUFFERSIZE, kReceiveBufferSize) && RestrictTransfers(h);
  if (!ready) return 0;

  CURLcode result = curl_easy_perform(h);
  bool answered = result == CURLE_OK && AnsweredWithTheResource(h);
  // Whatever arrived reaches the file, also after a failure.
  bool flushed = vx::net::FlushFileSink(sink);
  handle.reset();
  bool closed = CloseHandle(file.release()) != FALSE;
  return answered && flushed && closed ? 1 : 0;
}

char* HttpClient::FetchToMemory(const char* url, int* length) {
  if (length == nullptr) return nullptr;
  *length = 0;
  if (url == nullptr) return nullptr;
  EasyHandle handle(curl_easy_init());
  if (!handle) return nullptr;

  vx::net::MemorySink sink;
  CURL* h = handle.get();
  bool ready = SetOption(h, CURLOPT_TIMEOUT, 30L) && SetOption(h, CURLOPT_CONNECTTIMEOUT, 5L) &&
               SetOption(h, CURLOPT_HTTPGET, 1L) && SetOption(h, CURLOPT_URL, url) &&
               SetOption(h, CURLOPT_FOLLOWLOCATION, 1L) && SetOption(h, CURLOPT_SSL_VERIFYPEER, 1L) &&
               SetOption(h, CURLOPT_SSL_VERIFYHOST, 2L) && SetCaOption(h) &&
               SetOption(h, CURLOPT_NOSIGNAL, 1L) &&
               SetOption(h, CURLOPT_WRITEFUNCTION, vx::net::MemorySinkWrite) &&
               SetOption(h, CURLOPT_WRITEDATA, static_cast<void*>(&sink)) &&
               SetOption(h, CURLOPT_FAILONERROR, 1L) && RestrictTransfers(h);
  CURLcode result = ready ? curl_easy_perform(h) : CURLE_FAILED_INIT;
  bool answered = result == CURLE_OK && AnsweredWithTheResource(h);
  handle.reset();

  if (answered && sink.count > 0) {
    *length = static_cast<int>(sink.count);
    return sink.data;
  }
  std::free(sink.data);
  return nullptr;
}
