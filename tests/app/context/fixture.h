/*
 * Offers the same fixture in two forms, the embedded tables and the raw files on disk, so tests
 * can compare one with the other.
 */
#pragma once
// The fixture front end (fixtures/front-end) as embedded by the build.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/context/embedded_front_end.h"

namespace app::context::test_fixture {
EmbeddedFrontEnd embedded_front_end();
}

namespace fixture {

inline std::filesystem::path folder() { return PLOVARIX_CONTEXT_FIXTURE_DIR; }

inline std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Drops the key's leading slash; joining an absolute path would discard the folder.
inline std::string file_bytes(const std::string& key) { return read_bytes(folder() / key.substr(1)); }

}  // namespace fixture
