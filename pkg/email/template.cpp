/*
 * Implements a small template language with fields, if blocks, named templates and calls. The
 * parser cuts the source into literal text and {{...}} actions, keeps open blocks on a stack and
 * stores finished templates in the set as immutable node lists. Check then confirms that called
 * templates exist, which has to wait until all files are parsed. The executor walks the nodes,
 * appends to one output string and, in HTML mode, tracks the position in the markup so that a
 * value is escaped for its place.
 */
#include "pkg/email/template.h"

#include <fmt/format.h>

#include <vector>

#include "pkg/email/html_escape.h"
#include "pkg/strings/strings.h"

namespace korvane::email {

struct TemplateSet::Node {
  enum class Kind { kText, kField, kIf, kCall };
  Kind kind = Kind::kText;
  std::string text;  // literal text, field name or called template
  int line = 0;
  NodeList then_nodes{};
  NodeList else_nodes{};
};

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view Trim(std::string_view s) { return strings::Trim(s, " \t\n\r"); }

// Accepts ASCII letters, digits and underscores with no digit in front: "a1" passes, "1a" and
// "a.b" do not.
bool IsIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// `.Name` -> "Name"; "" when the text is not a field reference.
std::string_view FieldName(std::string_view s) {
  // A lone "." gives "" as well, and so does ".A.B", as there are no nested fields.
  if (!s.starts_with('.') || !IsIdentifier(s.substr(1))) return {};
  return s.substr(1);
}

// `"name"` followed by `rest`; false when the text does not start with a
// plain double-quoted name.
bool QuotedName(std::string_view s, std::string& name, std::string_view& rest) {
  if (!s.starts_with('"')) return false;
  size_t close = s.find('"', 1);
  if (close == std::string_view::npos) return false;
  std::string_view inner = s.substr(1, close - 1);
  if (inner.empty() || inner.find('\\') != std::string_view::npos) return false;
  name = std::string(inner);
  rest = Trim(s.substr(close + 1));
  return true;
}

int LineAt(std::string_view source, size_t offset) {
  int line = 1;
  for (size_t i = 0; i < offset && i < source.size(); ++i) {
    if (source[i] == '\n') ++line;
  }
  return line;
}

}  // namespace

// Keeps a stack of open blocks with the file itself at the bottom. New nodes go to the top frame,
// and {{end}} moves a finished block into its parent or into the set. The file name and the source
// are views, so both must outlive the parser.
class TemplateSet::Parser {
 public:
  Parser(TemplateSet& set, std::string_view file, std::string_view source)
      : set_(set), file_(file), source_(source) {}

  Error Run() {
    stack_.push_back(Frame{.kind = Frame::kFile, .line = 1});
    size_t pos = 0;
    while (pos < source_.size()) {
      size_t open = source_.find("{{", pos);
      std::string_view literal = source_.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos);
      if (open == std::string_view::npos) {
        AddText(literal);
        break;
      }
      int line = LineAt(source_, open);
      size_t close = source_.find("}}", open + 2);
      if (close == std::string_view::npos) return Fail(line, "unclosed action");
      std::string_view inner = source_.substr(open + 2, close - open - 2);
      // A dash trims only with a space beside it. {{- .Name -}} trims on both sides, while in
      // {{-.Name}} the dash stays in the action, which is then unknown. Both flags are read before
      // either dash is cut off.
      bool trim_left = inner.starts_with("- ") || inner == "-";
      bool trim_right = inner.ends_with(" -");
      if (trim_left) inner.remove_prefix(1);
      if (trim_right) inner.remove_suffix(1);
      // Must come before Action, which may open or close a block: the text in front of a tag
      // belongs to the block that was open until then.
      AddText(literal, trim_left);
      pos = close + 2;
      // Moves the start of the next literal past the white space, across line breaks too.
      if (trim_right) {
        while (pos < source_.size() && IsSpace(source_[pos])) ++pos;
      }
      if (Error err = Action(Trim(inner), line)) return err;
    }
    // Reports the line where the innermost open block began, not the end of the file.
    if (stack_.size() > 1) {
      const Frame& open = stack_.back();
      return Fail(open.line, open.kind == Frame::kIf ? "unclosed {{if}}" : "unclosed {{define}}");
    }
    // Text outside every define: a template named after the file, unless it
    // is only white space around the defines.
    bool blank = true;
    // A node other than text, such as a field, makes the file count as not blank.
    for (const Node& node : stack_.back().nodes) {
      if (node.kind != Node::Kind::kText || !Trim(node.text).empty()) blank = false;
    }
    if (!blank) return Define(std::string(file_), std::move(stack_.back().nodes), 1);
    return Error();
  }

 private:
  // Once in_else is set, nodes collects the else branch; the first branch has already moved into
  // node.then_nodes.
  struct Frame {
    enum Kind { kFile, kDefine, kIf } kind;
    int line = 0;
    std::string name{};           // kDefine
    Node node{};                  // kIf: the node being built
    std::vector<Node> nodes{};    // the nodes of the current branch
    bool in_else = false;
  };

  Error Fail(int line, std::string_view message) const {
    return errors::New(fmt::format("{}:{}: {}", file_, line, message));
  }

  // Joins neighbouring text into one node, for example around a comment, which leaves no node.
  // Trimming is limited to this literal and does not reach into text added before it.
  void AddText(std::string_view literal, bool trim_end = false) {
    if (trim_end) {
      while (!literal.empty() && IsSpace(literal.back())) literal.remove_suffix(1);
    }
    if (literal.empty()) return;
    std::vector<Node>& nodes = stack_.back().nodes;
    if (!nodes.empty() && nodes.back().kind == Node::Kind::kText) {
      nodes.back().text += literal;
    } else {
      nodes.push_back(Node{.kind = Node::Kind::kText, .text = std::string(literal)});
    }
  }

  Error Define(std::string name, std::vector<Node> nodes, int line) {
    // Names are unique across the whole set, including templates from files parsed earlier.
    // Templates stored before an error stay in the set.
    if (set_.templates_.contains(name)) return Fail(line, fmt::format("template {:?} defined twice", name));
    set_.templates_.emplace(std::move(name),
                            Definition{std::string(file_), std::make_shared<const std::vector<Node>>(std::move(nodes))});
    return Error();
  }

  Error Field(std::string_view name, int line) const {
    // A set created without field names accepts any name.
    if (!set_.fields_.empty() && !set_.fields_.contains(name)) return Fail(line, fmt::format("unknown field .{}", name));
    return Error();
  }

  // Receives the trimmed text between the braces. Each branch ends in a return, so whatever fits
  // none of them reaches the unknown action error.
  Error Action(std::string_view action, int line) {
    if (action.starts_with("/*")) {
      if (!action.ends_with("*/")) return Fail(line, "unclosed comment");
      return Error();
    }
    if (std::string_view name = FieldName(action); !name.empty()) {
      if (Error err = Field(name, line)) return err;
      stack_.back().nodes.push_back(Node{.kind = Node::Kind::kField, .text = std::string(name), .line = line});
      return Error();
    }
    // Without white space the search gives npos, and the whole action becomes the keyword with
    // empty arguments.
    std::string_view keyword = action.substr(0, action.find_first_of(" \t\n\r"));
    std::string_view args = Trim(action.substr(keyword.size()));
    if (keyword == "if") {
      std::string_view name = FieldName(args);
      if (name.empty()) return Fail(line, fmt::format("{{{{if}}}} needs one field, got {:?}", args));
      if (Error err = Field(name, line)) return err;
      // The nodes that follow collect in this frame until {{else}} or {{end}}.
      Frame frame{.kind = Frame::kIf, .line = line};
      frame.node = Node{.kind = Node::Kind::kIf, .text = std::string(name), .line = line};
      stack_.push_back(std::move(frame));
      return Error();
    }
    // There is no "else if": its arguments are not empty, so it ends as an unknown action.
    if (keyword == "else" && args.empty()) {
      Frame& frame = stack_.back();
      if (frame.kind != Frame::kIf || frame.in_else) return Fail(line, "unexpected {{else}}");
      // Closes the first branch and starts an empty list for the second.
      frame.node.then_nodes = std::make_shared<const std::vector<Node>>(std::move(frame.nodes));
      frame.nodes.clear();
      frame.in_else = true;
      return Error();
    }
    if (keyword == "end" && args.empty()) {
      // The bottom frame is the file and must stay, because Run and AddText rely on stack_.back().
      if (stack_.size() == 1) return Fail(line, "unexpected {{end}}");
      // Taken off the stack first, so that stack_.back() below is the parent that receives the
      // finished if node.
      Frame frame = std::move(stack_.back());
      stack_.pop_back();
      if (frame.kind == Frame::kDefine) return Define(std::move(frame.name), std::move(frame.nodes), frame.line);
      auto nodes = std::make_shared<const std::vector<Node>>(std::move(frame.nodes));
      if (frame.in_else) {
        frame.node.else_nodes = std::move(nodes);
      } else {
        frame.node.then_nodes = std::move(nodes);
      }
      stack_.back().nodes.push_back(std::move(frame.node));
      return Error();
    }
    if (keyword == "template" || keyword == "define") {
      std::string name;
      std::string_view rest;
      // In the format string, doubled braces print as single ones, so the keyword define comes out
      // as "{{define}} needs a quoted name".
      if (!QuotedName(args, name, rest)) return Fail(line, fmt::format("{{{{{}}}}} needs a quoted name", keyword));
      if (keyword == "define") {
        if (!rest.empty()) return Fail(line, "unexpected text after the name in {{define}}");
        if (stack_.size() != 1) return Fail(line, "{{define}} inside a block");
        stack_.push_back(Frame{.kind = Frame::kDefine, .line = line, .name = std::move(name)});
        return Error();
      }
      // {{template "x"}} and {{template "x" .}} mean the same: the called template sees all the
      // data.
      if (!rest.empty() && rest != ".") return Fail(line, "{{template}} passes only \".\"");
      // The name is not looked up here, since its define may follow later or in another file.
      stack_.back().nodes.push_back(Node{.kind = Node::Kind::kCall, .text = std::move(name), .line = line});
      return Error();
    }
    return Fail(line, fmt::format("unknown action {{{{{}}}}}", action));
  }

  TemplateSet& set_;
  std::string_view file_;
  std::string_view source_;
  std::vector<Frame> stack_;
};

TemplateSet::TemplateSet(std::set<std::string, std::less<>> fields) : fields_(std::move(fields)) {}

Error TemplateSet::Parse(std::string_view file_name, std::string_view source) {
  // The parser lives for this call alone, and the nodes own their strings, so the source may be
  // discarded afterwards.
  return Parser(*this, file_name, source).Run();
}

bool TemplateSet::Has(std::string_view name) const { return templates_.contains(name); }

// Looks at calls in both branches of an if, whether or not the data would ever lead there. Calls
// are not followed, because the outer loop visits each template anyway; templates that call each
// other in a circle pass and are stopped by the depth limit at run time.
Error TemplateSet::Check() const {
  for (const auto& [name, definition] : templates_) {
    // An explicit list of pending node lists takes the place of recursion into nested if blocks.
    std::vector<const std::vector<Node>*> pending = {definition.nodes.get()};
    while (!pending.empty()) {
      const std::vector<Node>* nodes = pending.back();
      pending.pop_back();
      for (const Node& node : *nodes) {
        if (node.kind == Node::Kind::kCall && !Has(node.text)) {
          return errors::New(fmt::format("{}:{}: no template {:?}", definition.file, node.line, node.text));
        }
        if (node.then_nodes) pending.push_back(node.then_nodes.get());
        if (node.else_nodes) pending.push_back(node.else_nodes.get());
      }
    }
  }
  return Error();
}

// One run of a template. The output and the HTML position are shared by all nested calls, so a
// called template continues in the markup exactly where its caller stopped.
class TemplateSet::Executor {
 public:
  Executor(const TemplateSet& set, const Data& data, Mode mode) : set_(set), data_(data), mode_(mode) {}

  Error Call(std::string_view name, int depth) {
    // Templates that include each other endlessly end here.
    constexpr int kMaxDepth = 32;
    auto it = set_.templates_.find(name);
    if (it == set_.templates_.end()) return errors::New(fmt::format("no template {:?}", name));
    // The outermost call has depth 0, so 32 levels of calls below it still run and the next one
    // fails. If blocks do not add to the depth.
    if (depth > kMaxDepth) return errors::New(fmt::format("template {:?} nested too deeply", name));
    return Run(it->second.file, *it->second.nodes, depth);
  }

  // Moves the output away, so it can be taken once, after a successful Call.
  std::string Take() { return std::move(out_); }

 private:
  Error Run(const std::string& file, const std::vector<Node>& nodes, int depth) {
    for (const Node& node : nodes) {
      switch (node.kind) {
        case Node::Kind::kText:
          out_ += node.text;
          // Literals are fed in output order, which tells Escape whether the next value lands in
          // text, in an attribute or elsewhere.
          if (mode_ == Mode::kHTML) html_.Feed(node.text);
          break;
        case Node::Kind::kField: {
          auto value = data_.find(node.text);
          // The parser checked the name against the allowed fields, but the data passed in may
          // still lack it.
          if (value == data_.end()) return errors::New(fmt::format("{}:{}: no field .{}", file, node.line, node.text));
          // Plain text has no markup to protect, so the value goes out unchanged.
          if (mode_ == Mode::kText) {
            out_ += value->second.text;
            break;
          }
          Result<std::string> escaped = html_.Escape(value->second);
          if (!escaped) return errors::Wrap(fmt::format("{}:{}: .{}: {{}}", file, node.line, node.text), escaped.error());
          out_ += *escaped;
          break;
        }
        case Node::Kind::kIf: {
          auto value = data_.find(node.text);
          if (value == data_.end()) return errors::New(fmt::format("{}:{}: no field .{}", file, node.line, node.text));
          // The branch depends on the set flag and not on the text: an ExpiresIn of "0" is unset.
          const NodeList& branch = value->second.set ? node.then_nodes : node.else_nodes;
          // Null when the block has no else, in which case nothing is written.
          if (branch) {
            if (Error err = Run(file, *branch, depth)) return err;
          }
          break;
        }
        case Node::Kind::kCall:
          if (Error err = Call(node.text, depth + 1)) return err;
          break;
      }
    }
    return Error();
  }

  const TemplateSet& set_;
  const Data& data_;
  Mode mode_;
  HTMLContext html_;
  std::string out_;
};

// Each call gets its own executor and leaves the set unchanged. On an error the output written so
// far is discarded with it.
Result<std::string> TemplateSet::Execute(std::string_view name, const Data& data, Mode mode) const {
  Executor executor(*this, data, mode);
  if (Error err = executor.Call(name, 0)) return Fail(err);
  return executor.Take();
}

}  // namespace korvane::email
