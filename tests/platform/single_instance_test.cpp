// The single-instance hand-over between real processes: this test binary re-runs
// itself as the other launch (see ChildMode), so primary and later launch are two
// processes talking over the real socket.
#include "platform/single_instance.hpp"

#include "support/run_process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>

namespace tp {
namespace {

namespace fs = std::filesystem;

// When TP_SI_CHILD is set ("<dir>|<key>|<wait for N hand-overs>"), this process is a
// launch: it claims; a later launch exits 0 after handing over "child <pid>"; a
// primary waits for N hand-overs (at most 10 s), prints them and exits 10.
struct ChildMode {
  ChildMode() {
    const char* spec = std::getenv("TP_SI_CHILD");
    if (!spec) return;
    std::string s = spec;
    const auto a = s.find('|'), b = s.rfind('|');
    const fs::path dir = s.substr(0, a);
    const std::string key = s.substr(a + 1, b - a - 1);
    const int expect = std::stoi(s.substr(b + 1));
    auto claim = claim_single_instance({{"child", std::to_string(::getpid())}, "/cwd"}, {.dir = dir, .key = key});
    if (!claim) {
      std::fprintf(stderr, "%s\n", claim.error().full().c_str());
      std::_Exit(1);
    }
    if (claim->role == InstanceClaim::Role::HandedOver) std::_Exit(0);
    std::mutex m;
    std::condition_variable cv;
    int got = 0;
    claim->server->set_handler([&](HandOver) {
      std::lock_guard lock(m);
      ++got;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return got >= expect; });
    std::printf("received %d\n", got);
    std::fflush(stdout);
    std::_Exit(10);
  }
} child_mode;

std::string self_exe() { return fs::read_symlink("/proc/self/exe").native(); }

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tp-si-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs this binary as a launch for (dir_, key).
  testing::ProcessResult launch(const std::string& key, int expect = 0) {
    ::setenv("TP_SI_CHILD", (dir_.native() + "|" + key + "|" + std::to_string(expect)).c_str(), 1);
    auto r = testing::run_process({self_exe()});
    ::unsetenv("TP_SI_CHILD");
    return r;
  }

  // A raw connection to the socket of `key`.
  int connect_raw(const std::string& key) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (dir_ / (key + ".sock")).native();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  fs::path dir_;
};

// Collects hand-overs delivered by a server.
struct Inbox {
  std::mutex m;
  std::condition_variable cv;
  std::vector<HandOver> items;
  InstanceServer::Handler handler() {
    return [this](HandOver h) {
      std::lock_guard lock(m);
      items.push_back(std::move(h));
      cv.notify_all();
    };
  }
  bool wait_for(size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return items.size() >= n; });
  }
};

TEST_F(SingleInstance, LaterLaunchHandsOverAndQueuedItemsWaitForTheHandler) {
  auto claim = claim_single_instance({{"primary"}, "/p"}, {.dir = dir_, .key = "k"});
  ASSERT_TRUE(claim.ok()) << claim.error().full();
  ASSERT_EQ(claim->role, InstanceClaim::Role::Primary);
  EXPECT_EQ(fs::status(dir_ / "k.sock").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // No handler yet (the window does not exist): the launch is acknowledged and queued.
  auto first = launch("k");
  EXPECT_EQ(first.status, 0) << first.err;
  Inbox inbox;
  claim->server->set_handler(inbox.handler());
  auto second = launch("k");
  EXPECT_EQ(second.status, 0) << second.err;
  ASSERT_TRUE(inbox.wait_for(2));
  EXPECT_EQ(inbox.items[0].argv.at(0), "child");
  EXPECT_EQ(inbox.items[0].cwd, "/cwd");
  EXPECT_NE(inbox.items[0].argv.at(1), inbox.items[1].argv.at(1));  // two different processes

  // Another key is another instance.
  auto other = launch("other", 0);
  EXPECT_EQ(other.status, 10);
}

TEST_F(SingleInstance, RefusesBadMessagesAndSurvivesSilentClients) {
  auto claim = claim_single_instance({{"primary"}, "/p"}, {.dir = dir_, .key = "k"});
  ASSERT_TRUE(claim.ok());
  Inbox inbox;
  claim->server->set_handler(inbox.handler());

  const auto send_raw = [&](const std::string& body, uint32_t declared) {
    int fd = connect_raw("k");
    const char prefix[4] = {char(declared >> 24), char(declared >> 16), char(declared >> 8), char(declared)};
    (void)::send(fd, prefix, 4, MSG_NOSIGNAL);
    (void)::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
    char ack = 0;
    const ssize_t n = ::read(fd, &ack, 1);  // closed (or reset) without an ack
    ::close(fd);
    return n;
  };
  const std::string bad[] = {
      R"({"argv":"trawlpelican","cwd":"/"})",          // argv not a list
      R"({"argv":["a",1],"cwd":"/"})",                 // not all texts
      R"({"argv":["a"]})",                             // cwd missing
      R"({"argv":["a"],"cwd":"/","cwd":"/x"})",        // duplicate key
      "not json",
  };
  for (const auto& body : bad) EXPECT_LE(send_raw(body, static_cast<uint32_t>(body.size())), 0) << body;
  EXPECT_LE(send_raw("{}", kMaxHandOverBytes + 1), 0);  // over the cap: not even read

  // A client that connects and says nothing holds the server at most ~2 s.
  int silent = connect_raw("k");
  ASSERT_GE(silent, 0);
  auto after = launch("k");
  ::close(silent);
  EXPECT_EQ(after.status, 0) << after.err;
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.items.size(), 1u);
}

// Silent clients are served side by side with the real launch, never before
// it: four of them, each given the full read deadline in turn, would outlast the
// launch's wait for its acknowledgement.
TEST_F(SingleInstance, SilentClientsNeverDelayALaterLaunch) {
  auto claim = claim_single_instance({{"primary"}, "/p"}, {.dir = dir_, .key = "k"});
  ASSERT_TRUE(claim.ok());
  Inbox inbox;
  claim->server->set_handler(inbox.handler());
  std::vector<int> silent;
  for (int i = 0; i < 4; ++i) {
    silent.push_back(connect_raw("k"));
    ASSERT_GE(silent.back(), 0);
  }
  auto later = launch("k");
  for (int fd : silent) ::close(fd);
  EXPECT_EQ(later.status, 0) << later.err;
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.items.at(0).argv.at(0), "child");
}

TEST_F(SingleInstance, StaleSocketFromADeadPrimaryIsReplaced) {
  // A socket file nobody serves, and an unlocked lock file: what a crash leaves.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (dir_ / "k.sock").native();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  std::ofstream(dir_ / "k.lock") << "";

  auto claim = claim_single_instance({{"primary"}, "/p"}, {.dir = dir_, .key = "k"});
  ASSERT_TRUE(claim.ok()) << claim.error().full();
  EXPECT_EQ(claim->role, InstanceClaim::Role::Primary);
  EXPECT_EQ(launch("k").status, 0);
}

TEST_F(SingleInstance, SimultaneousLaunchesLeaveExactlyOnePrimary) {
  constexpr int kLaunches = 5;
  std::vector<std::future<testing::ProcessResult>> runs;
  ::setenv("TP_SI_CHILD", (dir_.native() + "|race|" + std::to_string(kLaunches - 1)).c_str(), 1);
  for (int i = 0; i < kLaunches; ++i)
    runs.push_back(std::async(std::launch::async, [] { return testing::run_process({self_exe()}); }));
  int primaries = 0, handed = 0;
  std::string primary_out;
  for (auto& run : runs) {
    auto r = run.get();
    if (r.status == 10) {
      ++primaries;
      primary_out = r.out;
    } else if (r.status == 0) {
      ++handed;
    } else {
      ADD_FAILURE() << "status " << r.status << ": " << r.err;
    }
  }
  ::unsetenv("TP_SI_CHILD");
  EXPECT_EQ(primaries, 1);
  EXPECT_EQ(handed, kLaunches - 1);
  EXPECT_EQ(primary_out, "received " + std::to_string(kLaunches - 1) + "\n");
}

TEST(HandOverWire, RoundTripsAndReadsInvalidBytesLossily) {
  HandOver h{{"trawlpelican", "caf\xE9", "\"quoted\" </script>"}, "/w"};
  auto back = decode_hand_over(encode_hand_over(h));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->argv[1], "caf\xEF\xBF\xBD");
  EXPECT_EQ(back->argv[2], h.argv[2]);
  EXPECT_EQ(back->cwd, "/w");
  EXPECT_NE(instance_key_for_data_dir(fs::path("/a")), instance_key_for_data_dir(fs::path("/b")));
  EXPECT_EQ(instance_key_for_data_dir(fs::path("/a")), instance_key_for_data_dir(fs::path("/a")));
}

}  // namespace
}  // namespace tp
