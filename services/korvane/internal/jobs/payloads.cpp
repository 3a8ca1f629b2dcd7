/*
 * Converts each job record to and from its key-value payload, and answers two questions about
 * jobs: who owns one, and which types count towards the cap on unfinished jobs. ToPayload and
 * FromPayload of a record must use identical keys, since a key that differs reads back as a
 * default instead of failing. Owner relies on the same FromPayload functions, so a changed user
 * key affects ownership as well as the handlers.
 */
#include "services/korvane/internal/jobs/payloads.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>

#include "pkg/queue/payload.h"

namespace korvane::jobs {
namespace {

using queue::PayloadInt;
using queue::PayloadString;

// Saturates instead of wrapping: with a 32-bit int, 3000000000 becomes 2147483647. The clamp has
// to run in 64 bits, before the cast narrows the value.
int ClampToInt(int64_t n) { return static_cast<int>(std::clamp<int64_t>(n, INT_MIN, INT_MAX)); }

// The number under key as an int (clamped), or fallback when it is absent.
int IntOr(const Payload& payload, std::string_view key, int fallback) {
  std::optional<int64_t> n = PayloadInt(payload, key);
  // The fallback stands in only for an absent number; an explicit 0 or a negative value is passed
  // on as it is.
  return n ? ClampToInt(*n) : fallback;
}

}  // namespace

Payload GenerateImagePayload::ToPayload() const {
  return {{"prompt", prompt}, {"count", count}, {"aspectRatio", aspect_ratio}, {"userID", user_id}};
}

GenerateImagePayload GenerateImagePayload::FromPayload(const Payload& payload) {
  // Unlike IntOr, this also replaces numbers that are present but not positive: absent, 0 and -3
  // all give 1, while 4 stays 4. Only the upper end needs a limit, because anything below 1 has
  // already been replaced.
  std::optional<int64_t> count = PayloadInt(payload, "count");
  // Designated initializers must follow the order in which the struct declares its fields, here
  // and in the other FromPayload functions, so moving a field in the header means moving it here
  // too.
  return {.user_id = PayloadString(payload, "userID"),
          .prompt = PayloadString(payload, "prompt"),
          .count = count && *count > 0 ? static_cast<int>(std::min<int64_t>(*count, INT_MAX)) : 1,
          .aspect_ratio = PayloadString(payload, "aspectRatio")};
}

Payload GenerateVideoPayload::ToPayload() const {
  return {{"prompt", prompt}, {"aspectRatio", aspect_ratio}, {"duration", duration}, {"userID", user_id}};
}

GenerateVideoPayload GenerateVideoPayload::FromPayload(const Payload& payload) {
  return {.user_id = PayloadString(payload, "userID"),
          .prompt = PayloadString(payload, "prompt"),
          .aspect_ratio = PayloadString(payload, "aspectRatio"),
          .duration = PayloadString(payload, "duration")};
}

Payload GenerateTextPayload::ToPayload() const {
  return {{"prompt", prompt}, {"systemPrompt", system_prompt}, {"maxTokens", max_tokens}, {"userID", user_id}};
}

GenerateTextPayload GenerateTextPayload::FromPayload(const Payload& payload) {
  return {.user_id = PayloadString(payload, "userID"),
          .prompt = PayloadString(payload, "prompt"),
          .system_prompt = PayloadString(payload, "systemPrompt"),
          .max_tokens = IntOr(payload, "maxTokens", 0)};
}

Payload AIChatResponsePayload::ToPayload() const {
  return {{"content", content}, {"userID", user_id}, {"channel", channel}};
}

AIChatResponsePayload AIChatResponsePayload::FromPayload(const Payload& payload) {
  return {.user_id = PayloadString(payload, "userID"),
          .content = PayloadString(payload, "content"),
          .channel = PayloadString(payload, "channel")};
}

Payload GenerateSpecPayload::ToPayload() const {
  // The persona key is in snake case while the user key is "userID"; both spellings are part of
  // the stored form and must match the reader below.
  return {{"persona_id", persona_id}, {"stage", stage}, {"userID", user_id}};
}

GenerateSpecPayload GenerateSpecPayload::FromPayload(const Payload& payload) {
  return {.persona_id = PayloadString(payload, "persona_id"),
          .stage = PayloadString(payload, "stage"),
          .user_id = PayloadString(payload, "userID")};
}

Payload PersonaGeneratePayload::ToPayload() const {
  return {{"userID", user_id}, {"description", description}, {"gender", gender}, {"name", name}};
}

PersonaGeneratePayload PersonaGeneratePayload::FromPayload(const Payload& payload) {
  return {.user_id = PayloadString(payload, "userID"),
          .description = PayloadString(payload, "description"),
          .gender = PayloadString(payload, "gender"),
          .name = PayloadString(payload, "name")};
}

Payload GenerateAnchorPayload::ToPayload() const {
  // The user key here is "userId", not the "userID" of the non-album records. Reading one spelling
  // where the other was written would yield an empty user.
  return {{"albumId", album_id}, {"userId", user_id}, {"subjectDesc", subject_desc}};
}

GenerateAnchorPayload GenerateAnchorPayload::FromPayload(const Payload& payload) {
  return {.album_id = PayloadString(payload, "albumId"),
          .user_id = PayloadString(payload, "userId"),
          .subject_desc = PayloadString(payload, "subjectDesc")};
}

Payload GenerateShotPayload::ToPayload() const {
  return {{"albumId", album_id},     {"userId", user_id},           {"shotIndex", shot_index},
          {"anchorUrl", anchor_url}, {"subjectDesc", subject_desc}, {"direction", direction}};
}

// The shot index stays 64 bits wide, so it needs no clamp to int. A missing index reads as 0 and
// can't be told apart from an explicit 0.
GenerateShotPayload GenerateShotPayload::FromPayload(const Payload& payload) {
  return {.album_id = PayloadString(payload, "albumId"),
          .user_id = PayloadString(payload, "userId"),
          .shot_index = PayloadInt(payload, "shotIndex").value_or(0),
          .anchor_url = PayloadString(payload, "anchorUrl"),
          .subject_desc = PayloadString(payload, "subjectDesc"),
          .direction = PayloadString(payload, "direction")};
}

// The cap covers just the types listed here, so a new job type stays outside it until its name is
// added.
queue::UnfinishedJobCap UnfinishedCap() {
  return queue::UnfinishedJobCap{.types = {std::string(kTypeGenerateImage), std::string(kTypeGenerateVideo),
                                           std::string(kTypeGenerateText), std::string(kTypeGenerateSpec),
                                           std::string(kTypeGenerateAnchor), std::string(kTypeGenerateShot)}};
}

// The job's own user_id wins, even if the payload names someone else. Otherwise the type picks the
// record that knows the right key: a generate_shot job without a user_id is read through "userId",
// a generate_text job through "userID". A new type needs its own line here, or its jobs without a
// user_id come out with no owner.
std::string Owner(const queue::Job& job) {
  if (!job.user_id.empty()) return job.user_id;
  const std::string_view type = job.type;
  if (type == kTypeGenerateImage) return GenerateImagePayload::FromPayload(job.payload).user_id;
  if (type == kTypeGenerateSpec) return GenerateSpecPayload::FromPayload(job.payload).user_id;
  if (type == kTypeGenerateVideo) return GenerateVideoPayload::FromPayload(job.payload).user_id;
  if (type == kTypeGenerateText) return GenerateTextPayload::FromPayload(job.payload).user_id;
  if (type == kTypeAIChatResponse) return AIChatResponsePayload::FromPayload(job.payload).user_id;
  if (type == kTypePersonaGenerate) return PersonaGeneratePayload::FromPayload(job.payload).user_id;
  if (type == kTypeGenerateAnchor) return GenerateAnchorPayload::FromPayload(job.payload).user_id;
  if (type == kTypeGenerateShot) return GenerateShotPayload::FromPayload(job.payload).user_id;
  return "";
}

}  // namespace korvane::jobs
