// The relay's chat answers for the persona pipeline: the profile answer each
// of the four questions asks for, or a video link for video requests.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "pkg/personagen/testing/model_answers.h"

namespace korvane::e2e {

inline std::string PersonaChatAnswer(const std::string& relay_url, const nlohmann::json& request) {
  std::string content;
  if (request.value("model", "").find("veo") != std::string::npos) {
    content = "Here is your video: " + relay_url + "/files/clip.mp4";
  } else {
    const std::string prompt = request["messages"][0]["content"].is_string()
                                   ? request["messages"][0]["content"].get<std::string>()
                                   : request["messages"][0]["content"].dump();
    namespace answers = personagen::testing;
    if (prompt.find("synthetic persona profile") != std::string::npos) {
      content = "```json\n" + std::string(answers::kIdentityAnswer) + "\n```";
    } else if (prompt.find("HEXACO") != std::string::npos) {
      content = std::string(answers::kPsychologyAnswer);
    } else if (prompt.find("lifestyle profile") != std::string::npos) {
      content = "Sure! " + std::string(answers::kLifestyleAnswer);
    } else {
      content = std::string(answers::kDNAAnswer);
    }
  }
  return nlohmann::json{{"id", "c1"},
                        {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}}
      .dump();
}

}  // namespace korvane::e2e
