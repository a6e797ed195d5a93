// Job ids, the job document and its exclusive creation in the private folder.
#include "plugins/indexer/job_file.hpp"

#include "common/os_error.hpp"
#include "common/paths.hpp"
#include "platform/write_all.hpp"
#include "plugins/context_messages.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>

namespace tp::indexer {
namespace {

// Shared by every thread of the process; `fetch_add` hands each call its own number, so two jobs
// made in the same millisecond still get different ids.
std::atomic<uint64_t> next_job_number{1};

// A path goes into the document only when its bytes are valid UTF-8, so the JSON never holds a
// path altered to fit; the error shows the lossy display form instead.
Result<std::string> utf8_path_text(const std::filesystem::path& p) {
  if (!path_is_utf8(p)) return err("path is not valid UTF-8: {}", path_display(p));
  return p.string();
}

}  // namespace

std::string new_job_id() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Clamped at zero, so a clock set before 1970 still gives a non-negative millisecond count in
  // the id.
  const int64_t ms = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  return fmt::format("job_{}_{}", ms, next_job_number.fetch_add(1));
}

Result<std::string> job_document_text(const PluginJobFile& job) {
  // nlohmann::json keeps object keys in a std::map: byte order, as the format asks.
  nlohmann::json doc = {
      {"job_id", job.job_id},
      {"output_meta_path", TP_TRY(utf8_path_text(job.output_meta_path))},
      {"output_text_path", TP_TRY(utf8_path_text(job.output_text_path))},
      {"plugin_id", job.plugin_id},
      {"schema", kPluginJobSchema},
      {"settings", {{"layout", true}, {"ocr", false}}},
      {"source_path", TP_TRY(utf8_path_text(job.source_path))},
  };
  try {
    // `dump(2)` gives the two-space indentation and adds no trailing newline.
    return doc.dump(2);
  } catch (const nlohmann::json::exception& e) {  // a plugin id that is not UTF-8
    return Error(e.what());
  }
}

Result<std::filesystem::path> write_job_file(const std::filesystem::path& folder, const PluginJobFile& job) {
  // The name comes from the job id, which `new_job_id` keeps unique within the process, so the
  // exclusive open below fails only on a name that is already taken.
  const std::filesystem::path path = folder / (job.job_id + ".json");
  auto fail = [&](Error e) { return std::move(e).context(msg::writing_job_file(path)); };
  auto text = job_document_text(job);
  if (!text) return fail(std::move(text).error());
  // O_CREAT with O_EXCL refuses any existing entry of this name, and O_NOFOLLOW refuses a link. A
  // file or link planted there makes the write fail rather than be reused.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error(errno));
  // After a failed write or close the partial file is unlinked, so a plugin never finds a
  // truncated job under this name; errno is saved first because unlink may change it.
  if (const int e = platform::write_all(fd, *text)) {
    ::close(fd);
    ::unlink(path.c_str());
    return fail(os_error(e));
  }
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(path.c_str());
    return fail(os_error(e));
  }
  return path;
}

// A folder that cannot be read goes into `ec` and removes nothing. `unlink` does not delete
// folders, so a folder with a job file's name stays.
void remove_job_files(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("job_") && name.ends_with(".json")) ::unlink(entry.path().c_str());
  }
}

}  // namespace tp::indexer
