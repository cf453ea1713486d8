#include "ntfs/mft_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "ntfs/enumerate.h"
#include "ntfs/volume_device.h"
#include "ntfs/volume_layout.h"
#include "ntfs_image.h"

using native::ntfs::MftReader;
using namespace ntfs_test;

namespace {

const std::string surrogate_name = "x\xF0\x9F\x98\x80y.txt";  // U+1F600 needs a surrogate pair

std::string tree_commands() {
  std::string c;
  c += "mkdir\t/docs\nmkdir\t/docs/中文目录\nfile\t/docs/中文目录/报告.txt\t5000\n";
  c += "file\t/docs/" + surrogate_name + "\t10\n";
  c += "file\t/Long Name File.txt\t10\ndosname\t/Long Name File.txt\tLONGNA~1.TXT\n";
  c += "mkdir\t/links\nfile\t/links/target.bin\t100\n";
  for (int i = 1; i < 300; ++i) c += "link\t/links/target.bin\t/links/l" + std::to_string(i) + "\n";
  c += "mkdir\t/bulk\nfiles\t/bulk\tf\t200\n";
  c += "rename\t/bulk/f7\t/docs/renamed\ndelete\t/bulk/f8\n";
  return c;
}

std::vector<NameTriple> triples_of(const Enumeration& e) {
  std::vector<NameTriple> triples;
  for (const MftCall& call : e.calls)
    if (call.has_name)
      triples.push_back({call.base_record ? call.base_record : call.record, call.parent & 0xFFFFFFFFFFFFull,
                         utf8(call.name)});
  std::sort(triples.begin(), triples.end());
  return triples;
}

struct Layout {
  const char* name;
  std::vector<std::string> mkntfs_args;
};

class MftImage : public testing::TestWithParam<Layout> {};

TEST_P(MftImage, NamesMatchTheIndependentParser) {
  const auto image = make_image(std::string(GetParam().name) + ".img", GetParam().mkntfs_args);
  build(image, tree_commands());
  const Reference links = reference_of(image, "/links/target.bin");
  const Reference surrogate = reference_of(image, "/docs/" + surrogate_name);

  const Enumeration e = enumerate(image);
  ASSERT_EQ(e.result, 0);

  auto expected = oracle_names(image);
  // The oracle prints characters above U+FFFF wrongly; that one name is
  // checked against what the builder wrote.
  for (NameTriple& t : expected)
    if (t.record == surrogate.record) t.name = surrogate_name;
  // Records below 16 other than the root are never reported.
  std::erase_if(expected, [](const NameTriple& t) { return t.record < 16 && t.record != 5; });
  std::sort(expected.begin(), expected.end());
  const auto actual = triples_of(e);
  std::vector<NameTriple> missing, extra;
  std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(), std::back_inserter(missing));
  std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(), std::back_inserter(extra));
  EXPECT_THAT(missing, testing::IsEmpty());
  EXPECT_THAT(extra, testing::IsEmpty());
  EXPECT_EQ(actual.size(), expected.size());

  std::set<uint32_t> records;
  size_t link_names = 0;
  bool extension_with_links = false;
  for (const MftCall& call : e.calls) {
    records.insert(call.record);
    if (call.has_name && utf8(call.name) == "LONGNA~1.TXT") ADD_FAILURE() << "a DOS-namespace name was reported";
    const uint32_t key = call.base_record ? call.base_record : call.record;
    if (key == links.record && call.has_name) ++link_names;
    if (call.base_record == links.record && call.has_name) extension_with_links = true;
  }
  EXPECT_TRUE(records.count(5));
  for (uint32_t r = 0; r < 16; ++r)
    if (r != 5) {
      EXPECT_FALSE(records.count(r)) << r;
    }
  EXPECT_EQ(link_names, 300u);
  EXPECT_TRUE(extension_with_links) << "the links' extension records should carry base " << links.record;
}

INSTANTIATE_TEST_SUITE_P(Layouts, MftImage,
                         testing::Values(Layout{"default", {}}, Layout{"sectors4096", {"-s", "4096"}},
                                         Layout{"clusters512", {"-c", "512"}},
                                         Layout{"clusters65536", {"-c", "65536"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
