#pragma once
// The detected boxes read on several threads at once. Each box is still one
// run of the recogniser on its own [1, 3, 48, W] tensor, through the one
// recognition session, so a box reads the same whichever thread reads it and
// whatever runs beside it; the readings are kept in the boxes' order. Boxes
// are handed over as detection settles them, so the lines of one tile are
// read while the next tile is detected.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/result.h"
#include "image_codec/image.h"
#include "native_runtime/local_ocr/engine/engine.h"
#include "native_runtime/local_ocr/engine/ocr_box.h"
#include "native_runtime/local_ocr/engine/recognition.h"

namespace native_runtime::local_ocr::engine {

// How many lines are read at once: one fewer than the cores the process may
// run on, at least 1 and at most 8.
std::size_t line_readers();

class LineReader {
 public:
  // At most `threads` readers, started as boxes come; 0 is line_readers().
  LineReader(const OcrEngine& engine, const image_codec::DecodedImage& image, const OcrDeadline& deadline,
             const ModelInputHook& seen, std::size_t threads);
  // Stops the readers: a box being read is finished, the rest are left.
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The box at `index` of the detector's order. Each index is given once.
  void read(std::size_t index, const OcrBox& box);

  // Waits for the boxes given; their readings by index. A box is read
  // unless a box before it failed (the deadline, its crop or its run), so
  // walked in order the readings end at the first failure, as one box after
  // another would. What a reader threw is thrown here.
  std::vector<std::optional<base::Result<RecognisedCrop>>> finish();

 private:
  void work();
  void read_box(std::size_t index, const OcrBox& box);

  const OcrEngine& engine_;
  const image_codec::DecodedImage& image_;
  const OcrDeadline& deadline_;
  const ModelInputHook& seen_;
  const std::size_t max_threads_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::pair<std::size_t, OcrBox>> queue_;
  std::vector<std::optional<base::Result<RecognisedCrop>>> readings_;
  std::size_t given_ = 0;
  std::size_t finished_ = 0;
  std::size_t idle_ = 0;
  // The first box (in box order) that failed; boxes after it are not read.
  std::size_t first_failure_ = static_cast<std::size_t>(-1);
  bool stopping_ = false;
  std::exception_ptr thrown_;
  std::vector<std::thread> threads_;
};

}  // namespace native_runtime::local_ocr::engine
