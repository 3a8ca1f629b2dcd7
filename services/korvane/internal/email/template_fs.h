// The e-mail templates of the service, compiled into the binary from the
// folder "templates" beside this file (see the renderer in pkg/email for
// the layout of the set).
#pragma once

#include "pkg/embed/file_set.h"

namespace korvane::emailtemplates {

// Paths start with "templates/".
const embed::FileSet& TemplateFS();

}  // namespace korvane::emailtemplates
