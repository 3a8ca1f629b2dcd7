// The job types: each type's name and the record of its payload, in one
// place. Producers fill a record and enqueue it (Enqueue below, which also
// makes the record's user_id the job's owner); handlers read it back with
// FromPayload, so a key or a default is written once.
//
// Every record has the same shape:
//
//   struct XPayload {
//     static constexpr std::string_view kType = kTypeX;  // the job type name
//     ...fields, each commented with its payload key...
//     Payload ToPayload() const;                 // the wire form, key for key
//     static XPayload FromPayload(const Payload&);  // lenient, with defaults
//   };
//
// The wire form is read by outside workers and stored in job rows, so its
// keys and value types never change. FromPayload follows the payload rules of
// the job table: a missing or non-text value reads as "", a number is read in
// either numeric form (an integer built in this process, a floating-point
// number after a trip through JSON text; a fraction is truncated), and a
// missing or non-numeric number takes the field's stated default.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/queue/job.h"
#include "pkg/queue/queue.h"
#include "pkg/queue/unfinished_cap.h"

namespace korvane::jobs {

using queue::Payload;

inline constexpr std::string_view kTypeGenerateImage = "generate_image";
inline constexpr std::string_view kTypeGenerateVideo = "generate_video";
inline constexpr std::string_view kTypeGenerateText = "generate_text";
inline constexpr std::string_view kTypeAIChatResponse = "ai_chat_response";
inline constexpr std::string_view kTypeGenerateSpec = "generate_spec";
inline constexpr std::string_view kTypePersonaGenerate = "persona_generate";
inline constexpr std::string_view kTypeGenerateAnchor = "generate_anchor";
inline constexpr std::string_view kTypeGenerateShot = "generate_shot";
// Every job type above, for what is counted per type.
inline constexpr std::string_view kAllTypes[] = {kTypeGenerateImage,  kTypeGenerateVideo,   kTypeGenerateText,
                                                 kTypeAIChatResponse, kTypeGenerateSpec,    kTypePersonaGenerate,
                                                 kTypeGenerateAnchor, kTypeGenerateShot};

// "generate_image", made by the image endpoint.
struct GenerateImagePayload {
  static constexpr std::string_view kType = kTypeGenerateImage;
  std::string user_id{};       // "userID"
  std::string prompt{};        // "prompt"
  int count = 1;               // "count": read as 1 unless above 0
  std::string aspect_ratio{};  // "aspectRatio"

  Payload ToPayload() const;
  static GenerateImagePayload FromPayload(const Payload& payload);
};

// "generate_video", made by the video endpoint.
struct GenerateVideoPayload {
  static constexpr std::string_view kType = kTypeGenerateVideo;
  std::string user_id{};       // "userID"
  std::string prompt{};        // "prompt"
  std::string aspect_ratio{};  // "aspectRatio"
  std::string duration{};      // "duration": carried, not read by the handler

  Payload ToPayload() const;
  static GenerateVideoPayload FromPayload(const Payload& payload);
};

// "generate_text", made by the text endpoint.
struct GenerateTextPayload {
  static constexpr std::string_view kType = kTypeGenerateText;
  std::string user_id{};        // "userID"
  std::string prompt{};         // "prompt"
  std::string system_prompt{};  // "systemPrompt"
  int max_tokens = 0;           // "maxTokens": 0 when absent; clamped to int

  Payload ToPayload() const;
  static GenerateTextPayload FromPayload(const Payload& payload);
};

// "ai_chat_response", made by the chat endpoint.
struct AIChatResponsePayload {
  static constexpr std::string_view kType = kTypeAIChatResponse;
  std::string user_id{};  // "userID": the sender; the answer goes to the channel
  std::string content{};  // "content"
  std::string channel{};  // "channel"

  Payload ToPayload() const;
  static AIChatResponsePayload FromPayload(const Payload& payload);
};

// "generate_spec", made by the persona service.
struct GenerateSpecPayload {
  static constexpr std::string_view kType = kTypeGenerateSpec;
  std::string persona_id{};  // "persona_id"
  std::string stage{};       // "stage"
  std::string user_id{};     // "userID": who asked for the persona ("" in older rows)

  Payload ToPayload() const;
  static GenerateSpecPayload FromPayload(const Payload& payload);
};

// "persona_generate", the persona pipeline.
struct PersonaGeneratePayload {
  static constexpr std::string_view kType = kTypePersonaGenerate;
  std::string user_id{};      // "userID"
  std::string description{};  // "description"
  std::string gender{};       // "gender"
  std::string name{};         // "name"

  Payload ToPayload() const;
  static PersonaGeneratePayload FromPayload(const Payload& payload);
};

// "generate_anchor", made by the album service. Album payloads spell the
// user key "userId".
struct GenerateAnchorPayload {
  static constexpr std::string_view kType = kTypeGenerateAnchor;
  std::string album_id{};      // "albumId"
  std::string user_id{};       // "userId"
  std::string subject_desc{};  // "subjectDesc"

  Payload ToPayload() const;
  static GenerateAnchorPayload FromPayload(const Payload& payload);
};

// "generate_shot", made by the album service.
struct GenerateShotPayload {
  static constexpr std::string_view kType = kTypeGenerateShot;
  std::string album_id{};      // "albumId"
  std::string user_id{};       // "userId"
  int64_t shot_index = 0;      // "shotIndex": 0 when absent or out of range
  std::string anchor_url{};    // "anchorUrl"
  std::string subject_desc{};  // "subjectDesc"
  std::string direction{};     // "direction"

  Payload ToPayload() const;
  static GenerateShotPayload FromPayload(const Payload& payload);
};

// The user a job acts for: the job's user_id, written at enqueue; for a job
// without one (a row written before the column existed, or by a producer
// that does not set it) the user its payload names, read through its type's
// record. "" for a job whose payload names no user and for unknown types.
std::string Owner(const queue::Job& job);

// The per-user cap of unfinished jobs: the generation, persona and album jobs
// a user asks for (not a chat answer).
queue::UnfinishedJobCap UnfinishedCap();

// A job from its payload record, for Producer::EnqueueBatch and CheckRoom: a
// record has the job type name as `kType` and its wire form from
// `ToPayload()`; a record with a `user_id` names the job's owner with it.
template <class JobPayload>
queue::Job MakeJob(const JobPayload& payload) {
  queue::Job job{.type = std::string(JobPayload::kType), .payload = payload.ToPayload()};
  if constexpr (requires { payload.user_id; }) job.user_id = payload.user_id;
  return job;
}

// Queues a job from its payload record (see MakeJob).
template <class JobPayload>
Result<std::string> Enqueue(queue::Producer& producer, const Context& ctx, const JobPayload& payload) {
  return producer.EnqueueWithOptions(ctx, MakeJob(payload));
}

}  // namespace korvane::jobs
