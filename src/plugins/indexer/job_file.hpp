// The job file a plugin reads: which document to extract and where to write.
//
//     {
//       "job_id": "job_1700000000000_1",
//       "output_meta_path": "/…/index/home/ann/r.pdf.tp.meta.tmp",
//       "output_text_path": "/…/index/home/ann/r.pdf.tp.txt.tmp",
//       "plugin_id": "pdf",
//       "schema": "tp.plugin-job.v1",
//       "settings": {
//         "layout": true,
//         "ocr": false
//       },
//       "source_path": "/home/ann/r.pdf"
//     }
//
// Keys in byte order, two-space indentation, no newline at the end. Job files live
// in the private temporary folder (0700) and are created exclusively, without
// following links, with mode 0600: nobody else can plant or rewrite a job.
#pragma once

#include "common/error.hpp"

#include <filesystem>
#include <string>

namespace tp::indexer {

inline constexpr std::string_view kPluginJobSchema = "tp.plugin-job.v1";

struct PluginJobFile {
  std::string job_id;
  std::filesystem::path source_path;       // canonical
  std::string plugin_id;
  std::filesystem::path output_text_path;  // T'
  std::filesystem::path output_meta_path;  // M'
};

// "job_{milliseconds since 1970}_{n}", n counting from 1 across the process.
std::string new_job_id();

// The document's text. Paths that are not valid UTF-8 cannot be written:
// "path is not valid UTF-8: {lossy}".
Result<std::string> job_document_text(const PluginJobFile& job);

// Writes the job as "{job_id}.json" in `folder` (O_EXCL, O_NOFOLLOW, 0600) and
// answers its path. Error: "failed writing plugin job file {}".
Result<std::filesystem::path> write_job_file(const std::filesystem::path& folder, const PluginJobFile& job);

// Deletes every job file ("job_*.json") in `folder`, and nothing else; what
// cannot be deleted stays.
void remove_job_files(const std::filesystem::path& folder);

}  // namespace tp::indexer
