#pragma once
// The text-recognition package, fixed at build time: the manifest compiled
// into the program (names, sizes and SHA-256 digests of the three files the
// download server hosts), the licence text the install writes beside them,
// and the folders an installation uses below the product data folder.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace native_runtime::local_ocr::package {

inline constexpr std::string_view kOcrPackageVersion = "onnx-20261106-r1";
inline constexpr std::string_view kOcrEngineId = "pp-ocrv5-mobile";

// Below the product data folder; the model folder is named by the version.
inline constexpr std::string_view kOcrRootName = "local-ocr";
inline constexpr std::string_view kStagingPrefix = "staging-";
inline constexpr std::string_view kPreviousPrefix = "previous-";

inline constexpr std::string_view kManifestFile = "manifest.json";
inline constexpr std::string_view kReadyFile = "ready";
inline constexpr std::string_view kLicenceFile = "LICENSE-Apache-2.0.txt";

// The manifest as written, byte for byte, to "manifest.json" and "ready":
// 1011 bytes in a standard pretty printer's layout, 35 line feeds. The digests
// and the upstream identifiers (SHA-1 of the upstream models) are the ones
// tools/ocr-package prints for the files it makes.
inline constexpr std::string_view kOcrManifestText =
    "{\n"
    "  \"version\": \"pp-ocrv5-mobile-onnx-20261106-r1\",\n"
    "  \"license\": \"Apache-2.0\",\n"
    "  \"derived\": true,\n"
    "  \"changes\": \"Paddle to ONNX opset17; removed unused initializers; blank/space CTC dictionary mapping. No "
    "retraining.\",\n"
    "  \"upstream\": {\n"
    "    \"det\": \"e7c7d0a697b63543377c82c1cbcd05272889310d\",\n"
    "    \"rec\": \"157501a0d394c7a69c23a73691f5aa6b1570b03c\"\n"
    "  },\n"
    "  \"tools\": {\n"
    "    \"paddlepaddle\": \"3.1.1\",\n"
    "    \"paddle2onnx\": \"2.1.0\",\n"
    "    \"onnx\": \"1.17.0\",\n"
    "    \"onnxruntime\": \"1.22.1\"\n"
    "  },\n"
    "  \"files\": [\n"
    "    {\n"
    "      \"name\": \"det.onnx\",\n"
    "      \"bytes\": 4766440,\n"
    "      \"sha256\": \"3e733057890f3cd7b87f5643f3e0c9b71144673ddc04893748fa20c842b26c50\",\n"
    "      \"removedUnusedInitializers\": 0\n"
    "    },\n"
    "    {\n"
    "      \"name\": \"rec.onnx\",\n"
    "      \"bytes\": 16529870,\n"
    "      \"sha256\": \"e3c71b55697a57094c52b5634f7bba294e02b0f32ab97e0824d871804a9127a1\",\n"
    "      \"removedUnusedInitializers\": 0\n"
    "    },\n"
    "    {\n"
    "      \"name\": \"dictionary.json\",\n"
    "      \"bytes\": 110788,\n"
    "      \"sha256\": \"91e561ba0cb31ad2c30a2284a37a8682c89eef40258f506d92501c5ff12f4424\"\n"
    "    }\n"
    "  ]\n"
    "}\n";
static_assert(kOcrManifestText.size() == 1011);

// The Apache License 2.0, beginning with its title: 11,324 bytes, LF line ends.
extern const std::string_view kOcrLicenceText;

struct File {
  std::string name;
  std::uint64_t bytes = 0;
  std::string sha256;
};

struct Manifest {
  std::vector<File> files;
};

// The manifest's files, read from the compiled text once.
const Manifest& ocr_manifest();

// The sum of the files' sizes: every progress payload's total.
inline constexpr std::uint64_t kOcrDownloadTotalBytes = 21'407'098;
std::uint64_t ocr_download_total_bytes();

}  // namespace native_runtime::local_ocr::package
