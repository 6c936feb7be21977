/*
 * Checks where Config::load looks for a configuration file and in what order: the given path,
 * config/default.yaml in the working directory, an absolute XDG_CONFIG_HOME, then .config under
 * HOME. Each test builds a small directory tree, points the two variables and the working
 * directory into it, and loads. Labels in server.bind reveal which file was read. Further tests
 * cover finding nothing, files that exist but fail, symbolic links and the log messages about
 * fallbacks.
 */
#include "config/config_search.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>
#include <variant>

#include "config/config.hpp"
#include "log/log.hpp"
#include "scoped_environment.hpp"

namespace keelgard::config {
namespace {

using testing::ScopedEnv;
using testing::ScopedWorkingDirectory;
using testing::TempDir;

// Every candidate file names itself in `server.bind`, so the loaded tree says
// which one was chosen.
std::string labelled(const std::string& label) { return "server:\n  bind: \"" + label + "\"\n"; }

// How XDG_CONFIG_HOME is set for a case: not at all, to a full path under the test root, or to the
// bare word xdg.
enum class Xdg { unset, absolute, relative };

struct SearchCase {
  const char* name;
  // Must not be empty when given is null, since the first entry then supplies the path.
  std::vector<std::string> files;  // under the test root: "work/..." (working dir), "home/...", "xdg/..."
  Xdg xdg;
  const char* given;   // nullptr: the absolute path of the first file
  const char* chosen;  // the label of the file loaded
};

class ConfigSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(ConfigSearch, LoadsTheFirstCandidateThatExists) {
  const SearchCase& c = GetParam();
  TempDir root;
  // Both directories are made up front, since a case may place no file in one of them and the
  // working directory must exist before the test moves into it.
  std::filesystem::create_directories(root.path() / "work");
  std::filesystem::create_directories(root.path() / "home");
  // Each file is labelled with its own path under the root, so a case can name the expected file
  // directly.
  for (const std::string& file : c.files) root.write(file, labelled(file));
  ScopedEnv home("HOME", (root.path() / "home").string());
  ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg == Xdg::unset      ? std::nullopt
                                   : c.xdg == Xdg::absolute ? std::optional((root.path() / "xdg").string())
                                                            : std::optional<std::string>("xdg"));
  // Declared last, so it is destroyed first, before the variables and the directory tree.
  ScopedWorkingDirectory cwd(root.path() / "work");

  const std::filesystem::path given = c.given != nullptr ? std::filesystem::path(c.given) : root.path() / c.files[0];
  const auto loaded = Config::load(given);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->server.bind, c.chosen);
}

// One file for every place searched, so only the order of the search decides which is loaded.
const std::vector<std::string> kAll = {"work/mine.yaml", "work/config/default.yaml", "xdg/keelgard/config.yaml",
                                       "home/.config/keelgard/config.yaml"};

// The expected order follows from leaving files out step by step: with all four present the given
// path wins; once it is missing, config/default.yaml wins; without that, the XDG file beats the
// one under HOME. In the relative case work/xdg/keelgard/config.yaml really exists, so resolving
// the variable against the working directory would find it; the HOME file must be chosen instead.
INSTANTIATE_TEST_SUITE_P(
    Candidates, ConfigSearch,
    ::testing::Values(SearchCase{"given_path_first", kAll, Xdg::absolute, "mine.yaml", "work/mine.yaml"},
                      SearchCase{"absolute_given_path",
                                 {"home/elsewhere.yaml", "work/config/default.yaml"},
                                 Xdg::unset,
                                 nullptr,
                                 "home/elsewhere.yaml"},
                      SearchCase{"default_file_second", kAll, Xdg::absolute, "missing.yaml",
                                 "work/config/default.yaml"},
                      SearchCase{"xdg_config_home_when_absolute",
                                 {"xdg/keelgard/config.yaml", "home/.config/keelgard/config.yaml"},
                                 Xdg::absolute,
                                 "missing.yaml",
                                 "xdg/keelgard/config.yaml"},
                      SearchCase{"relative_xdg_is_ignored",
                                 {"work/xdg/keelgard/config.yaml", "home/.config/keelgard/config.yaml"},
                                 Xdg::relative,
                                 "missing.yaml",
                                 "home/.config/keelgard/config.yaml"},
                      SearchCase{"home_config_without_xdg",
                                 {"home/.config/keelgard/config.yaml"},
                                 Xdg::unset,
                                 "missing.yaml",
                                 "home/.config/keelgard/config.yaml"}),
    [](const auto& info) { return std::string(info.param.name); });

class ConfigSearchEdges : public ::testing::Test {
 protected:
  // Only work is created here. The directory that HOME points to exists only in tests that write a
  // file below it.
  ConfigSearchEdges() : home_("HOME", (root_.path() / "home").string()), xdg_("XDG_CONFIG_HOME", std::nullopt) {
    std::filesystem::create_directories(root_.path() / "work");
  }

  // Must stay above home_, because members are initialised in declaration order and home_ is built
  // from this path.
  TempDir root_;
  ScopedEnv home_;
  ScopedEnv xdg_;
};

// The message gives the path as the caller wrote it and leaves out the other places searched. The
// quotes in the name are escaped once in the text and a second time in the diagnostic, which
// quotes the whole sentence.
TEST_F(ConfigSearchEdges, NothingFoundNamesOnlyTheGivenPath) {
  ScopedWorkingDirectory cwd(root_.path() / "work");
  const auto loaded = Config::load("my \"odd\".yaml");
  ASSERT_FALSE(loaded.has_value());
  const ConfigError& error = loaded.error();
  ASSERT_TRUE(std::holds_alternative<ConfigError::NotFound>(error.value()));
  EXPECT_EQ(error.text(), R"(Configuration file not found: "my \"odd\".yaml". Create one from config/default.yaml)");
  EXPECT_EQ(
      error.diagnostic(),
      R"(NotFound("Configuration file not found: \"my \\\"odd\\\".yaml\". Create one from config/default.yaml"))");
}

TEST_F(ConfigSearchEdges, DefaultPathInTheSentence) {
  ScopedWorkingDirectory cwd(root_.path() / "work");
  const auto loaded = Config::load("keelgard.yaml");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().text(),
            R"(Configuration file not found: "keelgard.yaml". Create one from config/default.yaml)");
}

// The search stops at the first file that exists, even if it cannot be used. The valid file under
// HOME must not hide the broken default, or a mistake in it would go unnoticed. Column 9 is the 5,
// after the seven characters of the key with its colon and one space.
TEST_F(ConfigSearchEdges, FoundFileThatFailsIsReportedNotSkipped) {
  root_.write("work/config/default.yaml", "server: 5\n");
  root_.write("home/.config/keelgard/config.yaml", labelled("user"));
  ScopedWorkingDirectory cwd(root_.path() / "work");
  const auto loaded = Config::load("missing.yaml");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().text(),
            "Failed to parse configuration: server: invalid type: integer `5`, expected struct ServerConfig at line 1 "
            "column 9");
}

TEST_F(ConfigSearchEdges, GivenDirectoryIsAReadFailure) {
  // Writing this file also creates the config directory, which the test then passes as the given
  // path. A directory counts as existing, so the search does not move on to the valid default
  // inside it.
  root_.write("work/config/default.yaml", labelled("default"));
  ScopedWorkingDirectory cwd(root_.path() / "work");
  const auto loaded = Config::load("config");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().text(), "Failed to read configuration file: Is a directory (os error 21)");
  EXPECT_EQ(loaded.error().diagnostic(), R"(FileRead(Os { code: 21, kind: IsADirectory, message: "Is a directory" }))");
}

TEST_F(ConfigSearchEdges, SymbolicLinksAreFollowed) {
  root_.write("work/real.yaml", labelled("real"));
  root_.write("work/config/default.yaml", labelled("default"));
  ScopedWorkingDirectory cwd(root_.path() / "work");
  // The targets are relative and resolve against the directory holding the link, here the working
  // directory.
  std::filesystem::create_symlink("real.yaml", "link.yaml");
  std::filesystem::create_symlink("nowhere.yaml", "dangling.yaml");

  const auto through_link = Config::load("link.yaml");
  ASSERT_TRUE(through_link.has_value());
  EXPECT_EQ(through_link->server.bind, "real");
  const auto dangling = Config::load("dangling.yaml");  // does not exist: the next candidate is taken
  ASSERT_TRUE(dangling.has_value());
  EXPECT_EQ(dangling->server.bind, "default");
}

TEST_F(ConfigSearchEdges, EmptyHomeFallsBackWhileAbsoluteXdgStillCounts) {
  root_.write("xdg/keelgard/config.yaml", labelled("xdg"));
  // Overrides the fixture's HOME with an empty value for this test; being a local, it ends before
  // the fixture's own setting.
  ScopedEnv empty_home("HOME", "");
  ScopedEnv xdg("XDG_CONFIG_HOME", (root_.path() / "xdg").string());
  ScopedWorkingDirectory cwd(root_.path() / "work");
  const auto loaded = Config::load("missing.yaml");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->server.bind, "xdg");
}

// Sends every info message to a stream for the life of the object, and turns
// logging off again afterwards, whatever the test did in between.
class CapturedLog {
 public:
  CapturedLog() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines_);
    // Keeps only the message itself, without time, level or logger name, so the text can be
    // compared exactly.
    sink->set_pattern("%v");
    install(sink, spdlog::level::info);
  }
  // The sink refers to this object's stream, so a copy would leave the loggers writing to the
  // original.
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  // Takes the sink away while lines_ still exists: a destructor's body runs before its members are
  // destroyed, so no logger is left with a dead stream.
  ~CapturedLog() { install(nullptr, spdlog::level::off); }
  std::string text() const { return lines_.str(); }

 private:
  // Sets the same level for every log target, using Target::count as the array's size. A null sink
  // becomes an empty list, not a list holding a null pointer.
  static void install(spdlog::sink_ptr sink, spdlog::level::level_enum level) {
    std::array<spdlog::level::level_enum, static_cast<std::size_t>(log::Target::count)> levels{};
    levels.fill(level);
    log::install_loggers(sink ? std::vector{sink} : std::vector<spdlog::sink_ptr>{}, levels);
  }

  std::ostringstream lines_;
};

TEST_F(ConfigSearchEdges, LogsWhichFallbackFileIsUsed) {
  root_.write("work/config/default.yaml", labelled("default"));
  root_.write("home/.config/keelgard/config.yaml", labelled("user"));
  CapturedLog log;
  ScopedWorkingDirectory cwd(root_.path() / "work");

  ASSERT_TRUE(Config::load("missing.yaml").has_value());
  EXPECT_FALSE(Config::load("config").has_value());  // a given path that exists is loaded without a message
  // Relative to the working directory set above. With the default gone, the same call has to fall
  // through to the file under HOME.
  std::filesystem::remove("config/default.yaml");
  ASSERT_TRUE(Config::load("missing.yaml").has_value());

  const std::string user_path = (root_.path() / "home/.config/keelgard/config.yaml").string();
  // Three loads lead to exactly two lines, since the middle one uses the given path. The default
  // is logged by its relative path, as it was searched for, and the user file by its full path
  // under HOME.
  EXPECT_EQ(log.text(),
            "Using default configuration from: \"config/default.yaml\"\n"
            "Using user configuration from: \"" +
                user_path + "\"\n");
}

}  // namespace
}  // namespace keelgard::config
