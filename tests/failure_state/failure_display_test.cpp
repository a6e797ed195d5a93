// Plugin failure classification (the failure object and the substring table) and
// removal of failure state files.
#include "plugins/failure_state/failure_display.hpp"
#include "plugins/failure_state/failure_state_file.hpp"

#include "plugins/cache/cache_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tp::failure_state {
namespace {

// Each result is a code, a message and details. Details are the trimmed text, or the message and
// hint on two lines when the object has a non-empty hint. A text code or message from a
// failed-status object is used even when empty. A non-text code falls back to plugin_failed. A
// text that is not a single failed-status object goes to the substring table, which ignores case.
// Earlier entries win: cloud before timed out, encrypted before could not be opened.
TEST(FailureDisplay, ClassifiesByObjectThenSubstrings) {
  struct Row { const char* what; std::string text; FailureDisplay want; };
  const std::string obj = R"({"status":"failed","code":"ocr_missing","message":"No OCR engine"})";
  const std::string obj_hint =
      R"({"status":"failed","code":"ocr_missing","message":"No OCR engine","hint":"Install tesseract"})";
  const Row rows[] = {
      {"blank", " \n\t ", {"plugin_failed", "Plugin failed", ""}},
      {"output line then object", "reading page 3\n" + obj + "\n",
       {"ocr_missing", "No OCR engine", "reading page 3\n" + obj}},
      {"object with hint", "x\n" + obj_hint, {"ocr_missing", "No OCR engine", "No OCR engine\nInstall tesseract"}},
      {"empty hint is no hint", R"({"status":"failed","hint":""})",
       {"plugin_failed", "Plugin failed", R"({"status":"failed","hint":""})"}},
      {"non-text code and empty text code", R"({"status":"failed","code":5,"message":""})",
       {"plugin_failed", "", R"({"status":"failed","code":5,"message":""})"}},
      {"empty code kept", R"({"status":"failed","code":""})", {"", "Plugin failed", R"({"status":"failed","code":""})"}},
      {"status error falls through", R"({"status":"error","message":"file is corrupt"})",
       {"corrupt_pdf", "Corrupt PDF", R"({"status":"error","message":"file is corrupt"})"}},
      {"two objects: no second attempt", R"({"status":"failed","code":"a"} {"status":"failed"} timed out)",
       {"plugin_timeout", "Plugin timed out", R"({"status":"failed","code":"a"} {"status":"failed"} timed out)"}},
      {"braces reversed", "} encrypted {", {"encrypted_pdf", "Encrypted PDF", "} encrypted {"}},
      {"cloud before timeout", "Cloud sync timed out", {"cloud_file_unavailable", "Cloud file unavailable",
                                                        "Cloud sync timed out"}},
      {"onedrive any case", "ONEDRIVE placeholder", {"cloud_file_unavailable", "Cloud file unavailable",
                                                     "ONEDRIVE placeholder"}},
      {"keep on device", "Set Always keep on this device", {"cloud_file_unavailable", "Cloud file unavailable",
                                                            "Set Always keep on this device"}},
      {"encrypted before could not be opened", "Encrypted file could not be opened",
       {"encrypted_pdf", "Encrypted PDF", "Encrypted file could not be opened"}},
      {"formaterror", "pdfminer FormatError: bad xref", {"corrupt_pdf", "Corrupt PDF", "pdfminer FormatError: bad xref"}},
      {"failed to open pdf", "Failed to open PDF", {"pdf_open_failed", "PDF could not be opened", "Failed to open PDF"}},
      {"runtime time-out", "plugin timed out after 300 seconds",
       {"plugin_timeout", "Plugin timed out", "plugin timed out after 300 seconds"}},
      {"runtime exit", "plugin exited with status exit code: 3",
       {"plugin_failed", "Plugin failed", "plugin exited with status exit code: 3"}},
  };
  // FailureDisplay equality compares all three fields.
  for (const Row& row : rows) EXPECT_EQ(classify_plugin_failure(row.text), row.want) << row.what;
}

// The state file of a source is the source path below the root, with .tp.state appended:
// /docs/r.pdf becomes docs/r.pdf.tp.state.
TEST(FailureStateFile, RemovesOnlyInsideTheIndexRoot) {
  namespace fs = std::filesystem;
  fs::path tmp = fs::temp_directory_path() / ("tp_failure_state_" + std::to_string(::getpid()));
  fs::path root = tmp / "index";
  fs::create_directories(root / "docs");
  std::ofstream(root / "docs" / "r.pdf.tp.state") << "x";
  // The calls below dereference the held folder, so a failed open stops the test.
  const auto held = platform::HeldFolder::open(root);
  ASSERT_TRUE(held) << held.error().full();
  EXPECT_TRUE(remove_failure_state_file(*held, "/docs/r.pdf"));
  EXPECT_FALSE(fs::exists(root / "docs" / "r.pdf.tp.state"));
  // Removing a state file that does not exist counts as success.
  EXPECT_TRUE(remove_failure_state_file(*held, "/docs/r.pdf")) << "nothing to remove is success";

  // A plugin-written source climbing out of the mirror stays inside the root.
  std::ofstream(tmp / "victim.tp.state") << "keep";
  // The call still succeeds, but the file beside the root is kept.
  EXPECT_TRUE(remove_failure_state_file(*held, "/../../victim"));
  EXPECT_TRUE(fs::exists(tmp / "victim.tp.state"));

  // A folder in the way that cannot be removed is reported with its path.
  fs::create_directories(root / "docs" / "busy.pdf.tp.state" / "inner");
  // A non-empty folder at the state file's name cannot be removed. The error gives its full path.
  auto st = remove_failure_state_file(*held, "/docs/busy.pdf");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "failed removing failure state " + (root / "docs" / "busy.pdf.tp.state").string());
  // An empty folder of that name is not the file either: reported, and kept.
  fs::create_directories(root / "docs" / "empty.pdf.tp.state");
  // Only a file is removed. Even an empty folder at that name is reported and left in place.
  auto empty = remove_failure_state_file(*held, "/docs/empty.pdf");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "failed removing failure state " + (root / "docs" / "empty.pdf.tp.state").string());
  EXPECT_TRUE(fs::is_directory(root / "docs" / "empty.pdf.tp.state"));
  // All test files are removed, including the victim file and the folders left in place.
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace tp::failure_state
