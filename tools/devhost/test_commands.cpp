// Commands that exist only for tests of the bridge itself, behind --test-commands:
//   test_block             a blocking work that never ends
//   test_work {fail}       a blocking work that answers "done", or throws when `fail`
//   test_hold {ms}         a synchronous command that holds the serial thread `ms` ms
//   test_wait_search {searchId, minMatches}
//                          the search's status once it is final or has counted
//                          `minMatches` hits (waits on the session, never polls)
//   test_dialog_answer {answer}
//                          queues what the next `plugin:dialog|open` answers (a path,
//                          or null for a cancelled dialog); the
//                          harness has no desktop dialog, and with nothing queued
//                          its `plugin:dialog|open` answers null
#include "devhost.hpp"

#include "search/sessions.hpp"

#include <chrono>
#include <thread>

#include <condition_variable>
#include <deque>
#include <memory>
#include <optional>
#include <mutex>
#include <stdexcept>

namespace tp::devhost {

namespace {

struct DialogAnswers {
  std::mutex mutex;
  std::deque<Json> queued;  // guarded by mutex
};

}  // namespace

void add_test_commands(app::CommandTable& table) {
  auto answers = std::make_shared<DialogAnswers>();
  table.add(app::serial("test_dialog_answer", {}, [answers](const app::Call& c) -> Result<Json> {
    const std::optional<std::string> answer = TP_TRY(c.args.optional_text("answer"));
    std::lock_guard lock(answers->mutex);
    answers->queued.push_back(answer ? Json(*answer) : Json(nullptr));
    return Json(nullptr);
  }));
  table.add(app::serial("plugin:dialog|open", {}, [answers](const app::Call&) -> Result<Json> {
    std::lock_guard lock(answers->mutex);
    if (answers->queued.empty()) return Json(nullptr);
    Json next = std::move(answers->queued.front());
    answers->queued.pop_front();
    return next;
  }));
  table.add(app::blocking_task("test_block", {}, [](const app::Call&) -> Result<app::BlockingWork> {
    return app::BlockingWork([]() -> Result<Json> {
      std::mutex m;
      std::condition_variable never;
      std::unique_lock lock(m);
      never.wait(lock, [] { return false; });
      return Json(nullptr);
    });
  }));
  table.add(app::blocking_task("test_work", {}, [](const app::Call& c) -> Result<app::BlockingWork> {
    const bool fail = TP_TRY(c.args.boolean("fail"));
    return app::BlockingWork([fail]() -> Result<Json> {
      if (fail) throw std::runtime_error("the work broke down");
      return Json("done");
    });
  }));
  table.add(app::serial("test_hold", {}, [](const app::Call& c) -> Result<Json> {
    const uint64_t ms = TP_TRY(c.args.u64("ms"));
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));  // the slow command itself
    return Json(nullptr);
  }));
  table.add(app::blocking_task("test_wait_search", {app::StateKey::kSessions},
                               [](const app::Call& c) -> Result<app::BlockingWork> {
    const uint64_t id = TP_TRY(c.args.u64("searchId"));
    const uint64_t min_matches = TP_TRY(c.args.u64("minMatches"));
    auto session = TP_TRY(c.state.sessions->find(id));
    return app::BlockingWork([session = std::move(session), min_matches]() -> Result<Json> {
      auto status = session->wait_matches(min_matches == 0 ? UINT64_MAX : min_matches, std::chrono::seconds(30));
      if (!status) return Error("the search did not get there in 30 seconds");
      return to_json(*status);
    });
  }));
}

}  // namespace tp::devhost
