// Commands that exist only for tests of the bridge itself, behind --test-commands:
//   test_block             a blocking work that never ends
//   test_work {fail}       a blocking work that answers "done", or throws when `fail`
#include "devhost.hpp"

#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace tp::devhost {

void add_test_commands(app::CommandTable& table) {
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
}

}  // namespace tp::devhost
