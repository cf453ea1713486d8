#pragma once
// Test inputs: a small PDF of incompressible pixels, for roads whose output
// must not fit a small disk.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "os/process.h"
#include "support/file_text.h"

namespace test_support {

// A one-page PDF whose page shows a picture of random pixels stored raw
// (about 70 KB), rewritten by qpdf so that its cross-reference is exact.
std::string write_noise_pdf(const std::filesystem::path& path) {
  std::string pixels(150 * 150 * 3, '\0');
  std::uint32_t seed = 12345;
  for (auto& c : pixels) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  const std::string content = "q 400 0 0 400 100 150 cm /Im1 Do Q";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /XObject /Subtype /Image /Width 150 /Height 150 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
          std::to_string(pixels.size()) + " >>\nstream\n" + pixels + "\nendstream",
  };
  std::string pdf = "%PDF-1.4\n";
  for (std::size_t i = 0; i < objects.size(); ++i) pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  pdf += "trailer\n<< /Size 6 /Root 1 0 R >>\n%%EOF\n";
  const std::filesystem::path raw = path.string() + ".raw";
  test_support::write_text(raw, pdf);
  // qpdf rebuilds the missing cross-reference and says so (exit code 3).
  os::SpawnOptions options;
  options.program = "qpdf";
  options.args = {raw.string(), path.string()};
  auto ran = os::run_with_deadline(options, std::chrono::seconds(60));
  std::filesystem::remove(raw);
  if (!ran || !std::filesystem::exists(path)) return "qpdf could not write " + path.string();
  return {};
}

}  // namespace test_support
