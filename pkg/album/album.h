// Album: a user's photo set of one subject. The subject description is the
// base of every prompt; the anchor image fixes what the subject looks like;
// each shot is a label with a camera and lighting direction, made from the
// anchor.
//
// A shot moves "pending" -> "generating" (a job was queued) -> "complete" or
// "failed" (the job finished). Resetting returns any shot to "pending". An
// album is ready for shots once its anchor URL is set.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane::album {

using Time = std::chrono::system_clock::time_point;

// Most shots one album may hold.
inline constexpr size_t kMaxShots = 20;

enum class ShotStatus {
  kPending,     // new or reset
  kGenerating,  // a job was queued
  kComplete,    // the image is stored
  kFailed,      // the last job failed
};

// "pending", "generating", "complete", "failed".
std::string_view StatusName(ShotStatus status);

struct Shot {
  int index = 0;  // 0-based position in the album
  std::string label{};
  std::string direction{};  // camera, framing and light instructions
  std::string image_url{};  // empty until made
  std::string job_id{};     // the last shot job
  ShotStatus status = ShotStatus::kPending;
  std::string error{};                  // the last job's failure text
  std::optional<Time> generated_at{};  // when the image was recorded as complete
};

struct Album {
  std::string id{};  // "alb_" and 32 lower-case hexadecimal digits
  std::string user_id{};  // the owner
  std::string name{};
  std::string subject_desc{};
  std::string anchor_url{};     // empty until made
  std::string anchor_job_id{};  // the last anchor job
  std::vector<Shot> shots{};    // in index order
  Time created_at{};
  Time updated_at{};
};

// {"index","label","direction","imageUrl","jobId","status"} plus "error" when
// not empty and "generatedAt" when set.
nlohmann::ordered_json ToJSON(const Shot& shot);
// {"id","userId","name","subjectDesc","anchorUrl","anchorJobId","shots",
// "createdAt","updatedAt"}; times are RFC 3339 in UTC.
nlohmann::ordered_json ToJSON(const Album& album);

}  // namespace korvane::album
