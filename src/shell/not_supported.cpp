/*
 * Builds the refusal text: "state" gives "`state` is not supported by this shell".
 */
#include "shell/not_supported.h"

namespace shell {

std::string not_supported_text(std::string_view operation) {
  return "`" + std::string(operation) + "` is not supported by this shell";
}

}  // namespace shell
