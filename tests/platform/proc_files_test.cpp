// Reading /proc's stat lines: each field is found after the name, whatever the
// name holds, since a process chooses its own.
#include "platform/proc_files.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tp::platform;

namespace {

// A stat line as the system writes it: pid, name, state, then fields 4 to 24,
// with the flags, own user and system time (7 and 5 ticks), reaped children's
// (30 and 12) and start time (359118) where the parser must find them.
std::string stat_line(const std::string& name, char state, unsigned flags) {
  return "10512 (" + name + ") " + state + " 10509 10509 8207 0 -1 " + std::to_string(flags) +
         " 99 0 0 0 7 5 30 12 20 0 1 0 359118 3133440 376";
}

}  // namespace

TEST(ProcFiles, FindsTheFieldsOfAStatLineAfterAnyName) {
  struct Row {
    const char* what;
    std::string line;
    char state;
    bool exiting;
  };
  const Row rows[] = {
      {"a plain name, running", stat_line("cat", 'R', 0x400000), 'R', false},
      {"a name that holds a stat line's start", stat_line("x) Z 1 2 3 (y", 'S', 0x400000), 'S', false},
      {"exiting by its flags", stat_line("cat", 'R', 0x400004), 'R', true},
      {"a zombie", stat_line("cat", 'Z', 0x400000), 'Z', true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    StatLine stat;
    ASSERT_TRUE(parse_stat_line(row.line.c_str(), stat));
    EXPECT_EQ(stat.state, row.state);
    EXPECT_EQ(stat.exiting, row.exiting);
    EXPECT_EQ(stat.own_ticks, 12u);
    EXPECT_EQ(stat.reaped_ticks, 42u);
    EXPECT_EQ(stat.started, 359118u);
  }
  StatLine stat;
  EXPECT_FALSE(parse_stat_line("10512 (cat) R 10509 10509", stat)) << "a line cut short";
  EXPECT_FALSE(parse_stat_line("10512 cat R", stat)) << "no name";
}
