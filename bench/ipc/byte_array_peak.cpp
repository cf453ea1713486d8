// The most memory a byte-array argument takes on its way to a command body
// (write_file_bytes, which writes the bytes to a file), beside the body text
// that carries it: through the shell's road (the request body indexed as it
// arrives, then invoked on the headless shell) and through the probe's road
// (the same body inside a JSON line), each from the body as it holds it. The
// peer is parsing that body into a JSON value, what a general reader would
// hold. Heap bytes are counted by a replaced operator new (exact, where the
// resident size of a threaded process is not).
//
//   bench_byte_array_peak [--elements N] [--smoke]
//
// --smoke reads a smaller array and fails when a road holds more than twice
// the array's bytes beside the body.
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <ostream>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "byte_array_call.h"
#include "os/system_env.h"
#include "payload/json.h"
#include "payload/json_body.h"
#include "payload/read.h"
#include "probe.h"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void note_allocated(void* p) {
  const std::size_t live = g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

void* counted(void* p) {
  if (!p) throw std::bad_alloc();
  note_allocated(p);
  return p;
}

void release(void* p) noexcept {
  if (!p) return;
  g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted(std::malloc(n ? n : 1)); }
void* operator new[](std::size_t n) { return counted(std::malloc(n ? n : 1)); }
void* operator new(std::size_t n, std::align_val_t a) {
  return counted(std::aligned_alloc(static_cast<std::size_t>(a), (n + static_cast<std::size_t>(a) - 1) &
                                                                     ~(static_cast<std::size_t>(a) - 1)));
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(n ? n : 1);
  if (p) note_allocated(p);
  return p;
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace {

namespace fs = std::filesystem;

// Starts a measurement: the peak is what is live now.
std::size_t start_measuring() {
  const std::size_t live = g_live.load();
  g_peak.store(live);
  return live;
}

// The answer lines of the probe, kept to check the call did its work.
class LastLine : public std::streambuf {
 public:
  std::string last;

 protected:
  int overflow(int c) override {
    if (c == '\n') {
      last.swap(current_);
      current_.clear();
    } else {
      current_ += static_cast<char>(c);
    }
    return c;
  }

 private:
  std::string current_;
};


double ratio(std::size_t part, std::size_t whole) { return static_cast<double>(part) / static_cast<double>(whole); }

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  std::size_t elements = 25'000'000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--smoke") {
      smoke = true;
      elements = 2'000'000;
    } else if (arg == "--elements" && i + 1 < argc) {
      elements = std::stoull(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--elements N] [--smoke]\n", argv[0]);
      return 2;
    }
  }

  auto home = ipc_bench::make_bench_home("byte-array-peak");
  if (!home) return 2;
  const fs::path root = home->root;
  os::SystemEnv& env = *home->env;
  const fs::path target = root / "Documents" / "bytes.bin";

  const std::string body = ipc_bench::write_bytes_body(target, elements, 7);
  std::vector<std::uint8_t> line;
  {
    const std::string text = R"({"window":"main","command":"write_file_bytes","args":)" + body + "}";
    line.assign(text.begin(), text.end());
  }

  LastLine answers;
  std::ostream answer_out(&answers);
  ipc_probe::Probe probe(answer_out, ipc_probe::ProbeOptions{nullptr, &env, {}});
  // The most heap bytes live at once during `road` beside what was live before.
  const auto measure = [&](auto&& road) {
    fs::remove(target);
    const std::size_t before = start_measuring();
    road();
    return g_peak.load() - before;
  };

  bool written = true;
  const std::size_t shell = measure([&] {
    std::vector<std::uint8_t> received(body.begin(), body.end());
    auto indexed = payload::JsonBody::index(std::move(received));
    if (!indexed) {
      written = false;
      return;
    }
    auto answer = probe.app().invoke("main", "write_file_bytes", std::move(*indexed), {});
    written = written && std::holds_alternative<shell::JsonAnswer>(answer);
  });
  written = written && fs::file_size(target) == elements;
  // The received body was made inside the measurement: count it out.
  const std::size_t shell_beside = shell - std::min(shell, body.size());

  // The probe's road from a line it holds, as the shell's starts from a body
  // it holds: the line is indexed, its arguments read, the bytes written.
  const std::size_t probe_road = measure([&] { probe.handle_line(std::move(line)); });
  written = written && answers.last == R"({"ok":null})" && fs::file_size(target) == elements;

  const std::size_t peer = measure([&] {
    auto parsed = payload::parse_json(body);
    written = written && parsed.has_value();
  });
  fs::remove_all(root);

  if (!written) {
    std::fprintf(stderr, "a road did not write the %zu bytes\n", elements);
    return 1;
  }
  const double mib = 1024.0 * 1024.0;
  std::printf("byte array of %zu elements, body %.1f MiB\n", elements, body.size() / mib);
  const auto report = [&](const char* road, std::size_t peak) {
    std::printf("%-30s %8.1f MiB of heap, %.2fx the array's bytes, %.3gx the peer's\n", road, peak / mib,
                ratio(peak, elements), ratio(peak, peer));
  };
  report("shell road, beside the body:", shell_beside);
  report("probe road, beside the line:", probe_road);
  report("peer (a parsed JSON value):", peer);

  if (smoke) {
    const std::size_t limit = 2 * elements;
    if (shell_beside > limit || probe_road > limit) {
      std::fprintf(stderr, "a road held more than twice the array's bytes beside the body\n");
      return 1;
    }
  }
  return 0;
}
