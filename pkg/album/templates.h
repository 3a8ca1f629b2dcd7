// The ready-made shot template sets an album can be created from: "portrait"
// (6 shots), "product" (4) and "character" (4).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane::album {

struct ShotTemplate {
  std::string label{};
  std::string direction{};
};

// The shots of the named set in album order; null for any other name
// (names are matched exactly).
const std::vector<ShotTemplate>* FindTemplateSet(std::string_view name);

// The names of the sets, in a fixed order.
std::vector<std::string_view> TemplateSetNames();

}  // namespace korvane::album
