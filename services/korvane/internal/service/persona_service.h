// PersonaService: the personas users create and browse. Personas are shared
// by all signed-in users (records carry no owner). Creating one stores a
// "pending" record, queues a "generate_spec" job for the generation pipeline
// and announces the record as "persona_updated" on "channel:personas".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"
#include "pkg/queue/queue.h"
#include "pkg/realtime/publisher.h"
#include "services/korvane/internal/domain/persona.h"
#include "services/korvane/internal/domain/time.h"
#include "services/korvane/internal/port/persona_repository.h"

namespace korvane::service {

// The shared channel of persona changes.
inline constexpr std::string_view kPersonasChannel = "channel:personas";

inline constexpr int kDefaultPersonaPage = 20;
inline constexpr int kMaxPersonaPage = 100;

// Sends "persona_updated" with the record's JSON form to kPersonasChannel;
// a failed send is logged and otherwise ignored. No-op without a publisher.
void AnnouncePersona(realtime::EventPublisher* events, const logging::Logger& logger, const domain::Persona& persona);

class PersonaService {
 public:
  // The producer and the publisher may be null: the job or the event is then
  // skipped (the job's absence is logged like a refused enqueue).
  PersonaService(std::shared_ptr<port::PersonaRepository> repo, std::shared_ptr<queue::Producer> producer,
                 std::shared_ptr<realtime::EventPublisher> events, const logging::Logger& logger,
                 domain::Clock clock = domain::SystemClock());

  // The name is the custom name when non-empty, else made from the
  // description; the handle is made from the name. ErrDuplicateHandle (wrapped)
  // when the handle is taken. The job counts against `user_id` (the caller):
  // queue::ErrTooManyJobs, with nothing recorded, when the caller's
  // unfinished jobs already fill the queue's cap, and likewise the queue's
  // refusal when nothing would run the job (queue::ErrNoHandler,
  // queue::ErrNoWorker). Any other failed enqueue is
  // logged; the persona is still created.
  Result<domain::Persona> Create(const Context& ctx, std::string_view user_id, std::string description,
                                 std::string gender, std::string custom_name) const;
  // ErrPersonaNotFound when missing.
  Result<domain::Persona> GetByID(const Context& ctx, const domain::PersonaID& id) const;
  // Newest first; a limit of 0 or less means 20, above 100 means 100; a
  // negative offset means 0.
  Result<std::vector<domain::Persona>> List(const Context& ctx, int limit, int offset) const;

 private:
  std::shared_ptr<port::PersonaRepository> repo_;
  std::shared_ptr<queue::Producer> producer_;
  std::shared_ptr<realtime::EventPublisher> events_;
  logging::Logger logger_;
  domain::Clock clock_;
};

}  // namespace korvane::service
