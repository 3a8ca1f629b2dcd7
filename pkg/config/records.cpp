/*
 * Renders the configuration blocks as text: a listen address for the server and a JSON object for
 * each block. The JSON library finds the to_json overloads by argument type when a block is
 * converted to ordered_json, which keeps keys in insertion order, so the order written here is the
 * order in the output.
 */
#include "pkg/config/records.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace korvane::config {

std::string ServerConfig::ListenAddress() const { return fmt::format("{}:{}", host, port); }

void to_json(nlohmann::ordered_json& out, const AppConfig& app) {
  out = nlohmann::ordered_json{{"name", app.name}, {"environment", app.environment}, {"debug", app.debug}};
}

void to_json(nlohmann::ordered_json& out, const ServerConfig& server) {
  // count() yields plain nanoseconds, so a read timeout of 30s is written as 30000000000.
  out = nlohmann::ordered_json{{"host", server.host},
                               {"port", server.port},
                               {"read_timeout", server.read_timeout.count()},
                               {"write_timeout", server.write_timeout.count()},
                               {"idle_timeout", server.idle_timeout.count()}};
}

void to_json(nlohmann::ordered_json& out, const DatabaseConfig& database) {
  out = nlohmann::ordered_json{{"url", database.url},
                               {"max_open_conns", database.max_open_conns},
                               {"max_idle_conns", database.max_idle_conns},
                               {"conn_max_lifetime", database.conn_max_lifetime.count()}};
}

void to_json(nlohmann::ordered_json& out, const LoggingConfig& logging) {
  out = nlohmann::ordered_json{{"level", logging.level}, {"format", logging.format}};
}

}  // namespace korvane::config
