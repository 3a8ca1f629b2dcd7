/*
 * Creates personas and reads them back through the repository. Create runs in a fixed order: ask
 * the queue for room, build the record from one clock reading, store it, announce it, then queue
 * the generation job. A failure up to and including the store ends the call with an error, while a
 * failure in the announcement or the queueing is logged and the persona is still returned. The
 * reads pass the repository's result through, with the page bounds corrected first.
 */
#include "services/korvane/internal/service/persona_service.h"

#include <chrono>
#include <utility>

#include "services/korvane/internal/service/persona_names.h"
#include "services/korvane/internal/jobs/payloads.h"

namespace korvane::service {

void AnnouncePersona(realtime::EventPublisher* events, const logging::Logger& logger, const domain::Persona& persona) {
  if (events == nullptr) return;
  Error err = events->SendToChannel(kPersonasChannel,
                                    realtime::SSEEvent{.type = "persona_updated", .result = domain::PersonaToJSON(persona)});
  if (err) logger.Warn("failed to send persona_updated event", {{"error", err}, {"persona_id", persona.id.String()}});
}

PersonaService::PersonaService(std::shared_ptr<port::PersonaRepository> repo, std::shared_ptr<queue::Producer> producer,
                               std::shared_ptr<realtime::EventPublisher> events, const logging::Logger& logger,
                               domain::Clock clock)
    : repo_(std::move(repo)),
      producer_(std::move(producer)),
      events_(std::move(events)),
      logger_(logger.WithService("PersonaService")),
      clock_(std::move(clock)) {}

Result<domain::Persona> PersonaService::Create(const Context& ctx, std::string_view user_id, std::string description,
                                               std::string gender, std::string custom_name) const {
  // The job's room is asked for before anything is recorded or announced.
  jobs::GenerateSpecPayload spec{.stage = "spec", .user_id = std::string(user_id)};
  // The payload has no persona_id yet, because the record does not exist; it is filled in after
  // the store. Passing this check does not reserve a place, so the enqueue further down can still
  // be refused.
  if (producer_) {
    if (Error err = producer_->CheckRoom(ctx, jobs::MakeJob(spec))) return Fail(err);
  }
  const domain::Time now = clock_();
  // The description is read here, before it is moved into the record below.
  std::string name = custom_name.empty() ? GeneratePersonaName(description) : std::move(custom_name);
  // The handle's suffix and created_at come from the same reading: 1,700,000,012,345 ms gives the
  // suffix 12345.
  const int64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  domain::Persona persona{.name = name,
                          .handle = GenerateHandle(name, millis),
                          .gender = std::move(gender),
                          .description = std::move(description),
                          .tags = std::vector<std::string>{},
                          .image_urls = std::vector<std::string>{},
                          .video_urls = std::vector<std::string>{},
                          .status = domain::kPersonaPending,
                          .created_at = now};
  // A handle that is already taken surfaces here, before any event or job goes out. The ID is
  // first read after this call.
  if (Error err = repo_->Create(ctx, persona)) return Fail(errors::Wrap("create persona: {}", err));

  // Announced before the job is queued: the job announces every later
  // state, and a client must never see "pending" after one of those.
  AnnouncePersona(events_.get(), logger_, persona);
  spec.persona_id = persona.id.String();
  // A missing producer is turned into an error value, so it takes the same logging path as a
  // refused enqueue.
  Result<std::string> job = producer_ ? jobs::Enqueue(*producer_, ctx, spec) : Fail(errors::New("no job queue"));
  if (!job) {
    logger_.Error("failed to enqueue generate_spec job", {{"error", job.error()}, {"persona_id", persona.id.String()}});
  }
  logger_.Info("persona created", {{"id", persona.id.String()}, {"name", persona.name}, {"handle", persona.handle}});
  return persona;
}

Result<domain::Persona> PersonaService::GetByID(const Context& ctx, const domain::PersonaID& id) const {
  return repo_->GetByID(ctx, id);
}

Result<std::vector<domain::Persona>> PersonaService::List(const Context& ctx, int limit, int offset) const {
  // The repository sees a limit from 1 to 100 and an offset of at least 0: -3 becomes 20, and 500
  // becomes 100.
  if (limit <= 0) limit = kDefaultPersonaPage;
  if (limit > kMaxPersonaPage) limit = kMaxPersonaPage;
  if (offset < 0) offset = 0;
  return repo_->List(ctx, limit, offset);
}

}  // namespace korvane::service
