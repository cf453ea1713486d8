#pragma once
// The files of the password container's two jobs: the names they publish
// under, the hidden temporary file they write first, and publication under
// the first free of 10000 names without ever replacing a file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/image/outputs/output_folder.h"
#include "os/outputs.h"

namespace os {
class Env;
}

namespace native_runtime::image {

inline constexpr std::string_view kContainerExtension = ".pvaes";

// {"output_path","bytes"}: the published file and its size (0 when that
// cannot be read back).
struct ContainerFileResult {
  std::string output_path;
  std::uint64_t bytes = 0;
};

std::string container_result_to_json(const ContainerFileResult& result);

// The input's last component when it is valid UTF-8, else "encrypted"; the
// published name adds ".pvaes".
std::string encrypted_output_stem(std::string_view input_path);

// The container's name (or "decrypted" when not valid UTF-8) without a final
// ".pvaes" in any letter case, else with ".bin" added.
std::string decrypted_output_name(std::string_view container_path);

// .plovarix-{tool}-{pid}-{16 lower hex digits of random}.part;
// "pvaes:random-failed".
base::Result<std::string> random_container_temp_name(std::string_view tool);

// Publishes the finished staged file as {stem}{extension}, else
// {stem}_{n}{extension} for n = 1 … 9999, never replacing a name that exists
// or appears meanwhile. "pvaes:publish-failed" when none can be used; the
// staged file is then removed.
base::Result<ContainerFileResult> publish_container_output(os::Env& env, const OutputFolder& folder,
                                                           os::StagedFile& staged, std::string_view stem,
                                                           std::string_view extension);

}  // namespace native_runtime::image
