// The preview discard on real folders of a temporary home: what it deletes,
// and every refusal leaving everything in place.
#include "native_runtime/office/presentation/preview_discard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "payload/json.h"
#include "support/fault_env.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace office = native_runtime::office;
using payload::Json;
using test_support::folder_names;
using test_support::write_text;

// Runs the preview discard against folders holding a PDF and its manifest. The discard gets three
// paths, for folder, PDF and manifest, and deletes only when the paths, the folder name, the
// manifest fields, the PDF and the folder's listing all agree. Most tests build a correct preview
// with make, spoil one thing, and expect a specific code, which also pins which check answers
// first. expect_refused adds that the folder still lists the same names. The last two tests wrap
// the environment in a FaultEnv to change the disk during a discard or to make a deletion fail.
constexpr const char* kPdfBytes = "%PDF-1.7\n%fake preview\n";

// Keeps the three paths a discard needs along with the manifest fields as written, so a test can
// dump the fields again and change only the text around them.
struct Preview {
  fs::path dir;
  fs::path pdf;
  fs::path manifest;
  Json fields;
};

class PreviewDiscard : public ::testing::Test {
 protected:
  // A preview folder as the conversion leaves it: the PDF and a manifest
  // naming both; `edit` changes the manifest's fields before it is written.
  Preview make(const std::string& folder = "deck_ppt_to_image_preview", const std::string& pdf_name = "deck.pdf",
               const std::function<void(Json&)>& edit = {}) {
    Preview preview;
    preview.dir = home_.documents() / folder;
    preview.pdf = preview.dir / pdf_name;
    preview.manifest = preview.dir / "manifest.json";
    fs::create_directories(preview.dir);
    write_text(preview.pdf, kPdfBytes);
    // outputDir and outputPath repeat the exact absolute paths on disk, because the discard
    // compares them with the paths it is given.
    preview.fields = Json{{"tool", "ppt.to-pdf"},
                          {"artifactKind", "ppt-to-image-preview"},
                          {"temporary", true},
                          {"outputDir", preview.dir.string()},
                          {"outputPath", preview.pdf.string()},
                          {"outputFile", pdf_name},
                          {"renderer", Json::object()}};
    // Runs after the defaults are set, so a test can break one field and leave the others right.
    // It gets a reference and may therefore replace the whole value, as the array case does. An
    // empty function is skipped.
    if (edit) edit(preview.fields);
    write_text(preview.manifest, preview.fields.dump());
    return preview;
  }

  std::string discard(const Preview& preview) { return discard(preview.dir, preview.pdf, preview.manifest); }
  std::string discard(const fs::path& dir, const fs::path& pdf, const fs::path& manifest) {
    return discard_in(home_.env(), dir.string(), pdf.string(), manifest.string());
  }
  // Takes the environment as a parameter so that a FaultEnv can stand in for the home's own, and
  // takes strings so that a path with an embedded NUL can be passed.
  static std::string discard_in(os::Env& env, const std::string& dir, const std::string& pdf,
                                const std::string& manifest) {
    auto status = office::discard_ppt_to_image_preview(env, dir, pdf, manifest);
    return status ? std::string("<discarded>") : status.error();
  }

  // The refusal `code`, with the folder's content as it was.
  void expect_refused(const Preview& preview, const std::string& code, const std::string& why) {
    // Must be read before the discard, as it is the reference for proving that nothing was
    // removed.
    const auto before = folder_names(preview.dir);
    EXPECT_EQ(discard(preview), code) << why;
    EXPECT_EQ(folder_names(preview.dir), before) << why;
    EXPECT_EQ(test_support::read_text(preview.pdf).empty(), false) << why;
  }

  test_support::TempHome home_{"ppt-discard"};
};

TEST_F(PreviewDiscard, DeletesAProvenPreview) {
  const auto preview = make();
  EXPECT_EQ(discard(preview), "<discarded>");
  EXPECT_FALSE(fs::exists(preview.dir));
  // Looks at the parent too, so a folder that was merely renamed aside would show up here.
  EXPECT_EQ(folder_names(home_.documents()), std::vector<std::string>{});
  // Already gone: success, whatever the other two say.
  EXPECT_EQ(discard(preview.dir, "", "relative"), "<discarded>");
}

TEST_F(PreviewDiscard, AcceptedNamesAndCases) {
  // The numeric suffix may run up to 9999. Letter case is ignored in the folder's marker, in the
  // .pdf extension, and between outputFile and the real file name.
  const Preview rows[] = {
      make("deck_ppt_to_image_preview_3"),
      make("deck_ppt_to_image_preview_9999"),
      make("Deck_PPT_TO_IMAGE_PREVIEW"),
      make("upper_ppt_to_image_preview", "deck.PDF"),
      make("file_case_ppt_to_image_preview", "deck.pdf", [](Json& m) { m["outputFile"] = "DECK.PDF"; }),
  };
  for (const auto& preview : rows) {
    EXPECT_EQ(discard(preview), "<discarded>") << preview.dir;
    EXPECT_FALSE(fs::exists(preview.dir)) << preview.dir;
  }
}

TEST_F(PreviewDiscard, MissingFolderIsAlreadyDiscarded) {
  // The PDF and manifest paths lie outside the folder, so success shows that a missing folder is
  // settled before they are compared.
  EXPECT_EQ(discard(home_.documents() / "gone_ppt_to_image_preview", "/x.pdf", "/manifest.json"), "<discarded>");
}

TEST_F(PreviewDiscard, RefusedFolders) {
  const auto preview = make();
  write_text(home_.documents() / "plain_file", "x");
  // Points at a real preview, so it is refused for being relative and not for being missing.
  const fs::path relative = fs::relative(preview.dir, fs::current_path());
  EXPECT_EQ(discard(home_.documents() / "plain_file", preview.pdf, preview.manifest), "ppt-render:cleanup-invalid-path");
  EXPECT_EQ(discard(relative, preview.pdf, preview.manifest), "ppt-render:cleanup-invalid-path");
  // The explicit length 2 keeps the NUL in the string. Code that treated the path as a C string
  // would stop at the NUL and see the real preview folder.
  EXPECT_EQ(discard_in(home_.env(), preview.dir.string() + std::string("\0x", 2), preview.pdf, preview.manifest),
            "ppt-render:cleanup-invalid-path");
  // The link has an accepted preview name and leads to a proper preview, so being a link is the
  // only ground for refusal.
  fs::create_directory_symlink(preview.dir, home_.documents() / "link_ppt_to_image_preview");
  EXPECT_EQ(discard(home_.documents() / "link_ppt_to_image_preview", preview.pdf, preview.manifest),
            "ppt-render:cleanup-invalid-path");
  EXPECT_EQ(folder_names(preview.dir), (std::vector<std::string>{"deck.pdf", "manifest.json"}));

  // Outside the allowed folders.
  const fs::path outside = home_.outside() / "deck_ppt_to_image_preview";
  fs::create_directories(outside);
  write_text(outside / "deck.pdf", kPdfBytes);
  write_text(outside / "manifest.json", "{}");
  // The manifest here is just "{}", so this code also shows that the location is judged before the
  // manifest's fields.
  EXPECT_EQ(discard(outside, outside / "deck.pdf", outside / "manifest.json"), "ppt-render:cleanup-invalid-path");
  EXPECT_EQ(folder_names(outside).size(), 2u);
}

TEST_F(PreviewDiscard, NotAPreview) {
  // A suffix must be a number from 1 to 9999 without leading zeros, and the marker must end the
  // name. That rules out _0, _03, _10000, a bare trailing underscore, and an added ".x".
  for (const char* name : {"deck_ppt_to_pdf", "deck_ppt_to_image_preview_0", "deck_ppt_to_image_preview_03",
                           "deck_ppt_to_image_preview_10000", "deck_ppt_to_image_preview_", "ppt_to_image_preview.x"}) {
    expect_refused(make(name), "ppt-render:cleanup-not-preview", name);
  }
  expect_refused(make("a_ppt_to_image_preview", "deck.pdf", [](Json& m) { m["temporary"] = false; }),
                 "ppt-render:cleanup-not-preview", "temporary false");
  // The flag has to be a JSON boolean; the text "true" does not count.
  expect_refused(make("b_ppt_to_image_preview", "deck.pdf", [](Json& m) { m["temporary"] = "true"; }),
                 "ppt-render:cleanup-not-preview", "temporary as text");
  expect_refused(make("c_ppt_to_image_preview", "deck.pdf", [](Json& m) { m["artifactKind"] = "ppt-to-pdf"; }),
                 "ppt-render:cleanup-not-preview", "kind");
  expect_refused(make("d_ppt_to_image_preview", "deck.pdf", [](Json& m) { m["outputDir"] = "/tmp"; }),
                 "ppt-render:cleanup-not-preview", "another folder");
  expect_refused(make("e_ppt_to_image_preview", "deck.pdf", [](Json& m) { m.erase("outputPath"); }),
                 "ppt-render:cleanup-not-preview", "no output path");
  // The array is valid JSON holding the right object, so it is refused as not a preview and not as
  // an invalid manifest.
  expect_refused(make("f_ppt_to_image_preview", "deck.pdf", [](Json& m) { m = Json::array({m}); }),
                 "ppt-render:cleanup-not-preview", "an array");
}

TEST_F(PreviewDiscard, Manifests) {
  auto big = make("big_ppt_to_image_preview");
  std::string text = big.fields.dump();
  // Trailing blanks are legal in JSON, so the text still parses and only its size, one byte over
  // the limit of 131072, is wrong.
  text.append(office::kMaxPreviewManifestBytes + 1 - text.size(), ' ');
  write_text(big.manifest, text);
  expect_refused(big, "ppt-render:cleanup-invalid-manifest", "131073 bytes");

  auto broken = make("broken_ppt_to_image_preview");
  // Cut off after the comma, so the parser fails before any field can be looked at.
  write_text(broken.manifest, "{\"temporary\": true,");
  expect_refused(broken, "ppt-render:cleanup-invalid-manifest", "not JSON");

  // Exactly the limit is read.
  auto at_limit = make("limit_ppt_to_image_preview");
  text = at_limit.fields.dump();
  text.append(office::kMaxPreviewManifestBytes - text.size(), ' ');
  write_text(at_limit.manifest, text);
  EXPECT_EQ(discard(at_limit), "<discarded>");
}

TEST_F(PreviewDiscard, PathMismatches) {
  auto named = make("named_ppt_to_image_preview");
  // Unlike the PDF's name, the manifest's name is matched with its case, so a capital M is enough
  // for a mismatch.
  fs::rename(named.manifest, named.dir / "Manifest.json");
  EXPECT_EQ(discard(named.dir, named.pdf, named.dir / "Manifest.json"), "ppt-render:cleanup-path-mismatch");

  auto elsewhere = make("elsewhere_ppt_to_image_preview");
  fs::create_directories(home_.documents() / "other");
  write_text(home_.documents() / "other" / "deck.pdf", kPdfBytes);
  // The file is a real PDF with the right name, so only its folder differs from the preview's.
  EXPECT_EQ(discard(elsewhere.dir, home_.documents() / "other" / "deck.pdf", elsewhere.manifest),
            "ppt-render:cleanup-path-mismatch");

  // outputFile must be a bare file name. A folder part is refused even though its last part
  // matches.
  expect_refused(make("sub_ppt_to_image_preview", "deck.pdf", [](Json& m) { m["outputFile"] = "sub/deck.pdf"; }),
                 "ppt-render:cleanup-path-mismatch", "outputFile with a folder");
  expect_refused(make("other_ppt_to_image_preview", "deck.pdf", [](Json& m) { m["outputFile"] = "other.pdf"; }),
                 "ppt-render:cleanup-path-mismatch", "another name");
  expect_refused(make("empty_ppt_to_image_preview", "deck.pdf", [](Json& m) { m["outputFile"] = ""; }),
                 "ppt-render:cleanup-path-mismatch", "empty outputFile");

  auto missing = make("missing_ppt_to_image_preview");
  // The name also differs from the manifest's outputFile, yet the answer is not-found: the file's
  // existence is checked before the names are compared.
  EXPECT_EQ(discard(missing.dir, missing.dir / "nothing.pdf", missing.manifest), "ppt-render:cleanup-not-found");
  // A relative PDF path is refused as such, even though a file of that name exists in the preview
  // folder.
  EXPECT_EQ(discard(missing.dir, "deck.pdf", missing.manifest), "ppt-render:cleanup-invalid-path");
  EXPECT_EQ(folder_names(missing.dir).size(), 2u);
}

TEST_F(PreviewDiscard, OutputMustBeAPdf) {
  auto text = make("text_ppt_to_image_preview");
  write_text(text.pdf, "just some text, no PDF");
  expect_refused(text, "ppt-render:cleanup-invalid-output", "text in a .pdf");

  auto tiny = make("tiny_ppt_to_image_preview");
  // One byte short of the "%PDF-" header, so a check that reads the header must cope with a
  // shorter file.
  write_text(tiny.pdf, "%PDF");
  expect_refused(tiny, "ppt-render:cleanup-invalid-output", "4 bytes");

  // The content is a proper PDF header and the manifest names the same file, which leaves the
  // extension as the only fault.
  auto png = make("png_ppt_to_image_preview", "deck.png");
  expect_refused(png, "ppt-render:cleanup-invalid-output", "not .pdf");
}

TEST_F(PreviewDiscard, AnythingElseInTheFolderRefuses) {
  auto third = make("third_ppt_to_image_preview");
  // The folder may hold only the PDF and the manifest. An unknown entry stops the discard before
  // the first deletion, so the two known files survive as well.
  write_text(third.dir / "thumb.png", "x");
  expect_refused(third, "ppt-render:cleanup-refused", "a third file");

  auto sub = make("sub_ppt_to_image_preview");
  // Even an empty folder counts as a foreign entry.
  fs::create_directory(sub.dir / "nested");
  expect_refused(sub, "ppt-render:cleanup-refused", "a folder");

  auto link = make("link_ppt_to_image_preview");
  fs::create_symlink(home_.documents(), link.dir / "docs");
  expect_refused(link, "ppt-render:cleanup-refused", "a link");
  EXPECT_TRUE(fs::exists(home_.documents() / "link_ppt_to_image_preview"));
}

TEST_F(PreviewDiscard, FolderSwappedForALinkDeletesNothingElsewhere) {
  auto preview = make();
  auto decoy = make("decoy_ppt_to_image_preview");
  // Once the checks are done, the preview folder moves away and a link to the
  // decoy takes its name, just before the folder is opened for the listing.
  test_support::FaultEnv env(home_.env());
  bool swapped = false;
  // Acts on the first folder opening only. A second rename would fail because "moved" already
  // exists, so the flag is set before the swap.
  env.on_call = [&](test_support::FaultEnv::Op op, const std::string&) {
    if (op != test_support::FaultEnv::Op::OpenFolder || swapped) return;
    swapped = true;
    fs::rename(preview.dir, home_.documents() / "moved");
    // The decoy holds the same two file names, so a discard that followed the link would find just
    // what it expects and delete the wrong files.
    fs::create_directory_symlink(decoy.dir, preview.dir);
  };
  EXPECT_EQ(discard_in(env, preview.dir.string(), preview.pdf.string(), preview.manifest.string()),
            "ppt-render:cleanup-invalid-path");
  // Shows that the hook ran, so the refusal above really met the swapped folder.
  EXPECT_TRUE(swapped);
  EXPECT_EQ(folder_names(decoy.dir), (std::vector<std::string>{"deck.pdf", "manifest.json"}));
  EXPECT_EQ(folder_names(home_.documents() / "moved"), (std::vector<std::string>{"deck.pdf", "manifest.json"}));
}

TEST_F(PreviewDiscard, FailedDeletionsAreReported) {
  auto preview = make();
  test_support::FaultEnv env(home_.env());
  // Makes the second removal fail with an I/O error. The first has already taken the PDF, so the
  // manifest is what remains and the discard reports a failure without restoring anything.
  env.inject(test_support::FaultEnv::Op::Remove, 2, test_support::FaultEnv::Fault::Io);
  EXPECT_EQ(discard_in(env, preview.dir.string(), preview.pdf.string(), preview.manifest.string()),
            "ppt-render:cleanup-failed");
  EXPECT_EQ(folder_names(preview.dir), std::vector<std::string>{"manifest.json"});
  // The PDF is gone, so a later discard ends at its check.
  EXPECT_EQ(discard(preview), "ppt-render:cleanup-not-found");
}

}  // namespace
