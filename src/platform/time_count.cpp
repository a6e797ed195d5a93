// Counting a stretch of a time limit from two snapshots of the tree.
#include "platform/time_count.hpp"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace tp::platform {
namespace {

// How many stretches a thread may be missed before it is taken to have ended (a
// walk can miss a live process that is being given a new parent).
constexpr unsigned kLooksBeforeForgetting = 20;
// How many stretches what no thread showed may stay less than nothing: a
// reaper's figure that had not taken a reaped process's time at one snapshot has
// it at the next.
constexpr unsigned kStretchesUnseenOwed = 4;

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

// What the tree ran that no thread showed, as one look finds it.
struct TimeCount::Unseen {
  uint64_t ran = 0;  // what of it counts as run in the stretch, in nanoseconds
  // The processes whose figures grew by more than their threads showed: where
  // they may run, and by how much more. Never empty when `ran` is not nothing.
  std::vector<std::pair<cpu_set_t, uint64_t>> grown;
};

// What the tree wanted of a stretch and ran in it.
struct TimeCount::Demand {
  std::vector<Wanted> wanted;       // by affinity
  uint64_t ran = 0;                 // nanoseconds
  std::map<pid_t, uint64_t> shown;  // what each process's threads showed they ran

  void want(const cpu_set_t& allowed, uint64_t time) {
    if (time == 0) return;
    const auto same =
        std::find_if(wanted.begin(), wanted.end(), [&](const Wanted& w) { return CPU_EQUAL(&w.allowed, &allowed); });
    if (same != wanted.end())
      same->time += time;
    else
      wanted.push_back({allowed, time});
  }

  // What no thread showed is run, and wanted by the processes whose figures grew
  // by it, each on its processors, in proportion to how much each grew.
  void want_unseen(const Unseen& unseen) {
    ran += unseen.ran;
    uint64_t grown_total = 0;
    for (const auto& [allowed, more] : unseen.grown) grown_total += more;
    uint64_t given = 0;
    for (size_t i = 0; i < unseen.grown.size(); ++i) {
      const auto& [allowed, more] = unseen.grown[i];
      const uint64_t part = i + 1 == unseen.grown.size()
                                ? unseen.ran - given
                                : static_cast<uint64_t>(static_cast<double>(unseen.ran) * static_cast<double>(more) /
                                                        static_cast<double>(grown_total));
      want(allowed, part);
      given += part;
    }
  }

  // The part of a stretch of `span` that other programs held the tree back: what
  // it could have had alone on the machine and did not get, spread over the
  // processors it could have kept busy, one at least.
  uint64_t held_back(uint64_t span) const {
    const uint64_t possible = wanted.empty() ? 0 : most_possible(wanted, span);
    const uint64_t kept = possible > ran ? possible - ran : 0;  // by other programs
    const double processors = std::max(1.0, static_cast<double>(possible) / static_cast<double>(span));
    return std::min(span, static_cast<uint64_t>(static_cast<double>(kept) / processors));
  }
};

uint64_t TimeCount::stretch(const TreeSnapshot& now, uint64_t span_ns) {
  if (span_ns == 0) return 0;
  ++looks_;
  // What each thread wanted of the stretch and ran in it;
  Demand demand = note_threads(now, span_ns);
  // what the tree ran that no thread showed, wanted where it ran;
  demand.want_unseen(note_unseen(now, demand.shown));
  // the keepers' own end, which counts nothing;
  note_keepers(now);
  if (only_keepers_end(now)) return 0;
  // else the stretch, less the part of it that other programs held the tree back.
  return span_ns - demand.held_back(span_ns);
}

TimeCount::Demand TimeCount::note_threads(const TreeSnapshot& now, uint64_t span_ns) {
  Demand demand;
  for (const ThreadSample& thread : now.threads) {
    const Share share = note_thread(thread, span_ns);
    demand.ran += share.ran;
    demand.shown[thread.pid] += share.ran;
    demand.want(thread.allowed, share.wanted);
  }
  std::erase_if(threads_, [&](const auto& entry) { return looks_ - entry.second.look > kLooksBeforeForgetting; });
  return demand;
}

TimeCount::Share TimeCount::note_thread(const ThreadSample& now, uint64_t span_ns) {
  auto [it, fresh] = threads_.try_emplace(now.tid);
  ThreadSeen& seen = it->second;
  // Another start time: a new thread that was given an ended one's id.
  if (!fresh && seen.started != now.started) {
    seen = ThreadSeen{};
    fresh = true;
  }
  seen.started = now.started;
  seen.look = looks_;
  Share share;
  share.ran = std::min(now.ran_ns > seen.ran ? now.ran_ns - seen.ran : 0, span_ns);
  // The waits reported since the last look, less what was owed of them.
  const uint64_t reported = now.waited_ns > seen.waited ? now.waited_ns - seen.waited : 0;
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
  seen.ran = now.ran_ns;
  seen.waited = now.waited_ns;
  seen.slept = now.slept;
  seen.runnable = now.runnable;
  return share;
}

TimeCount::Unseen TimeCount::note_unseen(const TreeSnapshot& now, const std::map<pid_t, uint64_t>& shown) {
  Unseen out;
  // What each process ran that its threads did not show, and what it reaped...
  std::map<pid_t, ProcessSeen> seen_now;
  for (const ProcessSample& process : now.processes) {
    ProcessSeen before;
    if (const auto was = processes_.find(process.id.pid);
        was != processes_.end() && was->second.started == process.id.started)
      before = was->second;
    ProcessSeen& after = seen_now[process.id.pid];
    after = {process.id.started, process.own_known ? process.own_ns : before.own, process.reaped_ns};
    const auto threads_showed = shown.find(process.id.pid);
    const int64_t more = static_cast<int64_t>(after.own - before.own) -
                         static_cast<int64_t>(threads_showed == shown.end() ? 0 : threads_showed->second) +
                         static_cast<int64_t>(after.reaped - before.reaped);
    unseen_ += more;
    if (more > 0) out.grown.emplace_back(process.allowed, static_cast<uint64_t>(more));
  }
  // ... less what was counted of the processes that have gone, which their
  // reapers' figures bring in.
  for (const auto& [pid, was] : processes_) {
    const auto still = seen_now.find(pid);
    if (still == seen_now.end() || still->second.started != was.started)
      unseen_ -= static_cast<int64_t>(was.own + was.reaped);
  }
  processes_ = std::move(seen_now);

  if (unseen_ > 0) {
    out.ran = static_cast<uint64_t>(unseen_);
    unseen_ = 0;
    unseen_owed_for_ = 0;
  } else if (unseen_ < 0 && ++unseen_owed_for_ > kStretchesUnseenOwed) {
    unseen_ = 0;
    unseen_owed_for_ = 0;
  }
  return out;
}

void TimeCount::note_keepers(const TreeSnapshot& now) {
  for (const ProcessSample& process : now.processes) {
    if (!process.depth || *process.depth >= keeper_levels_ || keeper(process.id).is) continue;
    keepers_.emplace_back(process.id, *process.depth + 1 == keeper_levels_);
  }
}

TimeCount::Keeper TimeCount::keeper(const ProcessIdentity& process) const {
  for (const auto& [id, innermost] : keepers_)
    if (id.pid == process.pid && id.started == process.started) return {true, innermost};
  return {};
}

bool TimeCount::only_keepers_end(const TreeSnapshot& now) const {
  bool innermost_exiting = false;
  std::vector<pid_t> keepers;
  for (const ProcessSample& process : now.processes) {
    if (const Keeper k = keeper(process.id); k.is) {
      keepers.push_back(process.id.pid);
      if (k.innermost && process.exiting) innermost_exiting = true;
    } else if (!process.exiting) {
      return false;  // a process of the child's lives
    }
  }
  // A thread of the child's lives, though its process's first thread has ended.
  for (const ThreadSample& thread : now.threads)
    if (!thread.exiting && std::find(keepers.begin(), keepers.end(), thread.pid) == keepers.end()) return false;
  return innermost_exiting;
}

std::vector<ProcessIdentity> TimeCount::processes() const {
  std::vector<ProcessIdentity> out;
  out.reserve(processes_.size());
  for (const auto& [pid, seen] : processes_) out.push_back({pid, seen.started});
  return out;
}

}  // namespace tp::platform
