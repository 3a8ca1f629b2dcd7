/*
 * Exercises the layer from Init through the typed readers, using real environment variables and
 * real files. The fixture clears the settings that have built-in defaults and gives each test a
 * temporary directory, so the outcome does not depend on the machine. Individual tests then add
 * variables or a file and build their own Layer, which keeps the process-wide one out of play.
 * Covered are the order of precedence, the rule for when the file is read, the defaults callback
 * and values that do not parse.
 */
#include "pkg/config/layer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "pkg/config/testing/scoped_env.h"

namespace korvane::config {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using testing::ScopedEnv;

// Every test starts from an environment without the layer's settings and
// with a `.env` file of its own in a fresh directory.
class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"APP_NAME", "APP_ENVIRONMENT", "APP_DEBUG", "SERVER_HOST", "SERVER_PORT", "SERVER_READ_TIMEOUT",
          "SERVER_WRITE_TIMEOUT", "SERVER_IDLE_TIMEOUT", "DATABASE_URL", "DATABASE_MAX_OPEN_CONNS",
          "DATABASE_MAX_IDLE_CONNS", "DATABASE_CONN_MAX_LIFETIME", "LOG_LEVEL", "LOG_FORMAT"}) {
      // Goes through env_ so that the earlier value is recorded and put back later.
      env_.Set(name, std::nullopt);
    }
    // mkdtemp replaces the X characters in place, so it needs a writable buffer; afterwards the
    // same string holds the name of the created directory.
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-config-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string WriteEnvFile(const std::string& text) {
    std::string path = (dir_ / ".env").string();
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // path is returned. A second call in one test replaces the first file's content.
    std::ofstream(path) << text;
    return path;
  }

  Options ServiceOptions(std::string env_file) {
    return Options{.app_name = "korvane", .default_port = 8001, .env_file = std::move(env_file)};
  }

  // Undoes its changes in reverse order when the fixture is destroyed, so a variable cleared in
  // SetUp and set again by a test still ends with its first value.
  ScopedEnv env_;
  std::filesystem::path dir_;
};

TEST_F(LayerTest, DefaultsWithEmptyEnvironment) {
  Layer layer;
  // An Error tests true when it holds a failure, so ASSERT_FALSE means that Init succeeded, here
  // in spite of the missing file.
  ASSERT_FALSE(layer.Init(ServiceOptions((dir_ / "missing.env").string())));

  AppConfig app = layer.ReadAppConfig();
  EXPECT_EQ(app.name, "korvane");
  EXPECT_EQ(app.environment, "development");
  EXPECT_TRUE(app.IsDevelopment());
  EXPECT_FALSE(app.debug);

  ServerConfig server = layer.ReadServerConfig();
  EXPECT_EQ(server.ListenAddress(), "0.0.0.0:8001");
  EXPECT_EQ(server.read_timeout, seconds(30));
  EXPECT_EQ(server.write_timeout, seconds(0));
  EXPECT_EQ(server.idle_timeout, seconds(120));

  DatabaseConfig database = layer.ReadDatabaseConfig();
  EXPECT_EQ(database.url, "");
  EXPECT_EQ(database.max_open_conns, 25);
  EXPECT_EQ(database.max_idle_conns, 5);
  EXPECT_EQ(database.conn_max_lifetime, minutes(5));

  LoggingConfig logging = layer.ReadLoggingConfig();
  EXPECT_EQ(logging.level, "info");
  EXPECT_EQ(logging.format, "auto");
}

TEST_F(LayerTest, EmptyOptionsFallBackToGenericNameAndPort) {
  Layer layer;
  // Skipping the file keeps a `.env` in the working directory from changing the result.
  ASSERT_FALSE(layer.Init(Options{.skip_env_file = true}));
  EXPECT_EQ(layer.ReadAppConfig().name, "service");
  EXPECT_EQ(layer.ReadServerConfig().port, 8080);
}

TEST_F(LayerTest, EnvironmentWinsOverFileWhichWinsOverDefault) {
  std::string path = WriteEnvFile(
      "SERVER_PORT=9000\n"
      "LOG_LEVEL=debug\n"
      "DATABASE_URL=postgres://file/db\n"
      "log_format=text\n");  // keys are not case-sensitive
  // SERVER_PORT now has a value at each level: 8001 as default, 9000 in the file and 9100 here.
  env_.Set("SERVER_PORT", "9100");
  env_.Set("LOG_LEVEL", "");  // an empty variable counts as unset
  Layer layer;
  ASSERT_FALSE(layer.Init(ServiceOptions(path)));

  EXPECT_EQ(layer.ReadServerConfig().port, 9100);                     // environment
  EXPECT_EQ(layer.ReadLoggingConfig().level, "debug");                // file
  EXPECT_EQ(layer.ReadLoggingConfig().format, "text");                // file
  EXPECT_EQ(layer.ReadDatabaseConfig().url, "postgres://file/db");    // file
  EXPECT_EQ(layer.ReadDatabaseConfig().max_open_conns, 25);           // default
  EXPECT_EQ(layer.GetString("not_a_setting"), "");
}

TEST_F(LayerTest, FileIsReadOnlyInDevelopment) {
  std::string path = WriteEnvFile("DATABASE_URL=postgres://file/db\n");
  struct Case {
    std::optional<std::string> environment;
    bool file_read;
  };
  // The first two cases fall back to the built-in default "development"; the others are compared
  // as given.
  const Case cases[] = {
      {std::nullopt, true},
      {"", true},
      {"development", true},
      {"production", false},
      {"Development", false},  // exact match only
  };
  for (const Case& c : cases) {
    // Ends with each pass, so no case inherits the variable of the one before.
    ScopedEnv scoped{{"APP_ENVIRONMENT", c.environment}};
    // A fresh layer per case is needed because file values from an earlier Init would stay in a
    // reused one.
    Layer layer;
    ASSERT_FALSE(layer.Init(ServiceOptions(path)));
    EXPECT_EQ(layer.ReadDatabaseConfig().url, c.file_read ? "postgres://file/db" : "")
        << c.environment.value_or("(unset)");
  }

  // APP_ENVIRONMENT is unset again here, so the file would be read if skip_env_file did not
  // prevent it.
  Layer skipped;
  ASSERT_FALSE(skipped.Init(Options{.env_file = path, .skip_env_file = true}));
  EXPECT_EQ(skipped.ReadDatabaseConfig().url, "");
}

TEST_F(LayerTest, FileCannotSwitchItselfOnOrOff) {
  // In production the file's own APP_ENVIRONMENT does not get it read.
  std::string path = WriteEnvFile("APP_ENVIRONMENT=development\nDATABASE_URL=postgres://file/db\n");
  {
    ScopedEnv scoped{{"APP_ENVIRONMENT", "production"}};
    Layer layer;
    ASSERT_FALSE(layer.Init(ServiceOptions(path)));
    EXPECT_EQ(layer.ReadDatabaseConfig().url, "");
    EXPECT_EQ(layer.ReadAppConfig().environment, "production");
  }
  // In development a file saying production is still read, and supplies the
  // environment value itself; a second Init reads it again all the same.
  path = WriteEnvFile("APP_ENVIRONMENT=production\nDATABASE_URL=postgres://file/db\n");
  Layer layer;
  ASSERT_FALSE(layer.Init(ServiceOptions(path)));
  // By now a lookup of APP_ENVIRONMENT gives "production" from the file, but Init consults only
  // the process environment and the defaults, which still say "development".
  ASSERT_FALSE(layer.Init(ServiceOptions(path)));
  EXPECT_EQ(layer.ReadDatabaseConfig().url, "postgres://file/db");
  EXPECT_EQ(layer.ReadAppConfig().environment, "production");
}

TEST_F(LayerTest, SetDefaultsCallbackAndEnvironmentDefault) {
  // The callback's APP_ENVIRONMENT default decides whether the file is read.
  std::string path = WriteEnvFile("DATABASE_URL=postgres://file/db\n");
  Layer layer;
  // The callback runs after the built-in defaults, so "staging" replaces "development" and the
  // file is passed over. FEATURE_LIMIT shows that a key the layer does not know can be given a
  // default and read back.
  ASSERT_FALSE(layer.Init(Options{.env_file = path, .set_defaults = [](Layer& l) {
                       l.SetDefault("APP_ENVIRONMENT", "staging");
                       l.SetDefault("FEATURE_LIMIT", "7");
                     }}));
  EXPECT_EQ(layer.ReadDatabaseConfig().url, "");
  EXPECT_EQ(layer.ReadAppConfig().environment, "staging");
  EXPECT_EQ(layer.GetInt("FEATURE_LIMIT"), 7);
}

TEST_F(LayerTest, UnparsableValuesReadAsZero) {
  // Each value fails in its own way: "80a" has trailing text, "soon" does not begin with a digit,
  // "yes" is not an accepted boolean word, and 99999999999 fits 64 bits but not an int. "90" is
  // the exception and does parse.
  ScopedEnv scoped{{"SERVER_PORT", "80a"},
                   {"SERVER_READ_TIMEOUT", "soon"},
                   {"SERVER_IDLE_TIMEOUT", "90"},  // a bare number counts nanoseconds
                   {"APP_DEBUG", "yes"},
                   {"DATABASE_MAX_OPEN_CONNS", "99999999999"}};
  Layer layer;
  ASSERT_FALSE(layer.Init(Options{.skip_env_file = true}));
  ServerConfig server = layer.ReadServerConfig();
  EXPECT_EQ(server.port, 0);
  EXPECT_EQ(server.read_timeout.count(), 0);
  EXPECT_EQ(server.idle_timeout.count(), 90);
  EXPECT_FALSE(layer.ReadAppConfig().debug);
  EXPECT_EQ(layer.ReadDatabaseConfig().max_open_conns, 0);
}

}  // namespace
}  // namespace korvane::config
