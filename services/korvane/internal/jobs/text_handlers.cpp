/*
 * Streams generated text to clients piece by piece. TextHandler sends the chunks to one user,
 * collects them and ends with a completion event that carries the full text; ChatResponseHandler
 * sends them to a channel and keeps nothing. Both wrap a chunk with ChunkEvent and return the
 * provider's error, so the queue learns that the job failed.
 */
#include <utility>

#include "pkg/queue/job_run.h"
#include "services/korvane/internal/jobs/generation_errors.h"
#include "services/korvane/internal/jobs/generation_events.h"
#include "services/korvane/internal/jobs/generation_handlers.h"
#include "services/korvane/internal/jobs/payloads.h"

namespace korvane::jobs {
namespace {

using realtime::SSEEvent;

// An "ai_chat_chunk" event carrying one piece of the job's streamed text.
SSEEvent ChunkEvent(const std::string& job_id, const textgen::StreamChunk& chunk) {
  // The job id doubles as the stream id, so the chunks of one job can be told from those of
  // another running at the same time.
  return SSEEvent{.type = "ai_chat_chunk",
                  .job_id = job_id,
                  .result = realtime::ToJSON(realtime::AIChunkData{
                      .stream_id = job_id, .text = chunk.text, .done = chunk.done, .provider = chunk.provider})};
}

}  // namespace

queue::Handler TextHandler(const Dependencies& deps) {
  return [publisher = deps.publisher, text = deps.text, logger = deps.logger](
             const Context& ctx, const queue::Job& job) -> Error {
    const GenerateTextPayload payload = GenerateTextPayload::FromPayload(job.payload);
    const std::string& user = payload.user_id;
    if (user.empty()) return ErrMissingUserID;

    SendUserEvent(*publisher, logger, user,
                  SSEEvent{.type = "generation_started", .job_id = job.id, .message = "Starting text generation..."});
    textgen::TextRequest request{.prompt = payload.prompt,
                                 .max_tokens = payload.max_tokens,
                                 .temperature = kTemperature,
                                 .system_prompt = payload.system_prompt};
    // The whole text is also the job's result, for a client that missed chunks.
    std::string whole;
    std::string provider;
    // The callback borrows whole, provider and user by reference, so it may run only while this
    // call is in progress. Chunks "Hel" and "lo" leave "Hello" in whole.
    Error err = text->GenerateStream(ctx, request, [&](const textgen::StreamChunk& chunk) {
      whole += chunk.text;
      // The last chunk that names a provider wins; a chunk with an empty name does not erase an
      // earlier one.
      if (!chunk.provider.empty()) provider = chunk.provider;
      SendUserEvent(*publisher, logger, user, ChunkEvent(job.id, chunk));
    });
    // The text collected so far is dropped on an error, though the chunks already sent stay with
    // the client.
    if (err) return ReportGenerationFailed(*publisher, logger, ctx, user, job.id, "text", std::move(err));
    nlohmann::ordered_json result{{"text", std::move(whole)}};
    // Without a known provider the key is left out of the result instead of being sent empty.
    if (!provider.empty()) result["provider"] = std::move(provider);
    SendGenerationComplete(*publisher, logger, ctx, user, job.id, std::move(result));
    logger.Info("text generation complete", {{"job_id", job.id}});
    return Error();
  };
}

// Unlike TextHandler it needs no user id, because the answer goes to a channel, and it sends no
// start or completion event of its own.
queue::Handler ChatResponseHandler(const Dependencies& deps) {
  return [publisher = deps.publisher, text = deps.text, logger = deps.logger](
             const Context& ctx, const queue::Job& job) -> Error {
    const AIChatResponsePayload payload = AIChatResponsePayload::FromPayload(job.payload);
    std::string channel = payload.channel;
    if (channel.empty()) channel = realtime::kGeneralChannel;  // when the job names none
    textgen::TextRequest request{.prompt = payload.content,
                                 .max_tokens = kChatMaxTokens,
                                 .temperature = kTemperature,
                                 .system_prompt = std::string(kChatSystemPrompt)};
    Error err = text->GenerateStream(ctx, request, [&](const textgen::StreamChunk& chunk) {
      // A chunk nobody receives is not worth failing the answer for.
      (void)publisher->SendToChannel(channel, ChunkEvent(job.id, chunk));
    });
    if (err) {
      // The check governs the log line only; the error is returned either way.
      if (queue::ShouldReportFailure(ctx, logger, "AI chat response failed", err, job.id)) {
        logger.Error("AI chat response failed", {{"error", err}, {"job_id", job.id}});
      }
      return err;
    }
    logger.Info("AI chat response complete", {{"job_id", job.id}});
    return Error();
  };
}

}  // namespace korvane::jobs
