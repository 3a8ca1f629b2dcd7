// Album: the endpoints of a signed-in user's photo albums. Creating, reading
// and deleting answer at once; asking for the anchor or for shots queues
// generation jobs and answers 202 with their ids, and the results reach the
// owner as live events on "user:<id>". Another user's album answers 404
// everywhere, exactly like a missing one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/auth/user.h"
#include "pkg/errors/error.h"
#include "pkg/http/http.h"
#include "pkg/logging/logger.h"
#include "services/korvane/internal/service/album_service.h"

namespace korvane::api::handlers {

// One entry of the shots of POST /albums. An empty label or direction is
// accepted; a long one is not (the direction goes into every prompt).
struct ShotTemplateBody {
  std::string label{};
  std::string direction{};

  void Describe(auto& fields) {
    fields("label", label, "max=100");
    fields("direction", direction, "max=1000");
  }
};

// Body of POST /albums. With a template set named, its shots replace the
// body's (which must still hold 1 to 20 entries).
struct CreateAlbumRequest {
  std::string name{};
  std::string subject_desc{};
  std::vector<ShotTemplateBody> shots{};
  std::string template_set{};

  void Describe(auto& fields) {
    fields("name", name, "required,min=1,max=100");
    fields("subjectDesc", subject_desc, "required,min=1,max=500");
    fields("shots", shots, "required,min=1,max=20");
    fields("templateSet", template_set, "max=50");
  }
};

class Album {
 public:
  Album(std::shared_ptr<const service::AlbumService> service, const logging::Logger& logger);

  // GET /albums: 200, the caller's albums, newest first.
  Error List(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  // POST /albums: 201, the album.
  Error Create(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  // GET /albums/{id}: 200, the album.
  Error Get(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  // DELETE /albums/{id}: 204.
  Error Delete(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  // The three generation routes answer 429 "too many jobs in progress" past
  // the caller's unfinished jobs (an all-shots request counts once, and waits
  // for the caller's previous batch), and the anchor and one-shot routes 409
  // "anchor is already generating" / "shot is already generating" while the
  // job last queued for it is unfinished.
  //
  // POST /albums/{id}/anchor: 202 {"jobId"}.
  Error GenerateAnchor(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  // POST /albums/{id}/shots: 202 {"jobIds"}, the shots queued ("pending" and
  // "failed" ones), possibly none.
  Error GenerateAllShots(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  // POST /albums/{id}/shots/{index}: 202 {"jobId"}.
  Error GenerateShot(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  // DELETE /albums/{id}/shots/{index}: 204.
  Error ResetShot(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;

 private:
  std::shared_ptr<const service::AlbumService> service_;
  logging::Logger logger_;
};

}  // namespace korvane::api::handlers
