// A child's time limit, counted look by look from what /proc says its tree ran
// and waited, and from the processors each of its threads may use.
#include "platform/time_limit.hpp"

#include "platform/proc_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <unordered_set>
#include <vector>

namespace tp::platform {
namespace {

// How many looks a thread may be missed before it is taken to have ended.
constexpr unsigned kLooksBeforeForgetting = 20;

// How often the thread has gone to sleep, from its status text.
bool read_voluntary_switches(const char* text, unsigned long long& slept) {
  const char* line = std::strstr(text, "\nvoluntary_ctxt_switches:");
  return line && std::sscanf(line, " voluntary_ctxt_switches: %llu", &slept) == 1;
}

// What the threads of one affinity wanted of a look's stretch, together.
struct Wanted {
  cpu_set_t allowed;
  uint64_t time;  // nanoseconds
};

// The most that can flow from a source to a sink through a small graph of
// capacities (in nanoseconds), found by augmenting along shortest paths.
class Flow {
 public:
  explicit Flow(size_t nodes) : edges_of_(nodes) {}

  void add(size_t from, size_t to, uint64_t capacity) {
    edges_of_[from].push_back(edges_.size());
    edges_.push_back({to, capacity});
    edges_of_[to].push_back(edges_.size());
    edges_.push_back({from, 0});  // its reverse, at index ^ 1
  }

  uint64_t most(size_t source, size_t sink) {
    constexpr size_t kNone = static_cast<size_t>(-1);
    uint64_t total = 0;
    while (true) {
      std::vector<size_t> reached_by(edges_of_.size(), kNone);  // the edge each node was first reached by
      std::vector<size_t> queue{source};
      for (size_t next = 0; next < queue.size() && reached_by[sink] == kNone; ++next) {
        for (const size_t e : edges_of_[queue[next]]) {
          const size_t to = edges_[e].to;
          if (edges_[e].capacity == 0 || to == source || reached_by[to] != kNone) continue;
          reached_by[to] = e;
          queue.push_back(to);
        }
      }
      if (reached_by[sink] == kNone) return total;
      uint64_t through = UINT64_MAX;
      for (size_t node = sink; node != source; node = edges_[reached_by[node] ^ 1].to)
        through = std::min(through, edges_[reached_by[node]].capacity);
      for (size_t node = sink; node != source; node = edges_[reached_by[node] ^ 1].to) {
        edges_[reached_by[node]].capacity -= through;
        edges_[reached_by[node] ^ 1].capacity += through;
      }
      total += through;
    }
  }

 private:
  struct Edge {
    size_t to;
    uint64_t capacity;
  };
  std::vector<Edge> edges_;
  std::vector<std::vector<size_t>> edges_of_;  // the indexes of each node's edges
};

// The most processor time the threads could have had in a stretch of `span`
// nanoseconds, had they been alone on the machine: what each affinity's threads
// wanted flows to the processors of that affinity, each of which gives the
// stretch at most. Processors that the same affinities include are one node, so
// the graph stays as small as the number of affinities.
uint64_t most_possible(const std::vector<Wanted>& wanted, uint64_t span) {
  cpu_set_t any;
  CPU_ZERO(&any);
  for (const Wanted& w : wanted) CPU_OR(&any, &any, &w.allowed);
  std::map<std::vector<bool>, uint64_t> processors;  // by the affinities that include them: how many
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &any)) continue;
    std::vector<bool> included_by(wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i) included_by[i] = CPU_ISSET(cpu, &wanted[i].allowed);
    ++processors[included_by];
  }
  // The source, the affinities, the kinds of processor, the sink.
  const size_t source = 0;
  const size_t sink = 1 + wanted.size() + processors.size();
  Flow flow(sink + 1);
  size_t node = 1 + wanted.size();
  for (const auto& [included_by, count] : processors) {
    for (size_t i = 0; i < wanted.size(); ++i)
      if (included_by[i]) flow.add(1 + i, node, wanted[i].time);
    flow.add(node, sink, count * span);
    ++node;
  }
  for (size_t i = 0; i < wanted.size(); ++i) flow.add(source, 1 + i, wanted[i].time);
  return flow.most(source, sink);
}

}  // namespace

TimeLimit::TimeLimit(std::chrono::milliseconds limit)
    : limit_(limit), ceiling_(limit * kTimeLimitCeiling), start_(Clock::now()), last_look_(start_ - kTimeLimitLook) {}

void TimeLimit::start(pid_t root) {
  root_ = root;
  start_ = Clock::now();
  last_look_ = start_ - kTimeLimitLook;
  counted_ = 0;
  threads_.clear();
  processes_.clear();
}

TimeLimit::Share TimeLimit::note(pid_t tid, const ThreadReading& now, uint64_t span_ns) {
  auto [it, fresh] = threads_.try_emplace(tid);
  ThreadTimes& seen = it->second;
  // Another start time: a new thread that was given an ended one's id.
  if (!fresh && seen.started != now.started) {
    seen = ThreadTimes{};
    fresh = true;
  }
  seen.started = now.started;
  seen.look = looks_;
  Share share;
  share.ran = std::min(now.ran > seen.ran ? now.ran - seen.ran : 0, span_ns);
  // The waits reported since the last look, less what was owed of them.
  const uint64_t reported = now.waited > seen.waited ? now.waited - seen.waited : 0;
  const uint64_t explained = std::min(reported, seen.owed);
  const uint64_t waited = reported - explained;
  seen.owed -= explained;
  if (!fresh && seen.runnable && now.runnable && now.slept == seen.slept) {
    // It wanted a processor the whole stretch; what it did not run of it is a
    // wait, reported or not.
    share.wanted = span_ns;
    seen.owed += span_ns - std::min(span_ns, share.ran + waited);
  } else {
    share.wanted = std::min(span_ns, share.ran + waited);
  }
  // A thread that is not runnable has had every wait reported.
  if (!now.runnable) seen.owed = 0;
  seen.ran = now.ran;
  seen.waited = now.waited;
  seen.slept = now.slept;
  seen.runnable = now.runnable;
  return share;
}

// Walks the tree below the root through each thread's list of children, noting
// what each thread got and wanted since the last look (and which processes it
// saw), and counts the stretch
// less what other programs kept from the tree. A process that ends between the
// listing and the reading is simply not seen this time; one met twice (its
// number given to another process during the walk) is walked once.
void TimeLimit::look(uint64_t span_ns) {
  if (span_ns == 0) return;
  ++looks_;
  processes_.clear();
  std::vector<Wanted> wanted;  // by affinity
  uint64_t ran = 0;
  std::vector<pid_t> todo;
  if (root_ >= 0) todo.push_back(root_);
  std::unordered_set<pid_t> walked{root_};
  char path[96];
  char text[4096];  // a stat line, or a status text
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    *fmt::format_to_n(path, sizeof path - 1, "/proc/{}/task", pid).out = '\0';
    DIR* tasks = ::opendir(path);
    if (!tasks) continue;
    while (const dirent* task = ::readdir(tasks)) {
      char* end = nullptr;
      const long tid = std::strtol(task->d_name, &end, 10);
      if (end == task->d_name || *end != '\0') continue;
      // Its voluntary switches before its state, so that a thread runnable at
      // two looks with as many switches at both did not sleep in between; then
      // "run time, wait time, timeslices": the time on a processor, and the time
      // runnable on a queue.
      ThreadReading now{};
      unsigned long long ran_ns = 0, waited_ns = 0;
      *fmt::format_to_n(path, sizeof path - 1, "/proc/{}/task/{}/status", pid, tid).out = '\0';
      bool read = read_proc_file(path, text, sizeof text) > 0 && read_voluntary_switches(text, now.slept);
      *fmt::format_to_n(path, sizeof path - 1, "/proc/{}/task/{}/stat", pid, tid).out = '\0';
      StatLine stat;
      read = read && read_proc_file(path, text, sizeof text) > 0 && parse_stat_line(text, stat);
      now.started = stat.started;
      now.runnable = stat.state == 'R';
      if (read && tid == pid) processes_.push_back({pid, stat.started});
      *fmt::format_to_n(path, sizeof path - 1, "/proc/{}/task/{}/schedstat", pid, tid).out = '\0';
      read = read && read_proc_file(path, text, sizeof text) > 0 && std::sscanf(text, "%llu %llu", &ran_ns, &waited_ns) == 2;
      if (read) {
        now.ran = ran_ns;
        now.waited = waited_ns;
        const Share share = note(static_cast<pid_t>(tid), now, span_ns);
        ran += share.ran;
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (share.wanted > 0 && ::sched_getaffinity(static_cast<pid_t>(tid), sizeof allowed, &allowed) == 0) {
          const auto same = std::find_if(wanted.begin(), wanted.end(),
                                         [&](const Wanted& w) { return CPU_EQUAL(&w.allowed, &allowed); });
          if (same != wanted.end())
            same->time += share.wanted;
          else
            wanted.push_back({allowed, share.wanted});
        }
      }
      *fmt::format_to_n(path, sizeof path - 1, "/proc/{}/task/{}/children", pid, tid).out = '\0';
      for_each_listed_pid(path, [&](pid_t child) {
        if (walked.insert(child).second) todo.push_back(child);
      });
    }
    ::closedir(tasks);
  }
  // What the tree could have had and did not get, other programs kept from it;
  // spread over the processors it could have kept busy, that is the part of the
  // stretch it was held back.
  const uint64_t possible = wanted.empty() ? 0 : most_possible(wanted, span_ns);
  const uint64_t kept = possible > ran ? possible - ran : 0;
  const double processors = std::max(1.0, static_cast<double>(possible) / static_cast<double>(span_ns));
  const auto held_back = std::min(span_ns, static_cast<uint64_t>(static_cast<double>(kept) / processors));
  counted_ += span_ns - held_back;
  // The threads that have ended. A walk can miss a live process that is being
  // given a new parent, so one is forgotten only once it has been missed for a
  // while.
  std::erase_if(threads_, [&](const auto& entry) { return looks_ - entry.second.look > kLooksBeforeForgetting; });
}

bool TimeLimit::reached() {
  const auto now = Clock::now();
  if (now - start_ >= ceiling_) return true;
  if (now - last_look_ >= kTimeLimitLook) {
    const auto since = now - std::max(last_look_, start_);
    look(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()));
    last_look_ = now;
  }
  return counted_ >= static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(limit_).count());
}

std::chrono::milliseconds TimeLimit::next_look() const {
  // The count changes only at a look, so nothing is learnt before the next one,
  // or before the ceiling, whichever comes first.
  using std::chrono::milliseconds;
  const auto now = Clock::now();
  const auto look_due = std::chrono::duration_cast<milliseconds>(last_look_ + kTimeLimitLook - now);
  const auto ceiling_due = std::chrono::duration_cast<milliseconds>(start_ + ceiling_ - now);
  return std::clamp(std::min(look_due, ceiling_due), milliseconds(1), kTimeLimitLook);
}

}  // namespace tp::platform
