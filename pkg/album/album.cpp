/*
 * Turns albums and their shots into JSON whose keys keep the order of assignment. The album form
 * calls the shot form for each shot, which takes its status text from StatusName.
 */
#include "pkg/album/album.h"

#include "pkg/timefmt/timefmt.h"

namespace korvane::album {

std::string_view StatusName(ShotStatus status) {
  switch (status) {
    case ShotStatus::kPending:
      return "pending";
    case ShotStatus::kGenerating:
      return "generating";
    case ShotStatus::kComplete:
      return "complete";
    case ShotStatus::kFailed:
      return "failed";
  }
  // Reached only by a value outside the enum. Without a default case, compilers can warn when a
  // new status isn't handled.
  return "pending";
}

nlohmann::ordered_json ToJSON(const Shot& shot) {
  nlohmann::ordered_json out;
  out["index"] = shot.index;
  out["label"] = shot.label;
  out["direction"] = shot.direction;
  out["imageUrl"] = shot.image_url;
  out["jobId"] = shot.job_id;
  out["status"] = StatusName(shot.status);
  // Only the error and the time are left out when unset; an empty image URL or job ID is still
  // written as "".
  if (!shot.error.empty()) out["error"] = shot.error;
  if (shot.generated_at) out["generatedAt"] = timefmt::RFC3339Nano(*shot.generated_at);
  return out;
}

nlohmann::ordered_json ToJSON(const Album& album) {
  nlohmann::ordered_json out;
  out["id"] = album.id;
  out["userId"] = album.user_id;
  out["name"] = album.name;
  out["subjectDesc"] = album.subject_desc;
  out["anchorUrl"] = album.anchor_url;
  out["anchorJobId"] = album.anchor_job_id;
  // Starting from an explicit array makes an album without shots give [] instead of null.
  nlohmann::ordered_json shots = nlohmann::ordered_json::array();
  for (const Shot& shot : album.shots) shots.push_back(ToJSON(shot));
  out["shots"] = std::move(shots);
  out["createdAt"] = timefmt::RFC3339Nano(album.created_at);
  out["updatedAt"] = timefmt::RFC3339Nano(album.updated_at);
  return out;
}

}  // namespace korvane::album
