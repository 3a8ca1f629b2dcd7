// The handlers of the generation jobs: images, videos, texts and the AI
// answers of the chat channel. Each builder captures what it uses of the
// dependencies and returns the queue::Handler registered under its job type.
//
// Image and video handlers report to the job's user ("generation_started",
// "generation_progress", "generation_complete" or "generation_failed") and
// store each generated file with its prompt as a caption beside it:
//
//   media/<user>/images/<job>_<i>.png      image/png (whatever the provider sent)
//   media/<user>/images/<job>_<i>.caption  text/plain
//   media/<user>/videos/<job>_<i>.mp4      video/mp4
//   media/<user>/videos/<job>_<i>.caption  text/plain
//
// The result of "generation_complete" is also the job's recorded result
// (queue::SetJobResult). A failure is reported (event, error log) only when
// it is the job's last word: not for an attempt that will be retried, nor for
// a run that was released or lost (queue::ShouldReportFailure).
//
// Storage failures never fail a job: the result falls back to the provider's
// URL or, for images without one, to the bytes inline in Base64.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "pkg/queue/queue.h"
#include "services/korvane/internal/jobs/dependencies.h"

namespace korvane::jobs {

// The download of a video that a provider returned only as a URL.
inline constexpr std::chrono::seconds kVideoDownloadTimeout{120};
inline constexpr size_t kVideoDownloadLimit = 524'288'000;  // 500 MiB

// Temperature of every streamed text request.
inline constexpr double kTemperature = 0.7;

inline constexpr int kChatMaxTokens = 300;
inline constexpr std::string_view kChatSystemPrompt =
    "You are a helpful AI assistant in a chat room. Keep responses concise, friendly, and under 200 words.";

// "generate_image" (GenerateImagePayload): uses publisher, media, logger and
// store (which may be null: results are then the provider's URLs or inline
// bytes).
queue::Handler ImageHandler(const Dependencies& deps);

// "generate_video" (GenerateVideoPayload): uses the same and download_guard.
// A video that came only as a URL is downloaded before it is stored, through
// the guard (the URL comes from the provider's free text).
queue::Handler VideoHandler(const Dependencies& deps);

// "generate_text" (GenerateTextPayload): uses publisher, text and logger. The
// text streams to the user as "ai_chat_chunk" events; "generation_complete"
// carries the whole text as its result ({"text", "provider"}), which is also
// the job's result.
queue::Handler TextHandler(const Dependencies& deps);

// "ai_chat_response" (AIChatResponsePayload; the channel is
// realtime::kGeneralChannel when empty): uses the same. The answer streams
// to the channel as "ai_chat_chunk" events; there is no failure event.
queue::Handler ChatResponseHandler(const Dependencies& deps);

}  // namespace korvane::jobs
