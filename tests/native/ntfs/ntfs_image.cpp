/*
 * Helpers that create NTFS images, change them, and read them back in two ways. External programs
 * do the making and the independent reading, all started through run(), which turns any failure
 * into a test failure. enumerate() instead records every callback of the code under test. Both
 * ways end in comparable data: record numbers, parent references that include the sequence number,
 * and UTF-8 names. Images live in one scratch folder shared by the whole process, so tests tell
 * them apart by file name.
 */
#include "ntfs_image.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/utf8.h"
#include "os/process.h"
#include "support/temp_home.h"

namespace ntfs_test {

namespace {

struct Scratch {
  test_support::TempDir dir{"ntfs"};
  // Refers into `dir`, so it must stay declared after it: members are initialized in order of
  // declaration.
  const std::filesystem::path& path = dir.path();
};

uint64_t record_of(const std::string& reference) { return std::stoull(reference.substr(0, reference.find('-'))); }

// "64-1" as a file reference.
uint64_t reference_value(const std::string& text) {
  const auto dash = text.find('-');
  // The shift binds tighter than the OR, so "64-1" becomes 64 + 2^48 = 281474976710720, the form
  // in which the enumeration reports a parent.
  return record_of(text) | std::stoull(text.substr(dash + 1)) << 48;
}

std::string value_after_colon(const std::string& line) {
  const auto colon = line.find(": ");
  return colon == std::string::npos ? std::string() : line.substr(colon + 2);
}

}  // namespace

const std::filesystem::path& scratch_dir() {
  // Created on the first call and destroyed at process exit, which is when the folder goes away.
  static Scratch scratch;
  return scratch.path;
}

std::string run(const std::string& program, const std::vector<std::string>& args, std::string_view input) {
  os::SpawnOptions options;
  options.program = program;
  options.args = args;
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_mode = os::Stdio::Pipe;
  // mkntfs, ntfscp and mkfs.vfat live in the system folders, not always on PATH.
  const char* path = std::getenv("PATH");
  // The fixed locale keeps the tools' messages untranslated, as the parsing below needs, and file
  // names in UTF-8. The system folders go last, so programs already on PATH win.
  options.env_set = {{"LC_ALL", "C.UTF-8"},
                     {"PATH", std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin"}};
  auto output = os::run_with_deadline(options, std::chrono::minutes(5), input);
  if (!output) {
    ADD_FAILURE() << program << ": " << output.error();
    return {};
  }
  // A missing exit status counts as a failure too. Whatever was printed is still returned, and the
  // test goes on with it already marked as failed.
  if (!output->status || !output->status->success()) {
    std::string line = program;
    for (const auto& a : args) line += " " + a;
    ADD_FAILURE() << line << " failed: " << output->stderr_bytes;
  }
  return output->stdout_bytes;
}

std::filesystem::path make_image(const std::string& name, const std::vector<std::string>& mkntfs_args,
                                 const std::string& size) {
  const auto path = scratch_dir() / name;
  // An image left under this name would otherwise keep its old contents, since truncate only sets
  // the size.
  std::filesystem::remove(path);
  run("truncate", {"-s", size, path.string()});
  // -F is needed because the target is a plain file and not a block device; -f skips zeroing the
  // volume.
  std::vector<std::string> args{"-F", "-f", "-q"};
  args.insert(args.end(), mkntfs_args.begin(), mkntfs_args.end());
  args.push_back(path.string());
  run("mkntfs", args);
  return path;
}

std::string build(const std::filesystem::path& image, const std::string& commands) {
  return run(NTFS_FIXTURE_PROGRAM, {image.string()}, commands);
}

Reference reference_of(const std::filesystem::path& image, const std::string& path) {
  std::istringstream out(build(image, "ref\t" + path + "\n"));
  Reference ref;
  // If the builder printed nothing, both numbers stay 0.
  out >> ref.record >> ref.sequence;
  return ref;
}

std::vector<NameTriple> oracle_names(const std::filesystem::path& image, const std::string& entry) {
  std::istringstream out(run("fsntfsinfo", {"-E", entry, image.string()}));
  std::vector<NameTriple> names;
  std::string line;
  uint64_t record = 0;
  bool usable = false;  // allocated base record
  bool in_name = false;
  uint64_t parent = 0;
  std::string space;
  // The listing is read as a small state machine: an entry header resets the state, and later
  // lines refine it until a name line completes a triple.
  while (std::getline(out, line)) {
    if (line.rfind("MFT entry: ", 0) == 0) {
      record = std::stoull(line.substr(11));
      usable = true;
      in_name = false;
    } else if (line.find("Is allocated") != std::string::npos) {
      usable = usable && value_after_colon(line) == "true";
    } else if (line.find("Base record file reference") != std::string::npos) {
      const std::string base = value_after_colon(line);
      // An extension record's names are filed under its base record, as triples_of does for the
      // enumeration.
      if (base.rfind("Not set", 0) != 0) record = record_of(base);
    } else if (line.rfind("Attribute: ", 0) == 0) {
      in_name = false;
    } else if (line.find("Type") != std::string::npos && line.find("$FILE_NAME") != std::string::npos) {
      in_name = true;
    } else if (in_name && line.find("Parent file reference") != std::string::npos) {
      parent = reference_value(value_after_colon(line));
    } else if (in_name && line.find("Name space") != std::string::npos) {
      space = value_after_colon(line);
    } else if (in_name && line.find("\tName\t") != std::string::npos) {
      // The parent and name space lines come before the name within an attribute, so both are
      // known here. Pure DOS names are left out, while combined ones are kept.
      if (usable && space != "DOS (2)") names.push_back({record, parent, value_after_colon(line)});
      in_name = false;
    }
  }
  // Names in extension records show under the base record and under their own.
  std::sort(names.begin(), names.end());
  // unique drops only neighbouring duplicates, so the sort has to come first.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

Enumeration enumerate(const std::filesystem::path& image) {
  Enumeration e;
  e.result = ntfs_enumerate_mft(
      image.c_str(), &e,
      [](void* context, const ntfs_mft_entry* entry) {
        auto& calls = static_cast<Enumeration*>(context)->calls;
        MftCall call{entry->record, entry->base_record, entry->parent, {}, entry->name != nullptr,
                     entry->directory != 0, entry->has_size != 0, entry->size, entry->attribute_list != 0};
        // The length counts UTF-16 units, not bytes.
        if (entry->name) call.name.assign(reinterpret_cast<const char16_t*>(entry->name), entry->name_length);
        calls.push_back(std::move(call));
        // A nonzero answer here means go on, whereas in the cancel callback below it is 0 that
        // does.
        return 1;
      },
      [](void* context) {
        ++static_cast<Enumeration*>(context)->cancel_questions;
        return 0;
      });
  return e;
}

std::ostream& operator<<(std::ostream& out, const NameTriple& t) {
  return out << "(" << t.record << ", " << t.parent << ", " << t.name << ")";
}

std::string utf8(std::u16string_view units) { return base::utf16_to_utf8(units); }

std::vector<uint8_t> read_bytes(const std::filesystem::path& image, uint64_t offset, size_t length) {
  std::ifstream file(image, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  std::vector<uint8_t> bytes(length);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
  // Near the end of the image fewer bytes may be read, and the result shrinks to match.
  bytes.resize(static_cast<size_t>(file.gcount()));
  return bytes;
}

void write_bytes(const std::filesystem::path& image, uint64_t offset, const std::vector<uint8_t>& bytes) {
  // Opening for both input and output keeps the existing contents; output alone would empty the
  // image.
  std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace ntfs_test
