/*
 * Returns the two folder paths compiled in as text macros.
 */
#include "support/test_paths.h"

namespace test_support {

const char* source_dir() { return PLOVARIX_SOURCE_DIR_TEXT; }
const char* binary_dir() { return PLOVARIX_BINARY_DIR_TEXT; }

}  // namespace test_support
