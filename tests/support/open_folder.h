#pragma once
// A folder held open for a test that writes through one, made when missing.
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "os/env.h"

namespace test_support {

inline std::shared_ptr<os::Folder> open_folder(os::Env& env, const std::filesystem::path& path) {
  auto folder = env.open_folder(path, {.create = true, .follow = os::Follow::Yes});
  if (!folder) throw std::runtime_error("cannot open " + path.string() + ": " + folder.error().text());
  return std::move(*folder);
}

}  // namespace test_support
