// Lock file, Unix socket and wire format of the single-instance hand-over.
#include "platform/single_instance.hpp"

#include "common/hash.hpp"
#include "common/json.hpp"
#include "common/json_decode.hpp"
#include "common/os_error.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tp {
namespace {

using Clock = std::chrono::steady_clock;

const json::Record<HandOver> kHandOver{"HandOver", {
    json::field("argv", &HandOver::argv),
    json::field("cwd", &HandOver::cwd),
}};

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path)
    return err("socket path too long: {}", path_display(path));
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Reads exactly `n` bytes before `deadline`; false on end of stream, error or time-out.
bool read_exact(int fd, char* buf, size_t n, Clock::time_point deadline) {
  size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool write_all(int fd, const char* buf, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, buf, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// Sends `mine` over a connected socket and waits for the acknowledgement.
Status send_hand_over(int fd, const HandOver& mine, std::chrono::milliseconds ack_wait) {
  if (!peer_is_same_user(fd)) return Error("the running instance belongs to another user");
  const std::string body = encode_hand_over(mine);
  if (body.size() > kMaxHandOverBytes) return Error("the command line is too long to hand over");
  const uint32_t n = static_cast<uint32_t>(body.size());
  const char prefix[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                          static_cast<char>(n)};
  if (!write_all(fd, prefix, 4) || !write_all(fd, body.data(), body.size()))
    return os_error(errno).context("failed sending the command line to the running instance");
  char ack = 0;
  if (!read_exact(fd, &ack, 1, Clock::now() + ack_wait) || ack != 1)
    return Error("the running instance did not accept the command line");
  return {};
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

}  // namespace

std::string encode_hand_over(const HandOver& h) {
  Json argv = Json::array();
  for (const auto& a : h.argv) argv.push_back(utf8_lossy(a));
  return to_json_text(Json{{"argv", std::move(argv)}, {"cwd", utf8_lossy(h.cwd)}});
}

Result<HandOver> decode_hand_over(std::string_view json_text) {
  auto value = TP_TRY(json::parse_strict(json_text));
  return kHandOver.decode(value);
}

std::string instance_key_for_data_dir(const std::optional<std::filesystem::path>& data_dir) {
  return fmt::format("instance-{:016x}", fnv1a64(data_dir ? data_dir->native() : std::string()));
}

InstanceServer::InstanceServer(int listen_fd, int lock_fd, std::filesystem::path socket_path)
    : listen_fd_(listen_fd), lock_fd_(lock_fd), socket_path_(std::move(socket_path)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { serve(); });
}

InstanceServer::~InstanceServer() {
  if (wake_[1] >= 0) (void)::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
  ::close(lock_fd_);  // releases the lock last: a successor never meets our socket
}

void InstanceServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
  while (!queued_.empty()) {
    handler_(std::move(queued_.front()));
    queued_.pop_front();
  }
}

void InstanceServer::deliver(HandOver h) {
  std::lock_guard lock(mutex_);
  if (handler_) handler_(std::move(h));
  else queued_.push_back(std::move(h));
}

namespace {

// One connected later launch, read without blocking as its bytes arrive.
struct HandOverClient {
  int fd = -1;
  Clock::time_point deadline;
  unsigned char prefix[4] = {};
  size_t prefix_got = 0;
  std::string body;  // grows as bytes come: a declared length alone reserves nothing
  size_t body_size = 0;

  enum class Step { More, Done, Drop };

  // Reads what is there; Done once a whole message is in `body`.
  Step read_some() {
    for (;;) {
      const bool in_prefix = prefix_got < 4;
      if (!in_prefix && body.size() == body_size) return Step::Done;
      char chunk[16384];
      char* const at = in_prefix ? reinterpret_cast<char*>(prefix) + prefix_got : chunk;
      const size_t want = in_prefix ? 4 - prefix_got : std::min(sizeof chunk, body_size - body.size());
      const ssize_t r = ::read(fd, at, want);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::More;
      if (r <= 0) return Step::Drop;
      if (!in_prefix) {
        body.append(chunk, static_cast<size_t>(r));
        continue;
      }
      prefix_got += static_cast<size_t>(r);
      if (prefix_got == 4) {
        body_size = (size_t{prefix[0]} << 24) | (size_t{prefix[1]} << 16) | (size_t{prefix[2]} << 8) | prefix[3];
        if (body_size > kMaxHandOverBytes) return Step::Drop;
      }
    }
  }
};

}  // namespace

// One thread serves every later launch at once: each connection is read as its
// bytes arrive and dropped at its own deadline, so a client that connects and
// stays silent can never make the next launch wait (nor open a second window).
void InstanceServer::serve() {
  std::vector<HandOverClient> clients;
  auto drop = [&](size_t i) {
    ::close(clients[i].fd);
    clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
  };
  while (true) {
    std::vector<pollfd> p;
    p.push_back({wake_[0], POLLIN, 0});
    // At the limit of open hand-overs, new ones wait in the listen queue until
    // one ends (at the latest at its deadline).
    const bool accepting = clients.size() < kMaxHandOverClients;
    p.push_back({accepting ? listen_fd_ : -1, POLLIN, 0});
    int timeout = -1;
    for (const auto& c : clients) {
      p.push_back({c.fd, POLLIN, 0});
      const int left = remaining_ms(c.deadline);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    const int ready = ::poll(p.data(), p.size(), timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (p[0].revents & POLLIN)) break;

    // Back to front, so dropping one leaves the indexes still to visit intact.
    for (size_t i = clients.size(); i-- > 0;) {
      HandOverClient& c = clients[i];
      if (p[i + 2].revents) {
        const auto step = c.read_some();
        if (step == HandOverClient::Step::Done) {
          if (auto h = decode_hand_over(c.body)) {
            // Acknowledge first: the launch may end as soon as its message is
            // complete, even if this process quits right after the delivery.
            const char ack = 1;
            write_all(c.fd, &ack, 1);
            deliver(std::move(*h));
          }
          drop(i);
          continue;
        }
        if (step == HandOverClient::Step::Drop) {
          drop(i);
          continue;
        }
      }
      if (Clock::now() >= c.deadline) drop(i);
    }

    if (accepting && (p[1].revents & POLLIN)) {
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) continue;
      if (!peer_is_same_user(client)) {
        ::close(client);
        continue;
      }
      HandOverClient c;
      c.fd = client;
      c.deadline = Clock::now() + kHandOverReadTimeout;
      clients.push_back(std::move(c));
    }
  }
  for (const auto& c : clients) ::close(c.fd);
}

Result<InstanceClaim> claim_single_instance(const HandOver& mine, const SingleInstanceOptions& options) {
  const auto lock_path = options.dir / (options.key + ".lock");
  const auto sock_path = options.dir / (options.key + ".sock");
  const auto addr = TP_TRY(socket_address(sock_path));

  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) return os_error(errno).context(fmt::format("failed opening {}", path_display(lock_path)));

  const auto deadline = Clock::now() + options.connect_wait;
  while (true) {
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
      // We are the primary; a socket file left here belongs to a dead predecessor.
      ::unlink(sock_path.c_str());
      Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (listener.fd < 0) return os_error(errno).context("failed creating the single-instance socket");
      if (::bind(listener.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return os_error(errno).context(fmt::format("failed binding {}", path_display(sock_path)));
      ::chmod(sock_path.c_str(), 0600);
      if (::listen(listener.fd, 16) != 0) return os_error(errno).context("failed listening for later launches");
      InstanceClaim claim;
      claim.role = InstanceClaim::Role::Primary;
      claim.server = std::make_unique<InstanceServer>(listener.release(), lock.release(), sock_path);
      return claim;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return os_error(errno).context("failed locking the instance lock");

    // Someone holds the lock: hand over, or wait for it to start serving (or to die).
    Fd conn(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (conn.fd < 0) return os_error(errno).context("failed creating the single-instance socket");
    if (::connect(conn.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      TP_TRY(send_hand_over(conn.fd, mine, options.ack_wait));
      InstanceClaim claim;
      claim.role = InstanceClaim::Role::HandedOver;
      return claim;
    }
    if (Clock::now() >= deadline) return Error("the running instance does not answer");
    ::usleep(20'000);
  }
}

}  // namespace tp
