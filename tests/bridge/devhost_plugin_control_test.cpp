// The plugin control commands through the development harness, against a data
// folder of the test's own: packages built here, real check programs, the real
// state database.
#include "bridge/devhost_process.hpp"
#include "common/json.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>

namespace tp::testing {
namespace {

namespace fs = std::filesystem;

class PluginControl : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tp-plugin-control-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    data_ = dir_ / "data/Trawlpelican";
    env_.set("XDG_DATA_HOME", (dir_ / "data").string()).set("XDG_RUNTIME_DIR", std::nullopt);
    host_ = std::make_unique<DevhostProcess>(std::vector<std::string>{"--stdio"});
    ASSERT_TRUE(host_->started());
  }
  void TearDown() override {
    host_.reset();
    fs::remove_all(dir_);
  }

  // Sends one call; its answer is read by `answer`.
  void send(const std::string& id, const std::string& cmd, const Json& args = Json::object()) {
    host_->write_line(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  }
  // The answer to `id`; answers to other ids read meanwhile are kept for later.
  Json answer(const std::string& id) {
    while (!answers_.count(id)) {
      auto line = host_->read_line(std::chrono::seconds(60));
      if (!line) return Json{{"ok", false}, {"error", "<no answer>"}};
      Json j = Json::parse(*line, nullptr, false);
      if (j.is_discarded() || !j["id"].is_string()) continue;
      order_.push_back(j["id"].get<std::string>());
      answers_[j["id"].get<std::string>()] = j;
    }
    return answers_[id];
  }
  Json call(const std::string& cmd, const Json& args = Json::object()) {
    const std::string id = "c" + std::to_string(++calls_);
    send(id, cmd, args);
    return answer(id);
  }

  fs::path dir_, data_;
  ScopedEnv env_;
  std::unique_ptr<DevhostProcess> host_;
  std::map<std::string, Json> answers_;
  std::vector<std::string> order_;  // ids in the order their answers came
  int calls_ = 0;
};

TEST_F(PluginControl, PluginsFolderIsCreatedBeforeItIsAnswered) {
  ASSERT_FALSE(fs::exists(data_ / "plugins"));
  const Json a = call("plugin_folder_path", Json::object());
  ASSERT_TRUE(a["ok"].get<bool>()) << a.dump();
  EXPECT_EQ(a["value"], (data_ / "plugins").string());
  EXPECT_TRUE(fs::is_directory(data_ / "plugins"));
}

}  // namespace
}  // namespace tp::testing
