// The one HTTP client of the program: plain GET transfers over HTTP or HTTPS,
// into a file with progress, or into memory. Every call uses its own libcurl
// easy handle, so calls on different worker threads never share state.
// curl_global_init must have run before the first call.
#pragma once

#include <string>

#include "win32/types.h"

// The caller's progress callback: its context value, the total size expected
// and the bytes received so far. Called only while the total is known.
using DownloadProgressFn = void (*)(void* context, double total, double received);

class HttpClient {
 public:
  // The process-wide client, created on first use (thread-safe) and never
  // destroyed.
  static HttpClient* Instance();

  // Fetches url into the file at path (replaced if it exists). 1 when the
  // whole body of a successful (2xx) answer is in the file; 0 otherwise,
  // also for an HTTP status of 400 or more or a redirect that could not be
  // followed. A failed download leaves what arrived.
  int DownloadToFile(const char* url, LPCWSTR path, DownloadProgressFn progress, void* context);

  // Fetches url into a new malloc'd buffer (not NUL-terminated) that the
  // caller frees. Null with *length 0 on any failure (the same answers as
  // DownloadToFile) or an empty body.
  char* FetchToMemory(const char* url, int* length);

  // The file of trusted CA certificates (PEM) for HTTPS; empty means the
  // system's store. Without a call, the environment variable
  // VEXILOR_CA_BUNDLE is read once when the client is first created. Tests
  // use this to trust a CA of their own.
  static void SetCaBundle(const std::string& path);
  static std::string CaBundle();

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

 private:
  HttpClient() = default;
};
