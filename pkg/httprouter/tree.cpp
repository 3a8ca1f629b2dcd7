/*
 * Keeps route patterns in a tree with one level per path segment and looks paths up by depth-first
 * search with backtracking. Insert walks or creates nodes for a pattern and stores the route at
 * the last one; Find walks the same nodes, trying literal, then parameter, then tail. Parameter
 * names live in the route and values in the match, both in path order, so the nth value belongs to
 * the nth name. Endpoints that lack the method leave a note for the 405 answer.
 */
#include "pkg/httprouter/tree.h"

#include <algorithm>

namespace korvane::httprouter::detail {
namespace {

// The position in this array is the method's index. MethodIndex spells out the same numbers by
// hand, so the two must change together.
constexpr std::array<std::string_view, kMethodCount> kMethodNames = {
    "GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "CONNECT", "OPTIONS", "TRACE"};

// The routes registered at one place of the tree, one slot per method.
struct Endpoints {
  // Shared pointers let one route registered for every method fill all the slots.
  std::array<std::shared_ptr<const Route>, kMethodCount> by_method;
  // Methods in the order they were first registered (the Allow list).
  std::vector<uint8_t> order;

  bool empty() const { return order.empty(); }

  void Set(int method, const std::shared_ptr<const Route>& route) {
    // Must test the slot before it is filled: replacing a route then leaves the order alone, so
    // POST, PUT, POST lists POST, PUT.
    if (!by_method[method]) order.push_back(static_cast<uint8_t>(method));
    by_method[method] = route;
  }
};

bool IsParamSegment(std::string_view segment) {
  // The size test also keeps front and back off an empty segment. "{}" passes here and is refused
  // by Insert.
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

// Matching is case-sensitive and returns -1 for an unknown name. Switching on length first leaves
// at most two comparisons.
int MethodIndex(std::string_view method) {
  switch (method.size()) {
    case 3:
      if (method == "GET") return 0;
      if (method == "PUT") return 3;
      break;
    case 4:
      if (method == "POST") return 2;
      if (method == "HEAD") return 1;
      break;
    case 5:
      if (method == "PATCH") return 4;
      if (method == "TRACE") return 8;
      break;
    case 6:
      if (method == "DELETE") return 5;
      break;
    case 7:
      if (method == "OPTIONS") return 7;
      if (method == "CONNECT") return 6;
      break;
    default:
      break;
  }
  return -1;
}

std::string_view MethodName(int index) {
  return index >= 0 && index < kMethodCount ? kMethodNames[static_cast<size_t>(index)] : std::string_view();
}

struct TreeNode {
  // Static children sorted by segment text.
  std::vector<std::pair<std::string, std::unique_ptr<TreeNode>>> statics;
  // One child serves all parameter names at this place, which is why the names are kept per route.
  std::unique_ptr<TreeNode> param;
  // Routes whose pattern ends here, and routes with a "*" tail after here.
  Endpoints here;
  Endpoints tail;

  const TreeNode* FindStatic(std::string_view segment) const {
    auto it = std::lower_bound(statics.begin(), statics.end(), segment,
                               [](const auto& entry, std::string_view text) { return entry.first < text; });
    return it != statics.end() && it->first == segment ? it->second.get() : nullptr;
  }

  TreeNode& StaticChild(std::string_view segment) {
    auto it = std::lower_bound(statics.begin(), statics.end(), segment,
                               [](const auto& entry, std::string_view text) { return entry.first < text; });
    if (it == statics.end() || it->first != segment) {
      // Inserting at the lower bound keeps the sort order that FindStatic searches by. Nodes sit
      // behind pointers, so references to them survive the shift of entries.
      it = statics.emplace(it, std::string(segment), std::make_unique<TreeNode>());
    }
    return *it->second;
  }
};

namespace {

// Offers the endpoints of a candidate to the lookup: the route for the method,
// or a note of the methods that would have answered.
const Route* Offer(const Endpoints& endpoints, int method, Match& match) {
  // A node that is only a step towards longer patterns has no endpoints and must not turn a 404
  // into a 405.
  if (endpoints.empty()) return nullptr;
  if (const auto& route = endpoints.by_method[static_cast<size_t>(method)]) return route.get();
  match.method_not_allowed = true;
  for (uint8_t m : endpoints.order) {
    auto end = match.allowed.begin() + static_cast<std::ptrdiff_t>(match.allowed_count);
    if (std::find(match.allowed.begin(), end, m) == end) match.allowed[match.allowed_count++] = m;
  }
  return nullptr;
}

}  // namespace

Tree::Tree() : root_(std::make_unique<TreeNode>()) {}
Tree::~Tree() = default;

// Returns an empty string on success, otherwise the reason for refusal. "/" yields one empty
// literal segment and "/a/" yields "a" and then an empty one, which keeps "/a" and "/a/" apart.
std::string Tree::Insert(int method, std::string_view pattern, std::shared_ptr<Route> route) {
  if (pattern.empty() || pattern.front() != '/') return "pattern must begin with '/'";
  route->param_names.clear();

  TreeNode* node = root_.get();
  bool tail = false;
  std::string_view rest = pattern.substr(1);
  while (true) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (segment == "*") {
      if (!last) return "'*' must be the last segment of a pattern";
      route->param_names.emplace_back("*");
      tail = true;
    } else if (IsParamSegment(segment)) {
      std::string_view name = segment.substr(1, segment.size() - 2);
      if (name.empty() || name.find_first_of("{}*:") != std::string_view::npos) {
        return "malformed parameter segment '" + std::string(segment) + "'";
      }
      route->param_names.emplace_back(name);
      if (!node->param) node->param = std::make_unique<TreeNode>();
      node = node->param.get();
    } else {
      // Catches braces or a star mixed with text, such as "{id}.json", that IsParamSegment did not
      // accept.
      if (segment.find_first_of("{}*") != std::string_view::npos) {
        return "parameters and '*' must fill a whole segment, got '" + std::string(segment) + "'";
      }
      node = &node->StaticChild(segment);
    }
    // Counts the "*" tail too, since it takes a value like a parameter.
    if (route->param_names.size() > kMaxParams) return "too many parameters";
    if (last) break;
    rest = rest.substr(slash + 1);
  }

  Endpoints& endpoints = tail ? node->tail : node->here;
  // A negative method means every method, and it replaces routes set earlier for single ones.
  if (method < 0) {
    for (int m = 0; m < kMethodCount; ++m) endpoints.Set(m, route);
  } else {
    endpoints.Set(method, route);
  }
  return "";
}

namespace {

// `rest` is what remains of the path after `node`: "" or text starting with "/".
const Route* FindFrom(const TreeNode& node, std::string_view rest, int method, Match& match) {
  if (rest.empty()) return Offer(node.here, method, match);

  std::string_view after_slash = rest.substr(1);
  size_t slash = after_slash.find('/');
  std::string_view segment = after_slash.substr(0, slash);
  // Keeps its leading slash, so a trailing "/" still yields one more, empty segment.
  std::string_view remainder = slash == std::string_view::npos ? std::string_view() : after_slash.substr(slash);

  if (const TreeNode* child = node.FindStatic(segment)) {
    if (const Route* route = FindFrom(*child, remainder, method, match)) return route;
  }
  if (node.param && !segment.empty()) {
    // The value is pushed before descending and popped if the branch fails, so a later candidate
    // starts with the values of its own path.
    match.values[match.value_count++] = segment;
    if (const Route* route = FindFrom(*node.param, remainder, method, match)) return route;
    --match.value_count;
  }
  if (!node.tail.empty()) {
    // The tail takes the whole rest and not one segment: "/storage/a/b.png" gives "a/b.png".
    match.values[match.value_count++] = after_slash;
    if (const Route* route = Offer(node.tail, method, match)) return route;
    --match.value_count;
  }
  return nullptr;
}

}  // namespace

bool Tree::Find(int method, std::string_view path, Match& match) const {
  match.route = nullptr;
  match.value_count = 0;
  // FindFrom drops the first character unchecked and Offer indexes by method, so both are
  // validated here. An unknown method leaves before any 405 note is made.
  if (method < 0 || method >= kMethodCount || path.empty() || path.front() != '/') return false;
  match.route = FindFrom(*root_, path, method, match);
  return match.route != nullptr;
}

}  // namespace korvane::httprouter::detail
