#include "native_runtime/local_ocr/engine/line_reader.h"

#include <sched.h>

#include <algorithm>

namespace native_runtime::local_ocr::engine {

namespace {

// Past 8 lines at a time a page reads no faster, and every reader holds the
// buffers of a run of its own (some 70 MB for a long line).
constexpr std::size_t kMaxReaders = 8;

// The cores of the process's affinity mask, at least 1.
std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

}  // namespace

std::size_t line_readers() {
  // A run also keeps the session's second intra-op thread busy: one reader
  // fewer than cores, so no thread waits on one the cores cannot run.
  return std::clamp<std::size_t>(usable_cores() - 1, 1, kMaxReaders);
}

LineReader::LineReader(const OcrEngine& engine, const image_codec::DecodedImage& image, const OcrDeadline& deadline,
                       const ModelInputHook& seen, std::size_t threads)
    : engine_(engine),
      image_(image),
      deadline_(deadline),
      seen_(seen),
      max_threads_(threads == 0 ? line_readers() : threads) {}

LineReader::~LineReader() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void LineReader::read(std::size_t index, const OcrBox& box) {
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(index, box);
    ++given_;
    if (readings_.size() <= index) readings_.resize(index + 1);
    // One more reader while the boxes waiting outnumber the idle readers,
    // up to the limit.
    if (queue_.size() > idle_ && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { work(); });
      return;
    }
  }
  wake_.notify_one();
}

std::vector<std::optional<base::Result<RecognisedCrop>>> LineReader::finish() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return finished_ == given_; });
  if (thrown_) std::rethrow_exception(thrown_);
  return std::move(readings_);
}

void LineReader::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    const auto [index, box] = queue_.front();
    queue_.pop_front();
    if (index < first_failure_ && !thrown_) {
      lock.unlock();
      try {
        read_box(index, box);
      } catch (...) {
        lock.lock();
        if (!thrown_) thrown_ = std::current_exception();
        lock.unlock();
      }
      lock.lock();
    }
    if (++finished_ == given_) done_.notify_all();
  }
}

void LineReader::read_box(std::size_t index, const OcrBox& box) {
  base::Result<RecognisedCrop> reading = [&]() -> base::Result<RecognisedCrop> {
    if (auto in_time = deadline_.check(); !in_time) return base::fail(in_time.error());
    auto crop = crop_text_box(image_, box.points);
    if (!crop) return base::fail(crop.error());
    return recognise_crop(engine_, *crop, index, seen_);
  }();
  std::lock_guard lock(mutex_);
  if (!reading) first_failure_ = std::min(first_failure_, index);
  readings_[index] = std::move(reading);
}

}  // namespace native_runtime::local_ocr::engine
