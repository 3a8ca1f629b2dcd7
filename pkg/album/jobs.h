// The payloads of the album jobs: "generate_anchor" makes the image that
// fixes an album's subject, "generate_shot" makes one shot from it.
//
// Reading is lenient, as for every job payload: a missing or non-text key
// reads as "", and the shot index is read in either numeric form (absent or
// not a number: 0).
#pragma once

#include <cstdint>
#include <string>

#include "pkg/queue/job.h"

namespace korvane::album {

struct AnchorJob {
  std::string album_id{};
  std::string user_id{};
  std::string subject_desc{};

  // {"albumId","userId","subjectDesc"}
  queue::Payload ToPayload() const;
  static AnchorJob FromPayload(const queue::Payload& payload);
};

struct ShotJob {
  std::string album_id{};
  std::string user_id{};
  int64_t shot_index = 0;
  std::string anchor_url{};
  std::string subject_desc{};
  std::string direction{};

  // {"albumId","userId","shotIndex","anchorUrl","subjectDesc","direction"}
  queue::Payload ToPayload() const;
  static ShotJob FromPayload(const queue::Payload& payload);
};

}  // namespace korvane::album
