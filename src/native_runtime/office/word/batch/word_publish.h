#pragma once
// One reported document finished: a failure recorded, or the driver's PDF
// stamped and encrypted when the batch asks for it, checked, and published
// as the only file of a new Word-PDF folder in the output folder, written
// under a hidden name and renamed when complete. Either way the document's
// "done" event follows.
#include <cstdint>
#include <string>
#include <string_view>

#include "native_runtime/office/word/batch/word_driver.h"
#include "native_runtime/office/word/batch/word_job.h"

namespace os {
class Env;
}

namespace native_runtime::office::word {

inline constexpr std::uint64_t kMaxPublishedPdfBytes = 157286400;
inline constexpr std::uint64_t kMinPublishedPdfBytes = 128;
inline constexpr std::size_t kEofWindow = 1024;
inline constexpr std::size_t kMaxOutputStemCharacters = 100;
inline constexpr std::string_view kPartName = ".result.part";

// Ignored (no event) for an index that was never staged.
void publish_word_output(os::Env& env, WordJobContext& context, std::uint64_t index, WordDriverReport report);

// "<stem>.pdf": the stem before the last dot (a leading dot is part of it),
// at most 100 characters, control characters and "*/:<>?\| as "_";
// "document.pdf" for nothing usable.
std::string word_output_file_name(std::string_view source_name);

// Whether "%%EOF" ends within the last 1024 positions of `bytes`.
bool find_pdf_eof_marker(std::string_view bytes);

}  // namespace native_runtime::office::word
