// The route tree of a router: patterns split into path segments, matched with
// the priority static segment > {name} parameter > "*" tail, backtracking to
// the next candidate when a branch has nothing for the request.
//
// Internal to pkg/httprouter. Lookups do not allocate; matched parameter values
// are views into the path that was looked up.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/http/http.h"

namespace korvane::httprouter::detail {

// The methods a route can be registered for, by index.
inline constexpr int kMethodCount = 9;
// Index of a method name ("GET" -> its index); -1 for any other text.
int MethodIndex(std::string_view method);
std::string_view MethodName(int index);

// Most parameters (the "*" tail included) a single pattern may have.
inline constexpr size_t kMaxParams = 16;

// A registered handler and the names of the pattern's parameters, in path
// order ("*" for a tail).
struct Route {
  http::Handler handler;
  std::vector<std::string> param_names;
  // The route pattern a request answered here is labelled with (mount
  // prefixes included); empty for the routes that only pass a request on to
  // a mounted router.
  std::string pattern;
};

// The result of a lookup.
struct Match {
  const Route* route = nullptr;
  std::array<std::string_view, kMaxParams> values{};
  size_t value_count = 0;
  // When no route answered but some path matched for other methods: those
  // methods, in registration order, without repeats.
  bool method_not_allowed = false;
  std::array<uint8_t, kMethodCount> allowed{};
  size_t allowed_count = 0;
};

struct TreeNode;

class Tree {
 public:
  Tree();
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Registers route (its handler and label set; the parameter names are
  // filled here) for one method index, or for every method when method is
  // -1. A later registration for the same method and pattern replaces the
  // earlier one. Returns an explanation when the pattern is malformed, "" on
  // success.
  std::string Insert(int method, std::string_view pattern, std::shared_ptr<Route> route);

  // Looks up path (starting with "/") for a method index; true when a route
  // answers, with match.route and the parameter values set.
  bool Find(int method, std::string_view path, Match& match) const;

 private:
  std::unique_ptr<TreeNode> root_;
};

}  // namespace korvane::httprouter::detail
