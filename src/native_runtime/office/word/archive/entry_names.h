#pragma once
// Names of archive entries: how their bytes become text, which names an
// archive may hold at all, and the key under which two names count as one.
#include <string>
#include <string_view>

namespace native_runtime::office::word {

// The raw bytes as they are when they are UTF-8, else read as code page 437
// (the lower half as ASCII, as the system's own code page maps it).
std::string decode_entry_name(std::string_view raw);

// The name, after one trailing "/" is dropped: 1 to 1024 bytes, no "\", parts
// of 1 to 255 bytes that are not "." or "..", do not end in a blank or a dot
// and hold no control character or any of < > : " | ? *, and whose text
// before the first dot is no device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9).
bool is_acceptable_entry_name(std::string_view name);

// Every trailing "/" dropped, then full Unicode lower-casing: "Docs/A.docx"
// and "docs/a.DOCX", or "docs/" and "DOCS", share a key.
std::string entry_duplicate_key(std::string_view name);

}  // namespace native_runtime::office::word
