// Development pages that list the e-mail templates and show each one
// rendered with sample data. The route table mounts them at "/dev/emails"
// and "/dev/emails/{purpose}" only in the development environment: they
// need no sign-in.
#pragma once

#include <memory>

#include "pkg/email/renderer.h"
#include "pkg/http/http.h"

namespace korvane::email {

class DevHandler {
 public:
  explicit DevHandler(std::shared_ptr<const Renderer> renderer) : renderer_(std::move(renderer)) {}

  // 200 HTML: one link per purpose, sorted.
  void List(http::ResponseWriter& w, http::Request& r) const;
  // 200 HTML: the purpose named by the path parameter "purpose", rendered
  // with its sample context; 500 plain text "render \"x\": <error>" when
  // rendering fails (an unknown purpose included).
  void Preview(http::ResponseWriter& w, http::Request& r) const;

 private:
  std::shared_ptr<const Renderer> renderer_;
};

// The sample context the preview of `purpose` renders (empty for purposes
// it has none for).
EmailContext SampleContext(std::string_view purpose);

}  // namespace korvane::email
