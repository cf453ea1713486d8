// Bodies of the Markdown bundle export and the unique-name file writers: export_markdown_bundle,
// write_unique_file_bytes, write_unique_file_pair.
#include "app/ipc/bodies/desktop_services.h"

namespace app::ipc::bodies {

namespace fc = ::native_runtime::core::file_commands;

// The Markdown text travels as raw bytes and is passed on by reference, so this layer neither
// decodes nor copies it. Errors come back unchanged.
base::Result<MarkdownBundleResult> export_markdown_bundle(os::Env& env, const std::string& output_root,
                                                          const std::string& base_name, const Bytes& markdown_bytes,
                                                          const std::vector<args::MarkdownBundleAsset>& assets) {
  return fc::export_markdown_bundle(env, output_root, base_name, markdown_bytes, assets);
}

// The answer is the string the writer reports, not file_name echoed back.
base::Result<std::string> write_unique_file_bytes(os::Env& env, const std::string& directory,
                                                  const std::string& file_name, const Bytes& bytes) {
  return fc::write_unique_file_bytes(env, directory, file_name, bytes);
}

// Both names share one type and so do both byte buffers, so the compiler would not notice a swap:
// keep each name next to its own bytes.
base::Result<UniqueFilePair> write_unique_file_pair(os::Env& env, const std::string& directory,
                                                    const std::string& first_file_name, const Bytes& first_bytes,
                                                    const std::string& second_file_name, const Bytes& second_bytes) {
  return fc::write_unique_file_pair(env, directory, first_file_name, first_bytes, second_file_name, second_bytes);
}

}  // namespace app::ipc::bodies
