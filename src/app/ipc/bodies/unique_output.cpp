// Bodies of the Markdown bundle export and the unique-name file writers: export_markdown_bundle,
// write_unique_file_bytes, write_unique_file_pair. None is built yet: each answers "Command NAME is not built yet".
#include "app/ipc/bodies/desktop_services.h"

PLOVARIX_NOT_BUILT_YET("export_markdown_bundle", "write_unique_file_bytes", "write_unique_file_pair")

namespace app::ipc::bodies {

base::Result<MarkdownBundleResult> export_markdown_bundle(const std::string&, const std::string&, const Bytes&,
                                                          const std::vector<args::MarkdownBundleAsset>&) {
  return not_built("export_markdown_bundle");
}

base::Result<std::string> write_unique_file_bytes(const std::string&, const std::string&, const Bytes&) {
  return not_built("write_unique_file_bytes");
}

base::Result<UniqueFilePair> write_unique_file_pair(const std::string&, const std::string&, const Bytes&,
                                                    const std::string&, const Bytes&) {
  return not_built("write_unique_file_pair");
}

}  // namespace app::ipc::bodies
