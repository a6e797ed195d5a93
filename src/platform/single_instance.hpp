// One running instance per user and data folder. The first launch becomes the
// primary: it holds an exclusive `flock` on a lock file and serves a Unix stream
// socket beside it, both in the private 0700 folder (`private_temp_dir`). A later
// launch finds the lock held, connects, sends its arguments and working folder and
// waits for a one-byte acknowledgement; then it can end with status 0.
//
//   message  = 4-byte big-endian length, then JSON {"argv":[text...],"cwd":text}
//   ack      = one byte 0x01, sent once the primary has read a valid message
//
// The primary answers only peers of its own uid (SO_PEERCRED), caps a message at
// `kMaxHandOverBytes`, gives each client `kHandOverReadTimeout` of its own while
// serving the others (so silent clients never delay a real launch), and decodes
// strictly (argv an array of texts, cwd a text). A crashed primary leaves a stale
// socket file; the next primary, holding the lock, removes it before binding.
// The socket serves from the moment the primary is chosen, before its window
// exists: hand-overs wait in a queue until the shell installs its handler.
//
//     auto claim = TP_TRY(claim_single_instance(
//         {.argv = args, .cwd = cwd_text}, {.dir = TP_TRY(private_temp_dir()), .key = key}));
//     if (claim.role == InstanceClaim::Role::HandedOver) _exit(0);
//     claim.server->set_handler([](HandOver h) { /* marshal to the main thread */ });
#pragma once

#include "common/error.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tp {

inline constexpr size_t kMaxHandOverBytes = 1 << 20;
inline constexpr std::chrono::milliseconds kHandOverReadTimeout{2000};
// Hand-overs read at the same time; more wait in the listen queue.
inline constexpr size_t kMaxHandOverClients = 64;

// What a later launch hands to the primary: its arguments (program name first) and
// its working folder as text ("" when unreadable or not UTF-8).
struct HandOver {
  std::vector<std::string> argv;
  std::string cwd;
  friend bool operator==(const HandOver&, const HandOver&) = default;
};

// The wire form of a hand-over (without the length prefix), and its strict reading.
std::string encode_hand_over(const HandOver& h);
Result<HandOver> decode_hand_over(std::string_view json_text);

// The primary's side: accepts hand-overs on a thread of its own.
class InstanceServer {
 public:
  using Handler = std::function<void(HandOver)>;

  InstanceServer(int listen_fd, int lock_fd, std::filesystem::path socket_path);
  ~InstanceServer();  // stops serving and removes the socket file
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // Installs the receiver of hand-overs and passes it those already queued, in
  // arrival order. It runs on the server's thread (or the caller's, for the queued
  // ones), one call at a time, and must only hand the work on (e.g. to the main loop).
  void set_handler(Handler handler);

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  void serve();
  void deliver(HandOver h);

  int listen_fd_;
  int lock_fd_;
  int wake_[2] = {-1, -1};  // written to stop serve()
  std::filesystem::path socket_path_;
  std::mutex mutex_;
  Handler handler_;              // guarded by mutex_
  std::deque<HandOver> queued_;  // guarded by mutex_; only while no handler
  std::thread thread_;
};

struct SingleInstanceOptions {
  std::filesystem::path dir;  // a private folder (`private_temp_dir()`)
  std::string key;            // names the lock and socket files: one instance per key
  // How long a later launch keeps trying to reach a primary that is still starting.
  std::chrono::milliseconds connect_wait{5000};
  // How long a later launch waits for the acknowledgement.
  std::chrono::milliseconds ack_wait{5000};
};

struct InstanceClaim {
  enum class Role { Primary, HandedOver };
  Role role = Role::Primary;
  std::unique_ptr<InstanceServer> server;  // Primary only
};

// Becomes the primary, or hands `mine` to the running primary. Fails when the
// folder or socket cannot be set up, or when a primary holds the lock but does not
// take the hand-over in time.
Result<InstanceClaim> claim_single_instance(const HandOver& mine, const SingleInstanceOptions& options);

// The key for this user's data folder: instances with different data folders
// (e.g. tests with their own XDG_DATA_HOME) never meet.
std::string instance_key_for_data_dir(const std::optional<std::filesystem::path>& data_dir);

}  // namespace tp
