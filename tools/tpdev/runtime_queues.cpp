// `tpdev runtime-queues DATA_FOLDER`: opens the data folder's state database
// the way start-up does (plugins from DATA_FOLDER/plugins, index root
// DATA_FOLDER/index), queues again the work an earlier run left unfinished,
// and prints the runtime's queues without starting any thread.
#include "subcommand.hpp"

#include "plugins/runtime/plugin_index_runtime.hpp"
#include "plugins/runtime/queues_view.hpp"

namespace {

tpdev::Registration reg{"runtime-queues", "DATA_FOLDER", [](const tpdev::Args& args) -> tp::Result<tp::Json> {
                          if (args.size() != 1) return tp::Error("runtime-queues takes one data folder");
                          const std::filesystem::path data = args[0];
                          auto runtime = TP_TRY(tp::PluginIndexRuntime::open({data / "plugins"}, {data / "index"},
                                                                             {.worker_count = 1}));
                          auto guard = runtime->lock_state();
                          return tp::queues_json(guard.state());
                        }};

}  // namespace
