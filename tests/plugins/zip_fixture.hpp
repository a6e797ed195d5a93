// Builds ZIP packages for installer tests with libzip, entry by entry, with
// any name, Unix mode and compression.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tp::testing {

struct ZipEntry {
  ZipEntry(std::string n, std::string d = "", std::optional<uint32_t> mode = std::nullopt, bool stored = false)
      : name(std::move(n)), data(std::move(d)), unix_mode(mode), store(stored) {}

  std::string name;  // stored as written; a trailing "/" makes a folder entry
  std::string data;
  std::optional<uint32_t> unix_mode;  // full st_mode, e.g. S_IFREG | 0755
  bool store = false;                 // no compression, so data bytes can be found in the file
};

inline void make_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(za, nullptr) << "zip_open " << code;
  for (const auto& e : entries) {
    zip_int64_t index;
    if (!e.name.empty() && e.name.back() == '/' && e.data.empty()) {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      ASSERT_NE(src, nullptr);
      // A name that is not UTF-8 is stored as code page 437, without the UTF-8 flag.
      bool utf8 = true;
      for (unsigned char c : e.name) utf8 = utf8 && c < 0x80;
      index = zip_file_add(za, e.name.c_str(), src, utf8 ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437);
    }
    ASSERT_GE(index, 0) << e.name << ": " << zip_strerror(za);
    if (e.unix_mode) zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, *e.unix_mode << 16);
    if (e.store) zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_STORE, 0);
  }
  ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

}  // namespace tp::testing
