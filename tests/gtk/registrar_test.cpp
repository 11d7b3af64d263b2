// Desktop entries for the URL scheme and start at log-in, in a scratch XDG tree.
#include "registrar.hpp"

#include <filesystem>
#include <fstream>
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using tavrell::platform::gtk::desktop_registrar;
using tavrell::platform::gtk::exec_line;
using tavrell::platform::gtk::registrar_paths;

namespace {

// A file that cannot be opened reads as an empty string, so a missing entry shows up as a failed
// search for its text.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates missing parent folders and replaces earlier content. The temporary stream is closed at
// the end of the statement, so the text is on file before the caller goes on.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// What a desktop environment makes of our Exec line: the program's arguments.
std::vector<std::string> parse_exec(const std::string& exec) {
  // String-value unescaping first (what GKeyFile does), then the quoting rules.
  GKeyFile* k = g_key_file_new();
  const std::string file = "[Desktop Entry]\nExec=" + exec + "\n";
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
  // return one.
  EXPECT_TRUE(g_key_file_load_from_data(k, file.c_str(), file.size(), G_KEY_FILE_NONE, nullptr));
  char* value = g_key_file_get_string(k, "Desktop Entry", "Exec", nullptr);
  int argc = 0;
  char** argv = nullptr;
  // Removes quotes and backslash escapes as a shell would, but expands neither $HOME nor backticks
  // and knows nothing of field codes, so "%%" and "%u" come through unchanged.
  EXPECT_TRUE(g_shell_parse_argv(value, &argc, &argv, nullptr));
  std::vector<std::string> out(argv, argv + argc);
  g_strfreev(argv);
  g_free(value);
  g_key_file_free(k);
  return out;
}

// Gives each test its own folder tree and passes those paths to the registrar, so the user's real
// entries stay untouched. Derived fixtures may change m_paths after SetUp, since make reads it
// when called.
class registrar_test : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and test name keep runs side by side from deleting each other's tree.
    m_root = fs::temp_directory_path() /
             ("tavrell-registrar-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_root);
    m_paths = {m_root / "data/applications",
               m_root / "config/autostart",
               m_root / "config/mimeapps.list",
               {}}; // no system folders
  }
  void TearDown() override { fs::remove_all(m_root); }

  // The default path contains a space, so an Exec line that forgot its quotes would split it into
  // two arguments.
  desktop_registrar make(const std::string& exe = "/opt/Tavrell Checklist/tavrell-checklist") {
    return desktop_registrar(m_paths, exe);
  }

  fs::path m_root;
  registrar_paths m_paths;
};

} // namespace

// The third path holds the characters that need care in an Exec line: a double quote, a dollar
// sign, backticks, a backslash and a percent sign.
TEST(exec_line, quotes_the_path_so_a_desktop_gets_it_back_as_one_argument) {
  for (const std::string path : {"/usr/bin/tavrell-checklist", "/opt/Tavrell Checklist/t",
                                 "/home/a\"b/$HOME/`x`/c\\d/100%/t"}) {
    const auto args = parse_exec(exec_line(path, "--demarrage"));
    ASSERT_EQ(args.size(), 2u) << path;
    // "%%" is the field-code escape a launcher turns back into "%".
    std::string expected = path;
    // The percent sign is written doubled and parse_exec does not undo that, so the test folds it
    // by hand: "100%%/t" becomes "100%/t" before the comparison. Paths without one are compared
    // directly.
    if (auto at = exec_line(path, "").find("%%"); at != std::string::npos) {
      auto p = args[0].find("%%");
      ASSERT_NE(p, std::string::npos);
      std::string got = args[0];
      got.replace(p, 2, "%");
      EXPECT_EQ(got, expected);
    } else {
      EXPECT_EQ(args[0], expected);
    }
    EXPECT_EQ(args[1], "--demarrage");
  }
}

TEST_F(registrar_test, the_scheme_entry_is_written_and_made_default_keeping_other_associations) {
  // Seeds a comment, a foreign default, an older handler for the same scheme and a second group.
  // Only the older handler may change.
  write(m_paths.mimeapps, "# mine\n[Default Applications]\ntext/html=firefox.desktop\n"
                          "x-scheme-handler/tavrell-checklist=old.desktop\n[Added Associations]\n"
                          "image/png=gimp.desktop;\n");
  ASSERT_TRUE(make().register_url_scheme().ok());
  const auto entry = read(m_paths.applications / "fr.tavrell.checklist.desktop");
  // The newlines on both sides pin the whole line, so nothing may precede the quoted path or
  // follow %u.
  EXPECT_NE(entry.find("\nExec=\"/opt/Tavrell Checklist/tavrell-checklist\" %u\n"),
            std::string::npos)
      << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/tavrell-checklist;\n"), std::string::npos);
  const auto list = read(m_paths.mimeapps);
  EXPECT_NE(list.find("x-scheme-handler/tavrell-checklist=fr.tavrell.checklist.desktop"),
            std::string::npos);
  EXPECT_EQ(list.find("old.desktop"), std::string::npos);
  EXPECT_NE(list.find("text/html=firefox.desktop"), std::string::npos);
  EXPECT_NE(list.find("image/png=gimp.desktop;"), std::string::npos);
  EXPECT_NE(list.find("# mine"), std::string::npos);

  // A moved program rewrites the entry with its new path.
  ASSERT_TRUE(make("/usr/local/bin/tavrell-checklist").register_url_scheme().ok());
  EXPECT_NE(read(m_paths.applications / "fr.tavrell.checklist.desktop")
                .find("\nExec=\"/usr/local/bin/tavrell-checklist\" %u\n"),
            std::string::npos);
}

TEST_F(registrar_test, a_scheme_registration_that_cannot_be_written_fails) {
  // A plain file named "data" makes it impossible to create data/applications, whatever rights the
  // test runs with.
  write(m_root / "data", "a file where the folder should be");
  EXPECT_FALSE(make().register_url_scheme().ok());
}

TEST_F(registrar_test, autostart_follows_the_entry_and_the_desktops_switch_off_markers) {
  auto r = make();
  ASSERT_TRUE(r.autostart_enabled().ok());
  EXPECT_FALSE(r.autostart_enabled().value());
  EXPECT_FALSE(r.disable_autostart().ok()) << "nothing to remove";

  ASSERT_TRUE(r.enable_autostart().ok());
  EXPECT_TRUE(r.autostart_enabled().value());
  const auto text = read(r.autostart_entry());
  EXPECT_NE(text.find("\nExec=\"/opt/Tavrell Checklist/tavrell-checklist\" --demarrage\n"),
            std::string::npos)
      << text;

  // Each case appends one marker to an otherwise valid entry. Either switch-off marker disables
  // autostart, while its opposite value or no marker leaves it on.
  const struct {
    const char* extra;
    bool enabled;
  } cases[] = {
      {"Hidden=true\n", false},
      {"Hidden=false\n", true},
      {"X-GNOME-Autostart-enabled=false\n", false},
      {"X-GNOME-Autostart-enabled=true\n", true},
      {"", true},
  };
  for (const auto& c : cases) {
    // Written behind the registrar's back, so autostart_enabled has to look at the file again on
    // each call.
    write(r.autostart_entry(),
          std::string("[Desktop Entry]\nType=Application\nExec=x\n") + c.extra);
    EXPECT_EQ(r.autostart_enabled().value(), c.enabled) << c.extra;
  }

  // Succeeds this time because the last case left an entry in place.
  ASSERT_TRUE(r.disable_autostart().ok());
  EXPECT_FALSE(fs::exists(r.autostart_entry()));
  EXPECT_FALSE(r.autostart_enabled().value());
}

namespace {

// A copy installed system-wide: the program on PATH and the package's own desktop entry.
class installed_registrar_test : public registrar_test {
protected:
  void SetUp() override {
    // Must come first: it sets m_root and m_paths, and clears the system folders that are filled
    // in below.
    registrar_test::SetUp();
    m_bin = m_root / "usr/bin";
    m_program = m_bin / "tavrell-checklist";
    write(m_program, "#!/bin/sh\n");
    // A PATH search only accepts executable files, so without this the program would not be found
    // by name.
    fs::permissions(m_program, fs::perms::owner_all);
    m_paths.system_applications = {m_root / "usr/share/applications"};
    write(m_paths.system_applications[0] / "fr.tavrell.checklist.desktop",
          "[Desktop Entry]\nType=Application\nName=Tavrell Checklist\n"
          "Exec=tavrell-checklist %u\nMimeType=x-scheme-handler/tavrell-checklist;\n");
    // A null PATH is turned into an empty string, as std::string cannot be built from null.
    m_old_path = g_getenv("PATH") ? g_getenv("PATH") : "";
    // Put in front so that the scratch program wins over one already installed on the machine.
    g_setenv("PATH", (m_bin.string() + ":" + m_old_path).c_str(), TRUE);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so later tests would otherwise search a
    // deleted folder.
    g_setenv("PATH", m_old_path.c_str(), TRUE);
    registrar_test::TearDown();
  }

  fs::path m_bin, m_program;
  std::string m_old_path;
};

// Gives the unescaped value, or an empty string if the file or the key is missing.
std::string key(const fs::path& entry, const char* name) {
  GKeyFile* k = g_key_file_new();
  std::string out;
  if (g_key_file_load_from_file(k, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    char* v = g_key_file_get_string(k, "Desktop Entry", name, nullptr);
    out = v ? v : "";
    g_free(v);
  }
  g_key_file_free(k);
  return out;
}

// What a desktop session makes of an autostart entry: GLib refuses one whose TryExec is gone.
bool session_would_start(const fs::path& entry) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (info) g_object_unref(info);
  // Only the pointer's value is compared after the unref; the object itself is not touched.
  return info != nullptr;
}

} // namespace

TEST_F(installed_registrar_test, the_installed_copy_leaves_the_scheme_to_the_system_entry) {
  // A per-user entry left by a copy run from a build folder would shadow the system one.
  write(m_paths.applications / "fr.tavrell.checklist.desktop", "[Desktop Entry]\nExec=/old\n");
  // The program is the one PATH finds and a system entry exists, so the per-user entry is removed
  // rather than rewritten. The default association is still recorded in mimeapps.list.
  ASSERT_TRUE(make(m_program.string()).register_url_scheme().ok());
  EXPECT_FALSE(fs::exists(m_paths.applications / "fr.tavrell.checklist.desktop"));
  EXPECT_NE(read(m_paths.mimeapps)
                .find("x-scheme-handler/tavrell-checklist=fr.tavrell.checklist.desktop"),
            std::string::npos);
  // Nothing to remove is no failure.
  EXPECT_TRUE(make(m_program.string()).register_url_scheme().ok());
}

TEST_F(installed_registrar_test,
       the_installed_copy_starts_at_log_in_by_command_name_until_removed) {
  auto r = make(m_program.string());
  ASSERT_TRUE(r.enable_autostart().ok());
  // key has already unescaped the value and parse_exec does so again, which changes nothing for a
  // command name without backslashes.
  EXPECT_EQ(parse_exec(key(r.autostart_entry(), "Exec")),
            (std::vector<std::string>{"tavrell-checklist", "--demarrage"}));
  EXPECT_EQ(key(r.autostart_entry(), "TryExec"), "tavrell-checklist");
  EXPECT_TRUE(session_would_start(r.autostart_entry()));

  // The autostart entry stays as it is. Only the lookup of its TryExec name fails now, which is
  // what stops the session from starting it.
  fs::remove(m_program); // the package is removed
  EXPECT_FALSE(session_would_start(r.autostart_entry()));
}

TEST_F(installed_registrar_test, another_copy_of_the_program_keeps_its_own_entries_with_its_path) {
  // Same name, another file: a build run beside the installed package.
  const auto other = m_root / "build/tavrell-checklist";
  // Lies outside the PATH folder, so the bare command name would start the installed program
  // instead. A match on file name alone is therefore not enough.
  write(other, "#!/bin/sh\n");
  fs::permissions(other, fs::perms::owner_all);
  auto r = make(other.string());
  ASSERT_TRUE(r.register_url_scheme().ok());
  ASSERT_TRUE(r.enable_autostart().ok());
  for (const auto& entry : {r.scheme_entry(), r.autostart_entry()}) {
    // Only the first argument is compared, because the scheme entry and the autostart entry differ
    // in what follows the program.
    EXPECT_EQ(parse_exec(key(entry, "Exec"))[0], other.string()) << entry;
    EXPECT_EQ(key(entry, "TryExec"), other.string()) << entry;
  }
  fs::remove(other);
  EXPECT_FALSE(session_would_start(r.autostart_entry()));
}
