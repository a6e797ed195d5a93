// `tpdev db-init`: creates or migrates the state database of the data folder
// (from XDG_DATA_HOME, else HOME) and prints the database file's path.
#include "subcommand.hpp"

#include "common/paths.hpp"
#include "platform/data_dirs.hpp"
#include "plugins/state_db/state_db.hpp"

namespace {

tpdev::Registration reg{"db-init", "", [](const tpdev::Args& args) -> tp::Result<tp::Json> {
                          if (!args.empty()) return tp::Error("db-init takes no arguments");
                          auto db = TP_TRY(tp::open_state_db(tp::index_root_candidates()));
                          return tp::Json(tp::path_display(db.sqlite_path));
                        }};

}  // namespace
