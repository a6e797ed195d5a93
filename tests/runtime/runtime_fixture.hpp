// A data folder for runtime tests: installed test plugins (real manifests and
// entry programs), the state database beside them, and a documents folder.
#pragma once

#include "common/json.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"
#include "plugins/state_db/indexed_files.hpp"
#include "plugins/state_db/plugin_state.hpp"

#include "plugins/fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace tp::testing {

// A metadata document as a plugin writes it: `plugin_id` generated the text
// `text` (absolute, or relative to the document's folder) of `source`.
inline std::string meta_document(const std::string& plugin_id, const std::string& source, const std::string& text) {
  return Json{
      {"schema", "tp.meta.v1"},
      {"source", {{"path", source}, {"size", 3}, {"mtime", "2024-01-01T00:00:00Z"}}},
      {"generator", {{"plugin_id", plugin_id}, {"plugin_version", "1.0.0"}}},
      {"text", {{"path", text}, {"encoding", "utf-8"}}},
      {"ranges", Json::array()},
  }
      .dump();
}

class RuntimeFixture : public ::testing::Test {
 protected:
  std::filesystem::path data() const { return tmp_ / "Trawlpelican"; }
  std::filesystem::path plugins() const { return data() / "plugins"; }
  std::filesystem::path index() const { return data() / "index"; }
  std::filesystem::path docs() const { return tmp_ / "docs"; }

  // Installs a plugin version handling `handles` (e.g. "[\".pdf\"]").
  void install(const std::string& id, const std::string& version, const std::string& handles, bool ocr = false) {
    const auto dir = plugins() / id / version;
    write_file(dir / "plugin.toml", "schema = \"tp.plugin.v1\"\nid = \"" + id + "\"\nname = \"" + id +
                                        " plugin\"\nversion = \"" + version + "\"\nhandles = " + handles + "\n" +
                                        (ocr ? "[capabilities]\nocr = true\n" : "") +
                                        "[entry]\nkind = \"process\"\ncommand = \"tool\"\n" +
                                        (ocr ? "check_args = []\n" : ""));
    write_file(dir / "bin" / "tool", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(dir / "bin" / "tool", std::filesystem::perms::owner_all);
  }

  std::shared_ptr<PluginIndexRuntime> open_runtime() {
    auto runtime = PluginIndexRuntime::open({plugins()}, {index()}, {.worker_count = 1});
    EXPECT_TRUE(runtime) << (runtime ? "" : runtime.error().full());
    return runtime ? *runtime : nullptr;
  }

  std::filesystem::path doc(const std::string& name, const std::string& bytes = "document") {
    write_file(docs() / name, bytes);
    return std::filesystem::canonical(docs() / name);
  }

  TempDir tmp_;
};

}  // namespace tp::testing
