// Build step: embeds a front-end build folder as C++ source.
//   plovarix-asset-table --input DIR --output FILE.cpp --function ns::name [--quality N]
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/asset-table/builder.h"

// Each stage hands its result to the next, and the first failure prints to standard error and
// returns 1, so the output path is touched only by the final rename.
int main(int argc, char** argv) {
  CLI::App cli{"Embeds a front-end build folder as a perfect-hashed table of brotli streams"};
  std::string input;
  std::string output;
  std::string function = "app::context::generated::embedded_front_end";
  int quality = asset_table::kDefaultQuality;
  cli.add_option("--input", input, "front-end build folder")->required();
  cli.add_option("--output", output, "C++ source to write")->required();
  cli.add_option("--function", function, "qualified name of the function returning the table");
  cli.add_option("--quality", quality, "brotli quality")->check(CLI::Range(0, 11));
  // The macro itself returns from main on --help, a missing required option or a quality outside 0
  // to 11, so nothing below runs with unchecked options.
  CLI11_PARSE(cli, argc, argv);

  auto files = asset_table::read_front_end_folder(input);
  if (!files) {
    std::fprintf(stderr, "plovarix-asset-table: %s\n", files.error().c_str());
    return 1;
  }
  auto model = asset_table::build_model(std::move(*files), quality);
  if (!model) {
    std::fprintf(stderr, "plovarix-asset-table: %s\n", model.error().c_str());
    return 1;
  }
  const std::string source = asset_table::write_cpp_source(*model, function);

  // Written beside the target and renamed, so a failed run leaves no half file.
  const std::filesystem::path target(output);
  // Appending to the whole name turns table.cpp into table.cpp.tmp in the same folder, which keeps
  // the rename within one directory.
  const std::filesystem::path temporary = target.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << source;
    // Closing flushes the buffered text, so a write that fails only then, as on a full disk, still
    // shows in the check below.
    out.close();
    if (!out) {
      std::fprintf(stderr, "plovarix-asset-table: cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    std::fprintf(stderr, "plovarix-asset-table: cannot replace %s: %s\n", target.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}
