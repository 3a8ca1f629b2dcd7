/*
 * Converts the two album job records to queue payloads and back, with the same camelCase keys on
 * both sides.
 */
#include "pkg/album/jobs.h"

#include "pkg/queue/payload.h"

namespace korvane::album {

// A key renamed here has to be renamed in FromPayload too, and jobs already queued under the old
// key would no longer fill the field.
queue::Payload AnchorJob::ToPayload() const {
  return {{"albumId", album_id}, {"userId", user_id}, {"subjectDesc", subject_desc}};
}

AnchorJob AnchorJob::FromPayload(const queue::Payload& payload) {
  return AnchorJob{
      .album_id = queue::PayloadString(payload, "albumId"),
      .user_id = queue::PayloadString(payload, "userId"),
      .subject_desc = queue::PayloadString(payload, "subjectDesc"),
  };
}

queue::Payload ShotJob::ToPayload() const {
  return {{"albumId", album_id},       {"userId", user_id},         {"shotIndex", shot_index},
          {"anchorUrl", anchor_url},   {"subjectDesc", subject_desc}, {"direction", direction}};
}

ShotJob ShotJob::FromPayload(const queue::Payload& payload) {
  // When PayloadInt yields no value the index becomes 0, so a missing index does not stop the
  // decoding.
  return ShotJob{
      .album_id = queue::PayloadString(payload, "albumId"),
      .user_id = queue::PayloadString(payload, "userId"),
      .shot_index = queue::PayloadInt(payload, "shotIndex").value_or(0),
      .anchor_url = queue::PayloadString(payload, "anchorUrl"),
      .subject_desc = queue::PayloadString(payload, "subjectDesc"),
      .direction = queue::PayloadString(payload, "direction"),
  };
}

}  // namespace korvane::album
