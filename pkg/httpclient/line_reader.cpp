/*
 * Cuts the body at each "\n" and keeps only the unfinished tail between calls. Call Feed for every
 * piece in order, then Finish once for the tail.
 */
#include "pkg/httpclient/line_reader.h"

namespace korvane::httpclient {

const Error ErrLineTooLong("token too long");

namespace {
std::string_view StripCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}
}  // namespace

Error LineReader::Feed(std::string_view data, const LineFunc& on_line) {
  while (!data.empty()) {
    size_t newline = data.find('\n');
    if (newline == std::string_view::npos) {
      // Checked before storing, so a body without line breaks cannot grow the tail past the limit.
      if (pending_.size() + data.size() > max_line_bytes_) return ErrLineTooLong;
      pending_.append(data);
      return Error();
    }
    std::string_view piece = data.substr(0, newline);
    data.remove_prefix(newline + 1);
    if (pending_.size() + piece.size() > max_line_bytes_) return ErrLineTooLong;
    Error err;
    if (pending_.empty()) {
      // A line lying wholly in this piece is passed on without a copy; the view is good only
      // during the call.
      err = on_line(StripCR(piece));
    } else {
      pending_.append(piece);
      err = on_line(StripCR(pending_));
      pending_.clear();
    }
    if (err) return err;
  }
  return Error();
}

Error LineReader::Finish(const LineFunc& on_line) {
  if (pending_.empty()) return Error();
  std::string last = std::move(pending_);
  pending_.clear();
  return on_line(StripCR(last));
}

}  // namespace korvane::httpclient
