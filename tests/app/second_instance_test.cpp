// A command line handed over by a later launch, as the event the page receives.
#include "app/second_instance.hpp"

#include "support/recording_events.hpp"

#include <gtest/gtest.h>

namespace tp {
namespace {

TEST(SecondInstanceEvent, Table) {
  // A relative -p path is joined to the launch's working folder, so "/second" and "rel" give
  // "/second/rel". With an empty folder, the path stays "rel". In these rows, start is true only
  // where a query was given.
  struct Row { std::vector<std::string> argv; std::string cwd; std::string expect; };
  const Row rows[] = {
      {{"trawlpelican", "foo", "-p", "rel"}, "/second",
       R"(cli-launch {"query":"foo","path":"/second/rel","regex":true,"case_sensitive":false,"globs":[],"hidden":false,"follow_symlinks":false,"context_lines":null,"no_ignore":false,"start":true})"},
      {{"trawlpelican", "-p", "rel"}, "",
       R"(cli-launch {"query":null,"path":"rel","regex":true,"case_sensitive":false,"globs":[],"hidden":false,"follow_symlinks":false,"context_lines":null,"no_ignore":false,"start":false})"},
      {{"trawlpelican"}, "/second", "none"},
      {{}, "/second", "none"},
      {{"trawlpelican", "--help"}, "/second", "none"},
      {{"trawlpelican", "-V"}, "/second", "none"},
      {{"trawlpelican", "--bogus"}, "/second", R"(cli-launch-error "unknown option: --bogus")"},
      {{"trawlpelican", "a", "b"}, "/second", R"(cli-launch-error "unexpected extra argument: b")"},
  };
  for (const auto& row : rows) {
    // No event comes from an empty argv, the program name alone, help or version. Usage errors
    // become cli-launch-error with the message as a JSON string.
    const auto event = second_instance_event(row.argv, row.cwd);
    EXPECT_EQ(event ? event->name + " " + to_json_text(event->payload) : "none", row.expect);
  }
}

TEST(HandleSecondInstance, EmitsAtMostOneEvent) {
  testing::RecordingEvents events;
  handle_second_instance({"trawlpelican"}, "/w", events);
  handle_second_instance({"trawlpelican", "--version"}, "/w", events);
  handle_second_instance({"trawlpelican", "-C", "x"}, "/w", events);
  // The bare launch and --version each emit nothing. Only the bad -C value produces an event, and
  // only one.
  EXPECT_EQ(events.lines(), (std::vector<std::string>{R"(cli-launch-error "invalid context line count: x")"}));
}

}  // namespace
}  // namespace tp
