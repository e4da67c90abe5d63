/*
 * Checks the list of agent commands offered for copying, the mark that shows which one was just
 * copied, and the conversion of inline code to styled text. The mark tests pass every time in as a
 * value, so they run without waiting. The command tests run the listed text through a real shell:
 * `row` finds a command by id, `runShell` executes it in a chosen environment, and the output is
 * compared with what the host's own parser or store gives. Both work in temporary folders, removed
 * at the end of the test.
 */
#include "host_app_ui/models/agent_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_widget_shared/host_widget_models.h"
#include "host_widget_shared/host_widget_store.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = AgentCommandsCopyMark::Clock;

TEST(AgentCommandsCopyMarkTest, EachResetClearsOnlyItsOwnCommand) {
  // A script of steps: copy a command at a time, or look at the mark at a time.
  struct Step {
    // Offset from the case's start. Steps run in the order written, so offsets must not go
    // backwards.
    std::chrono::milliseconds at;
    const char* copy;      // copy this command, or
    // Read only when `copy` is null.
    const char* expected;  // expect this mark ("" = none)
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Each copy schedules a reset 1.5 s later that clears the mark only if it still names that
  // command. In the fourth case A is copied at 0 and 800 ms with B between; the reset due at 1500
  // ms sees A and clears it, though the second copy is only 700 ms old.
  const std::vector<Case> cases{
      {"one copy lasts 1.5 s",
       {{0ms, "A", nullptr}, {0ms, nullptr, "A"}, {1499ms, nullptr, "A"}, {1500ms, nullptr, ""}}},
      {"a newer command takes the mark and keeps it for its own 1.5 s",
       {{0ms, "A", nullptr},
        {500ms, "B", nullptr},
        {500ms, nullptr, "B"},
        {1500ms, nullptr, "B"},
        {1999ms, nullptr, "B"},
        {2000ms, nullptr, ""}}},
      {"copying the same command again does not extend its mark",
       {{0ms, "A", nullptr},
        {1000ms, "A", nullptr},
        {1499ms, nullptr, "A"},
        {1500ms, nullptr, ""}}},
      {"back to an earlier command: the first copy's reset finds it and clears it",
       {{0ms, "A", nullptr},
        {400ms, "B", nullptr},
        {800ms, "A", nullptr},
        {1499ms, nullptr, "A"},
        {1500ms, nullptr, ""},
        {1900ms, nullptr, ""}}},
      {"one late look runs every due reset",
       {{0ms, "A", nullptr}, {100ms, "B", nullptr}, {60s, nullptr, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentCommandsCopyMark mark;
    const Clock::time_point start{};
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.at.count());
      // `copiedCommand` takes no time, so resets due by this step have to be run first; otherwise
      // a look at 1500 ms would still see the mark set at 0.
      mark.expire(start + step.at);
      if (step.copy) {
        mark.copied(step.copy, start + step.at);
        continue;
      }
      // No mark reads as "", which is how the table writes it.
      EXPECT_EQ(mark.copiedCommand().value_or(""), step.expected);
    }
  }
}

// `expire` returns whether the visible mark changed, not whether a reset ran. `nextReset` gives
// the earliest one still waiting, or nothing when none is left.
TEST(AgentCommandsCopyMarkTest, ReportsChangesAndTheNextReset) {
  AgentCommandsCopyMark mark;
  const Clock::time_point start{};
  EXPECT_FALSE(mark.nextReset());
  mark.copied("A", start);
  mark.copied("B", start + 500ms);
  EXPECT_TRUE(mark.isCopied("B"));
  EXPECT_FALSE(mark.isCopied("A"));
  ASSERT_TRUE(mark.nextReset());
  EXPECT_EQ(*mark.nextReset(), start + 1500ms);
  EXPECT_FALSE(mark.expire(start + 1500ms));  // A's reset finds B and leaves it
  EXPECT_EQ(*mark.nextReset(), start + 2000ms);
  EXPECT_TRUE(mark.expire(start + 2000ms));
  EXPECT_FALSE(mark.nextReset());
}

TEST(AgentCommandsTest, SevenRowsInOrder) {
  std::vector<std::string> ids;
  for (const auto& c : agentCommands()) {
    ids.push_back(c.id);
    EXPECT_FALSE(c.command.empty()) << c.id;
    EXPECT_FALSE(c.hint.empty()) << c.id;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"ensure", "status", "version", "pending",
                                           "approve-pairing", "approve-connection", "open"}));
}

// Runs `script` with /bin/sh in `environment` (env(1) assignments; "-u NAME" unsets) and gives
// what it printed.
std::string runShell(const std::string& script, const std::string& environment) {
  // mkstemp writes the chosen name over the X's, so this must be a writable array.
  char path[] = "/tmp/agent-commands-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "<no script file>";
  close(fd);
  // The temporary stream is flushed and closed at the end of this statement, before the shell
  // opens the file.
  std::ofstream(path) << script << "\n";
  std::string out;
  // popen passes its string through a shell of its own. Keeping the script in a file spares its
  // quotes that extra parsing, but `environment` does go through it, so a value with spaces would
  // be split. Only standard output is captured, and the exit status is ignored.
  if (FILE* pipe = popen(("env " + environment + " sh " + path).c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  fs::remove(path);
  return out;
}

// An unknown id throws, which fails the calling test with the id in the message.
const AgentCommand& row(const std::string& id) {
  for (const auto& c : agentCommands()) {
    if (c.id == id) return c;
  }
  throw std::runtime_error("no row " + id);
}

TEST(AgentCommandsTest, HostRowsReachTheHostAsTheActionItUnderstands) {
  // The shell splits each row as a user's terminal would; a stand-in norvane-host on PATH prints
  // its arguments one per line, and the host's own URL parser reads them.
  char made[] = "/tmp/agent-commands-bin-XXXXXX";
  ASSERT_TRUE(mkdtemp(made));
  const fs::path bin = made;
  std::ofstream(bin / "norvane-host")
      << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n";
  fs::permissions(bin / "norvane-host", fs::perms::owner_all);
  struct Case {
    const char* id;
    std::vector<std::string> arguments;  // none for the URL rows: checked below
    std::optional<HostWidgetAction> action;
    bool needsCode;
  };
  for (const Case& c :
       {Case{"ensure", {"--ensure"}, std::nullopt, false},
        Case{"pending", {"--pending"}, std::nullopt, false},
        Case{"approve-pairing", {}, HostWidgetAction::approvePairing, true},
        Case{"approve-connection", {}, HostWidgetAction::approveConnection, true},
        Case{"version", {"--help"}, std::nullopt, false}, Case{"open", {}, std::nullopt, false}}) {
    SCOPED_TRACE(c.id);
    std::string command = row(c.id).command;
    if (c.needsCode) {
      // The placeholder is shown and copied literally; the user puts the code in its place.
      const auto at = command.find("<code>");
      ASSERT_NE(at, std::string::npos);
      command.replace(at, 6, "Q7X2K9PD");
    }
    const std::string printed = runShell(command, "-i PATH=" + bin.string() + ":/usr/bin:/bin");
    std::vector<std::string> arguments;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) arguments.push_back(line);
    if (!c.action) {
      EXPECT_EQ(arguments, c.arguments);
      continue;
    }
    // The whole URL must arrive as one argument; an unquoted space or & in the row would break it
    // up.
    ASSERT_EQ(arguments.size(), 1u) << printed;
    const auto parsed = parseActionURL(arguments[0]);
    ASSERT_TRUE(parsed) << arguments[0];
    EXPECT_EQ(parsed->action, *c.action);
    EXPECT_EQ(parsed->code, c.needsCode ? std::optional<std::string>("Q7X2K9PD") : std::nullopt);
  }
  fs::remove_all(bin);
}

TEST(AgentCommandsTest, TheStatusRowReadsTheFileTheHostWrites) {
  char made[] = "/tmp/agent-commands-home-XXXXXX";
  ASSERT_TRUE(mkdtemp(made));
  const fs::path home = made;
  HostWidgetSnapshot snapshot;
  snapshot.phase = HostWidgetPhase::ready;
  snapshot.statusTitle = "ready";
  snapshot.hostName = "desk";
  snapshot.pendingPairingRequest =
      HostWidgetPendingPairingRequest{"Ana's tablet", "ab:cd:ef", Date{800000000}};
  snapshot.updatedAt = Date{799999990};

  // Where the host writes by default with XDG_DATA_HOME set, and with only HOME.
  struct Case {
    const char* name;
    fs::path folder;
    std::string environment;
  };
  // `-i` leaves just one of the two variables set in each case, so the row has to find the folder
  // from that one alone.
  for (const Case& c : {Case{"XDG_DATA_HOME", home / "data" / "Orlendo",
                             "-i PATH=/usr/bin:/bin XDG_DATA_HOME=" + (home / "data").string()},
                        Case{"HOME only", home / ".local" / "share" / "Orlendo",
                             "-i PATH=/usr/bin:/bin HOME=" + home.string()}}) {
    SCOPED_TRACE(c.name);
    // Nothing here creates the folder beforehand, so `save` has to.
    HostWidgetStore(c.folder).save(snapshot);
    std::ifstream file(c.folder / "host.widget.snapshot.json");
    const std::string written((std::istreambuf_iterator<char>(file)), {});
    // A command that fails silently prints nothing, and would match an empty file below.
    ASSERT_FALSE(written.empty());

    // Compared byte for byte, so even an added trailing newline fails.
    EXPECT_EQ(runShell(row("status").command, c.environment), written);
  }
  fs::remove_all(home);
}

// Backticks count only in pairs: a lone one stays as text, and an empty pair gives an empty code
// element. Markup characters are escaped inside and outside the pairs, so the only tags in the
// result are the added ones.
TEST(AgentCommandsTest, InlineCodeBecomesStyledText) {
  struct Case {
    const char* text;
    const char* expected;
  };
  for (const Case& c : {
           Case{"plain", "plain"},
           Case{"run `a b` now", "run <code>a b</code> now"},
           Case{"`x` and `y`", "<code>x</code> and <code>y</code>"},
           Case{"a <b> & \"c\"", "a &lt;b&gt; &amp; &quot;c&quot;"},
           Case{"`<tag>`", "<code>&lt;tag&gt;</code>"},
           Case{"one ` alone", "one ` alone"},
           Case{"``", "<code></code>"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(inlineCodeToStyledText(c.text), c.expected);
  }
  // A backtick left after conversion would mean an intro has an unpaired one.
  for (auto style : {AgentCommandsStyle::settings, AgentCommandsStyle::onboarding}) {
    EXPECT_EQ(inlineCodeToStyledText(agentCommandsIntro(style)).find('`'), std::string::npos);
  }
}

}  // namespace
}  // namespace norvane
