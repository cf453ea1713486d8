#pragma once
// The HTTP client of one translation server: one libcurl handle kept for
// the server's life (so its connection is reused), with no proxy, no
// redirects, a 500 ms connect time-out and a 30 s time-out for a whole
// request. It never logs, and no debug callback ever sees the token.
#include <memory>

namespace native_runtime::local_translation::process {

class LoopbackClient {
 public:
  // None when libcurl cannot make a handle.
  static std::unique_ptr<LoopbackClient> create();
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  void* easy() const { return easy_; }
  void* multi() const { return multi_; }

 private:
  LoopbackClient(void* easy, void* multi) : easy_(easy), multi_(multi) {}
  void* easy_;
  void* multi_;
};

}  // namespace native_runtime::local_translation::process
