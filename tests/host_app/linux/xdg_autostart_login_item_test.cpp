// Start at login as an XDG autostart entry. The Exec line is checked against GLib's reading of
// desktop files and desktop-file-validate, not only against our own reading.

#include "host_app/linux/xdg_autostart_login_item.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "../../support/run_command.h"

namespace norvane::test {
namespace {

namespace fs = std::filesystem;
using Status = LoginItemManaging::Status;

// Gives each test an empty temporary directory of its own. The autostart folder inside it is only
// named, not created, so enabling the item also has to create the missing parents.
class XdgAutostartLoginItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array is needed because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/norvane-autostart-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path folder() const { return root_ / "config" / "autostart"; }

  fs::path root_;
};

std::string hex(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Going through unsigned char keeps bytes above 0x7f from becoming negative, which would index
  // outside the digits.
  for (const unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// GLib's reading: the value unescaped by its key-file parser, split by its shell-quoting rules
// (the same as the Desktop Entry ones inside double quotes), "%%" read as "%". One hex line per
// argument.
std::string glibArguments(const fs::path& file) {
  // Hex keeps spaces, quotes and empty arguments distinct in line-based output. Standard error is
  // merged in, so a Python failure shows up as a mismatch instead of an empty result.
  return testing::runCommand(
      "/usr/bin/python3 -c 'import sys\nfrom gi.repository import GLib\nk = GLib.KeyFile()\n"
      "k.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)\n"
      "ok, argv = GLib.shell_parse_argv(k.get_string(\"Desktop Entry\", \"Exec\"))\n"
      "print(\"\\n\".join(a.replace(\"%%\", \"%\").encode().hex() for a in argv))' " +
      file.string() + " 2>&1");
}

TEST_F(XdgAutostartLoginItemTest, WritesTheCommandQuotedAsDesktopEntriesAsk) {
  struct Case {
    const char* name;
    std::vector<std::string> command;
    std::string exec;
  };
  // Special characters are escaped twice: once for the quoted argument and once for the string
  // value of the key. A dollar sign becomes \$ and then \\$ in the file, and a single backslash
  // becomes two and then four. A percent sign is doubled because it would otherwise begin a field
  // code, and this alone needs no quotes.
  const Case cases[] = {
      {"plain", {"/usr/bin/norvane-host"}, "/usr/bin/norvane-host"},
      {"headless", {"/usr/bin/norvane-host", "--headless"}, "/usr/bin/norvane-host --headless"},
      {"space",
       {"/opt/My Apps/norvane-host", "--headless"},
       R"("/opt/My Apps/norvane-host" --headless)"},
      {"dollar", {"/home/a/norvane$host"}, R"("/home/a/norvane\\$host")"},
      {"percent", {"/x/50%/norvane-host"}, "/x/50%%/norvane-host"},
      {"quote, backslash, backtick", {"/x/a\"b\\c`d"}, R"("/x/a\\"b\\\\c\\`d")"},
      {"empty argument", {"/x/host", ""}, R"(/x/host "")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XdgAutostartLoginItem item(folder(), c.command);
    item.setEnabled(true);
    std::ifstream in(item.file());
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "[Desktop Entry]\nType=Application\nName=Norvane Host\nExec=" + c.exec +
                           "\nX-GNOME-Autostart-enabled=true\nNoDisplay=false\n");
    std::string expected;
    // Python's print ends the output with a newline, so every argument gets one here. For
    // "/x/host" and an empty argument the result is "2f782f686f7374", a newline, and then an empty
    // line.
    for (const auto& argument : c.command) expected += hex(argument) + "\n";
    EXPECT_EQ(glibArguments(item.file()), expected);
    // Empty output means the validator had neither errors nor warnings to report.
    EXPECT_EQ(testing::runCommand("desktop-file-validate " + item.file().string() + " 2>&1"), "");
    EXPECT_EQ(item.status(), Status::enabled);
  }
}

TEST_F(XdgAutostartLoginItemTest, EnablingWritesAReadableEntryAndDisablingRemovesIt) {
  XdgAutostartLoginItem item(folder(), {"/usr/bin/norvane-host", "--headless"});
  EXPECT_EQ(item.status(), Status::notRegistered);
  EXPECT_NO_THROW(item.setEnabled(false));  // nothing there yet

  item.setEnabled(true);
  EXPECT_EQ(item.file(), folder() / "norvane-host.desktop");
  struct stat st {};
  ASSERT_EQ(stat(item.file().c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the comparison
  // would also catch one of those being set.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(item.status(), Status::enabled);

  item.setEnabled(false);
  EXPECT_FALSE(fs::exists(item.file()));
  EXPECT_EQ(item.status(), Status::notRegistered);
}

TEST_F(XdgAutostartLoginItemTest, StatusIsEnabledOnlyForOurVisibleEntry) {
  const std::vector<std::string> command{"/usr/bin/norvane-host", "--headless"};
  const std::string ours = "Exec=/usr/bin/norvane-host --headless\n";
  struct Case {
    const char* name;
    std::string content;
    Status expected;
  };
  // The command has to match as a whole, so the same program without --headless is not ours. The
  // Exec line also counts only inside the [Desktop Entry] group, and Hidden only when it is true.
  const Case cases[] = {
      {"ours", "[Desktop Entry]\nType=Application\n" + ours, Status::enabled},
      {"spaces around the equals sign",
       "[Desktop Entry]\nExec = /usr/bin/norvane-host --headless\n", Status::enabled},
      {"hidden by the user", "[Desktop Entry]\n" + ours + "Hidden=true\n", Status::notRegistered},
      {"explicitly not hidden", "[Desktop Entry]\n" + ours + "Hidden=false\n", Status::enabled},
      {"another command", "[Desktop Entry]\nExec=/usr/bin/norvane-host\n", Status::notRegistered},
      {"our command in another group only", "[Desktop Action start]\n" + ours,
       Status::notRegistered},
      {"no group", ours, Status::notRegistered},
  };
  XdgAutostartLoginItem item(folder(), command);
  // The folder has to be made here, since the cases write the file directly and an ofstream does
  // not create directories.
  fs::create_directories(folder());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream is destroyed at the end of the statement, which flushes the file before
    // status() reads it. Truncating keeps a longer earlier case from leaving its tail behind.
    std::ofstream(item.file(), std::ios::trunc) << c.content;
    EXPECT_EQ(item.status(), c.expected);
  }
  // Enabling again puts back an entry the user hid.
  item.setEnabled(true);
  // The file held the last case until now, an Exec line with no group, so enabling must have
  // replaced content that did not count as registered.
  EXPECT_EQ(item.status(), Status::enabled);
}

TEST_F(XdgAutostartLoginItemTest, AFailureThrowsWithThePath) {
  fs::create_directories(folder().parent_path());
  // A regular file at the folder's path makes creating the entry fail whatever the user's
  // permissions, so the test also works as root.
  std::ofstream(folder()) << "a file where the folder should be";
  XdgAutostartLoginItem item(folder(), {"/usr/bin/norvane-host"});
  try {
    item.setEnabled(true);
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(folder().string()), std::string::npos) << e.what();
  }
  // Asking for the status in the same broken place must report the item as absent and not throw.
  EXPECT_EQ(item.status(), Status::notRegistered);
}

TEST(XdgAutostartLoginItem, DefaultFolderFollowsTheXdgRules) {
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  const char* savedHome = std::getenv("HOME");
  // The values are copied before the first setenv, which may invalidate what getenv returned. From
  // here on the two pointers serve only to tell whether a variable was set.
  const std::string config = savedConfig ? savedConfig : "";
  const std::string home = savedHome ? savedHome : "";
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(XdgAutostartLoginItem::defaultFolder(), fs::path("/cfg/autostart"));
  setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // ignored, as the rules ask
  EXPECT_EQ(XdgAutostartLoginItem::defaultFolder(), fs::path("/home/someone/.config/autostart"));
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(XdgAutostartLoginItem::defaultFolder(), fs::path("/home/someone/.config/autostart"));
  // A variable that was not set is removed again, not left as an empty string, so later tests in
  // this process see the environment unchanged.
  savedConfig ? setenv("XDG_CONFIG_HOME", config.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
  savedHome ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
}

}  // namespace
}  // namespace norvane::test
