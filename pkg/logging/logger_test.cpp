/*
 * Checks the logger from the caller's side: many tests log into a MemorySink and compare the
 * captured lines, while others call the encoders, parsers, context helpers or sinks directly. JSON
 * records are parsed with nlohmann's ordered_json, which keeps members in written order, so order
 * can be checked as well as content. The threaded tests join their writers before they read the
 * lines. One test changes APP_ENVIRONMENT for the whole process and puts it back at its end.
 */
#include "pkg/logging/logger.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/logging/async_sink.h"
#include "pkg/logging/encode.h"
#include "pkg/logging/handler.h"
#include "pkg/logging/sinks.h"

namespace korvane::logging {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;

// A logger together with the in-memory sink that receives its records. sink is declared before
// logger because members are initialized in declaration order and the constructor hands sink to
// New.
struct Captured {
  std::shared_ptr<MemorySink> sink = std::make_shared<MemorySink>();
  Logger logger;

  explicit Captured(Format format, Level level = Level::Debug, bool add_source = false)
      : logger(New(Config{.level = level, .format = format, .output = sink, .add_source = add_source, .environment = {}})) {}

  std::vector<std::string> Lines() const { return sink->Lines(); }
  std::string Only() const {
    auto lines = Lines();
    // EXPECT rather than ASSERT, since ASSERT can only be used in a function returning void; the
    // empty text returned for no lines then makes OnlyJSON fail to parse.
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? "" : lines.front();
  }
  Json OnlyJSON() const { return Json::parse(Only()); }
};

std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Logs one attribute of each kind to pin both the order of the members and the JSON type of each
// value. The bytes value is the largest uint64_t, which would come out as -1 if it took the signed
// path.
TEST(LoggerJSON, RecordLayoutAndValueKinds) {
  Captured c(Format::JSON);
  c.logger.Info("request completed", {{"path", "/a \"b\"\n<x>"},
                                      {"status", 200},
                                      {"bytes", uint64_t{18446744073709551615u}},
                                      {"ok", true},
                                      {"ratio", 0.25},
                                      {"elapsed", 1500ms},
                                      {"nothing", nullptr},
                                      {"error", errors::New("boom")},
                                      {"names", std::vector<std::string>{"a(1)", "\"b\""}}});
  const std::string line = c.Only();
  const Json record = Json::parse(line);
  EXPECT_THAT(Keys(record), ElementsAre("time", "level", "msg", "path", "status", "bytes", "ok", "ratio",
                                        "elapsed", "nothing", "error", "names"));
  EXPECT_THAT(record["time"].get<std::string>(), MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z)"));
  EXPECT_EQ(record["level"], "INFO");
  EXPECT_EQ(record["msg"], "request completed");
  EXPECT_EQ(record["path"], "/a \"b\"\n<x>");
  EXPECT_EQ(record["status"], 200);
  EXPECT_EQ(record["bytes"].get<uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(record["ok"], true);
  EXPECT_EQ(record["ratio"], 0.25);
  EXPECT_EQ(record["elapsed"], 1'500'000'000);
  EXPECT_TRUE(record["nothing"].is_null());
  EXPECT_EQ(record["error"], "boom");
  // The json delimiter is needed because the text holds )" inside, which would end a plain raw
  // string.
  EXPECT_EQ(record["names"], Json::parse(R"json(["a(1)", "\"b\""])json"));
}

TEST(LoggerJSON, StringsStayValidJSON) {
  Captured c(Format::JSON);
  // The literal is split because a hex escape takes all hex digits that follow, and b is one. 0xff
  // can never occur in UTF-8 and 0xc3 is a lead byte with nothing after it, so both must be
  // replaced.
  const std::string invalid_utf8 = "a\xff" "b\xc3";
  c.logger.Info("m", {{"ctl", std::string_view("\x01\x1f\x7f", 3)},
                      {"utf8", "caf\xc3\xa9 \xe2\x80\xa8"},
                      {"bad", invalid_utf8}});
  const std::string line = c.Only();
  EXPECT_THAT(line, HasSubstr(R"("ctl":"\u0001\u001f)"));
  EXPECT_THAT(line, HasSubstr(R"(\u2028")"));  // would end the line for some JavaScript readers
  const Json record = Json::parse(line);
  EXPECT_EQ(record["utf8"], "caf\xc3\xa9 \xe2\x80\xa8");
  EXPECT_EQ(record["bad"], "a\xef\xbf\xbd" "b\xef\xbf\xbd");
}

TEST(LoggerJSON, SourceIsAnObjectBeforeMsg) {
  Captured c(Format::JSON, Level::Debug, /*add_source=*/true);
  // Must stay directly above the call: the logger records the line where its default Loc argument
  // is evaluated, which is the call site.
  const int line = __LINE__ + 1;
  c.logger.Warn("careful");
  const Json record = c.OnlyJSON();
  EXPECT_THAT(Keys(record), ElementsAre("time", "level", "source", "msg"));
  EXPECT_EQ(record["level"], "WARN");
  EXPECT_THAT(record["source"]["file"].get<std::string>(), HasSubstr("logger_test.cpp"));
  EXPECT_EQ(record["source"]["line"], line);
  EXPECT_THAT(record["source"]["function"].get<std::string>(), HasSubstr("TestBody"));
}

TEST(LoggerJSON, GroupsNestAndEmptyGroupsAreLeftOut) {
  Captured c(Format::JSON);
  const Logger base = c.logger.With({{"service", "korvane"}});
  // The With puts method into http, so http is already open in the rendered text, while req is
  // still pending. The first record below therefore closes two groups and the second, which brings
  // no attribute, only http.
  const Logger grouped = base.WithGroup("http").With({{"method", "GET"}}).WithGroup("req");

  grouped.Info("with attrs", {{"id", 7}});
  grouped.Info("without attrs");
  base.WithGroup("unused").Info("plain", {});

  auto lines = c.Lines();
  ASSERT_EQ(lines.size(), 3u);
  const Json first = Json::parse(lines[0]);
  EXPECT_EQ(first["service"], "korvane");
  EXPECT_EQ(first["http"], Json::parse(R"({"method":"GET","req":{"id":7}})"));
  const Json second = Json::parse(lines[1]);
  EXPECT_EQ(second["http"], Json::parse(R"({"method":"GET"})"));
  const Json third = Json::parse(lines[2]);
  EXPECT_THAT(Keys(third), ElementsAre("time", "level", "msg", "service"));
}

// A repeated key is read differently by different log tools, so each key
// is written once in its group: the record's own value wins over a derived
// logger's, a later With over an earlier one, the last of a record's own.
TEST(Logger, EachKeyOnceInItsGroup) {
  struct Case {
    std::string name;
    std::function<void(const Logger&)> log;
    std::string json;  // the attributes after "msg"
    std::string text;
  };
  // A key that is replaced loses its old place and appears where the new value is written: a=1 b=2
  // followed by a=3 gives b=2 a=3. In the last case the dropped attribute is the first in g, so b
  // has to lose its leading comma for the JSON to parse.
  const std::vector<Case> cases = {
      {"record over derived",
       [](const Logger& l) { l.WithService("server").Info("m", {{"service", "korvane"}, {"port", 1}}); },
       R"({"service":"korvane","port":1})", "service=korvane port=1"},
      {"later With over earlier",
       [](const Logger& l) { l.With({{"a", 1}, {"b", 2}}).With({{"a", 3}}).Info("m"); },
       R"({"b":2,"a":3})", "b=2 a=3"},
      {"last of the record's own",
       [](const Logger& l) { l.Info("m", {{"a", 1}, {"b", 2}, {"a", 3}}); },
       R"({"b":2,"a":3})", "b=2 a=3"},
      {"the same key in another group stays",
       [](const Logger& l) { l.With({{"a", 1}}).WithGroup("g").Info("m", {{"a", 2}}); },
       R"({"a":1,"g":{"a":2}})", "a=1 g.a=2"},
      {"the first of a group replaced",
       [](const Logger& l) { l.WithGroup("g").With({{"a", 1}, {"b", 2}}).Info("m", {{"a", 3}}); },
       R"({"g":{"b":2,"a":3}})", "g.b=2 g.a=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Captured json(Format::JSON);
    c.log(json.logger);
    Json record = json.OnlyJSON();
    for (const char* fixed : {"time", "level", "msg"}) record.erase(fixed);
    EXPECT_EQ(record.dump(), Json::parse(c.json).dump()) << json.Only();
    Captured text(Format::Text);
    c.log(text.logger);
    EXPECT_THAT(text.Only(), ::testing::EndsWith("msg=m " + c.text));
  }
}

TEST(LoggerText, RecordLayoutQuotingAndGroups) {
  Captured c(Format::Text, Level::Debug, /*add_source=*/true);
  // Marks the line that holds the Error call; its arguments run on below but do not change the
  // expected line.
  const int line = __LINE__ + 1;
  c.logger.WithGroup("http").With({{"method", "GET"}}).Error(
      "request completed", {{"status", 500},
                            {"path", "/x"},
                            {"agent", "curl/8 (x)"},
                            {"eq", "a=b"},
                            {"quote", "say \"hi\""},
                            {"empty", ""},
                            {"took", 250ms},
                            {"nil", nullptr},
                            {"one", std::vector<std::string>{"a(1)"}},
                            {"two", std::vector<std::string>{"a(1)", "b(2)"}}});
  const std::string text = c.Only();
  EXPECT_THAT(text, MatchesRegex(R"(time=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z level=ERROR source=.*)"));
  EXPECT_THAT(text, HasSubstr("logger_test.cpp:" + std::to_string(line) + " msg=\"request completed\""));
  // Quotes appear where a bare value would be misread: a blank, an = sign, a quote or empty text.
  // A list is one value, so [a(1)] stays bare while the blank between two items puts the whole
  // list in quotes.
  EXPECT_THAT(text, HasSubstr(" msg=\"request completed\" http.method=GET http.status=500 http.path=/x "
                              "http.agent=\"curl/8 (x)\" http.eq=\"a=b\" http.quote=\"say \\\"hi\\\"\" "
                              "http.empty=\"\" http.took=250ms http.nil=<nil> http.one=[a(1)] "
                              "http.two=\"[a(1) b(2)]\""));
}

TEST(Encode, StringEscapesOfBothForms) {
  struct Case {
    std::string_view in, json, text;
  };
  const Case cases[] = {
      {"plain", R"("plain")", "plain"},
      {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"l1\nl2\tx\r", R"("l1\nl2\tx\r")", R"("l1\nl2\tx\r")"},
      {std::string_view("\x00\x01\x7f", 3), "\"\\u0000\\u0001\x7f\"", R"("\x00\x01\x7f")"},
      {"ok\xff", "\"ok\xef\xbf\xbd\"", R"("ok\xff")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string json, text;
    encode::AppendJSONString(json, c.in);
    encode::AppendTextString(text, c.in);
    EXPECT_EQ(json, c.json);
    EXPECT_EQ(text, c.text);
  }
}

// 3723004 ms is 3600 s + 120 s + 3.004 s, hence 1h2m3.004s. Once a larger unit is written the
// smaller ones stay even at zero, as in 1h0m0s, and a negative value carries one leading minus.
TEST(LoggerText, DurationsReadLikeClockText) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string_view want;
  } cases[] = {
      {0ns, "0s"},          {1ns, "1ns"},        {1500ns, "1.5µs"},     {250ms, "250ms"},
      {1500ms, "1.5s"},     {90s, "1m30s"},      {3600s, "1h0m0s"},      {-2500ms, "-2.5s"},
      {3723004ms, "1h2m3.004s"},
  };
  for (const Case& tc : cases) {
    std::string out;
    encode::AppendDuration(out, tc.d.count());
    EXPECT_EQ(out, tc.want) << tc.d.count();
  }
}

// The cases run in order: two times in one second, then the next second, then an earlier year.
// Each result must depend on its own time alone and not on the call before it; 1 ms must be padded
// to .001.
TEST(LoggerText, TimestampsAreUTCWithMilliseconds) {
  using namespace std::chrono;
  const sys_time<milliseconds> base = sys_days{year{2024} / 5 / 1} + 12h + 3min + 4s;
  const std::pair<sys_time<milliseconds>, std::string_view> cases[] = {
      {base + 56ms, "2024-05-01T12:03:04.056Z"},
      {base + 999ms, "2024-05-01T12:03:04.999Z"},  // same second as before
      {base + 1000ms, "2024-05-01T12:03:05.000Z"},
      {sys_days{year{1999} / 12 / 31} + 23h + 59min + 59s + 1ms, "1999-12-31T23:59:59.001Z"},
  };
  for (const auto& [t, want] : cases) {
    std::string out;
    encode::AppendTimestamp(out, t);
    EXPECT_EQ(out, want);
  }
}

TEST(Logger, LevelsBelowTheMinimumAreDropped) {
  // Warn is 2, so Debug (0) and Info (1) are dropped and the limit itself passes. Log and LogAttrs
  // are both called, as each does its own check.
  Captured c(Format::JSON, Level::Warn);
  EXPECT_FALSE(c.logger.Enabled(Level::Info));
  EXPECT_TRUE(c.logger.Enabled(Level::Warn));
  c.logger.Debug("d");
  c.logger.Info("i");
  c.logger.Warn("w");
  c.logger.Log(Level::Error, "e");
  const Attr attrs[] = {{"k", 1}};
  c.logger.LogAttrs(Level::Info, "dropped", attrs, 1);
  c.logger.LogAttrs(Level::Error, "kept", attrs, 1);
  std::vector<std::string> messages;
  for (const auto& line : c.Lines()) messages.push_back(Json::parse(line)["msg"]);
  EXPECT_THAT(messages, ElementsAre("w", "e", "kept"));
}

TEST(Logger, DerivationLeavesTheOriginalAlone) {
  Captured c(Format::JSON);
  const Logger derived = c.logger.WithComponent("queue").WithService("korvane").WithError(errors::New("bad"));
  // The same handler pointer shows that a success value or an empty list builds nothing new.
  EXPECT_EQ(c.logger.WithError(Error()).handler(), c.logger.handler());
  EXPECT_EQ(c.logger.With({}).handler(), c.logger.handler());

  derived.Info("one");
  c.logger.Info("two");
  auto lines = c.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(Keys(Json::parse(lines[0])), ElementsAre("time", "level", "msg", "component", "service", "error"));
  EXPECT_THAT(Keys(Json::parse(lines[1])), ElementsAre("time", "level", "msg"));
}

TEST(Logger, DefaultLoggerDiscards) {
  Logger none;
  EXPECT_FALSE(none.Enabled(Level::Error));
  // Each derivation keeps the null handler, so the chain must run through without touching one.
  none.With({{"a", 1}}).WithGroup("g").Error("nothing happens");
}

// Four threads write 200 records each, 800 in all. The pad grows from 0 to 199 characters, so
// records differ in length, and text mixed from two threads would fail to parse or change the
// count.
TEST(Logger, ConcurrentRecordsStayWhole) {
  Captured c(Format::JSON);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const Logger logger = c.logger.With({{"thread", t}});
      for (int i = 0; i < 200; ++i) logger.Info("tick", {{"i", i}, {"pad", std::string(static_cast<size_t>(i), 'x')}});
    });
  }
  for (auto& th : threads) th.join();
  auto lines = c.Lines();
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& line : lines) EXPECT_EQ(Json::parse(line)["msg"], "tick");
}

TEST(Config, ParseLevelAndFormat) {
  const std::pair<std::string_view, Level> levels[] = {
      {"debug", Level::Debug}, {" Warning ", Level::Warn}, {"WARN", Level::Warn}, {"error", Level::Error},
      {"info", Level::Info},   {"verbose", Level::Info},   {"", Level::Info},
  };
  for (const auto& [text, want] : levels) EXPECT_EQ(ParseLevel(text), want) << text;

  const std::pair<std::string_view, Format> formats[] = {
      {"json", Format::JSON}, {" Console", Format::Text}, {"TEXT", Format::Text}, {"auto", Format::JSON}, {"", Format::JSON},
  };
  for (const auto& [text, want] : formats) EXPECT_EQ(ParseFormat(text), want) << text;
}

TEST(Config, EnvironmentChoosesTheForm) {
  auto sink = std::make_shared<MemorySink>();
  const Logger dev = New(Config{.level = Level::Info, .format = Format::JSON, .output = sink, .add_source = false, .environment = "development"});
  EXPECT_EQ(dev.handler()->format(), Format::Text);
  // The environment is compared exactly, so the capital D leaves the JSON format in place.
  const Logger prod = New(Config{.level = Level::Info, .format = Format::JSON, .output = sink, .add_source = false, .environment = "Development"});
  EXPECT_EQ(prod.handler()->format(), Format::JSON);

  const char* saved = std::getenv("APP_ENVIRONMENT");
  // Copied now, because setenv may invalidate the pointer that getenv returned.
  const std::string restore = saved == nullptr ? "" : saved;
  ::setenv("APP_ENVIRONMENT", "production", 1);
  const Logger production = Default();
  EXPECT_EQ(production.handler()->format(), Format::JSON);
  EXPECT_EQ(production.handler()->level(), Level::Info);
  ::unsetenv("APP_ENVIRONMENT");
  const Logger development = Default();
  EXPECT_EQ(development.handler()->format(), Format::Text);
  EXPECT_EQ(development.handler()->level(), Level::Debug);
  // If the variable was unset at the start, the unsetenv above has already restored that. The
  // checks use EXPECT so that a failure still gets here.
  if (saved != nullptr) ::setenv("APP_ENVIRONMENT", restore.c_str(), 1);
}

TEST(Context, ValuesRoundTrip) {
  Captured c(Format::JSON);
  const Logger fallback;
  Context ctx;
  EXPECT_EQ(FromContext(ctx, fallback).handler(), nullptr);
  EXPECT_EQ(RequestIDFrom(ctx), "");

  // Each call wraps the context made by the one inside it, and all three values must still be
  // found in the last.
  ctx = WithTraceID(WithRequestID(NewContext(ctx, c.logger), "req-1"), "trace-1");
  EXPECT_EQ(FromContext(ctx, fallback).handler(), c.logger.handler());
  EXPECT_EQ(RequestIDFrom(ctx), "req-1");
  EXPECT_EQ(TraceIDFrom(ctx), "trace-1");
}

TEST(Sinks, FileSinkAppendsRecords) {
  const std::string path = ::testing::TempDir() + "/logging_file_sink.log";
  // The sink appends, so lines left by an earlier run have to go first.
  std::remove(path.c_str());
  {
    // The block ends the sink's life before the file is read back below.
    auto sink = OpenFileSink(path);
    ASSERT_TRUE(sink.has_value());
    New(Config{.level = Level::Info, .format = Format::Text, .output = *sink, .add_source = false, .environment = {}})
        .Info("written");
  }
  EXPECT_FALSE(OpenFileSink("/nonexistent-dir/x.log").has_value());
  std::FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[256] = {};
  const size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
  std::fclose(f);
  EXPECT_THAT(std::string(buf, n), StartsWith("time="));
  EXPECT_THAT(std::string(buf, n), HasSubstr("msg=written\n"));
}

TEST(Sinks, AsyncSinkPassesEveryRecordOnInOrder) {
  auto target = std::make_shared<MemorySink>();
  {
    // A tiny buffer makes writers wait for room now and then.
    auto async = std::make_shared<AsyncSink>(target, 256);
    const Logger logger = New(Config{.level = Level::Info, .format = Format::JSON, .output = async, .add_source = false, .environment = {}});
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 300; ++i) logger.Info("tick", {{"thread", t}, {"i", i}});
      });
    }
    for (auto& th : threads) th.join();
    // After the join nothing else is writing, so Flush must bring the count to exactly 3 times
    // 300.
    async->Flush();
    EXPECT_EQ(target->Lines().size(), 900u);
    logger.Info("last");  // still buffered when the sink goes away
  }
  // logger and async are gone by now, and with them the last references to the AsyncSink, so its
  // destructor must have passed on the 901st record.
  const auto lines = target->Lines();
  ASSERT_EQ(lines.size(), 901u);
  // Threads may interleave freely, so order is checked per thread: next[t] is the i expected from
  // thread t. The loop stops before the final line, which has no thread member.
  int next[3] = {0, 0, 0};
  for (size_t k = 0; k + 1 < lines.size(); ++k) {
    const Json record = Json::parse(lines[k]);
    const int t = record["thread"];
    EXPECT_EQ(record["i"], next[t]++);
  }
  EXPECT_EQ(Json::parse(lines.back())["msg"], "last");
}

}  // namespace
}  // namespace korvane::logging
