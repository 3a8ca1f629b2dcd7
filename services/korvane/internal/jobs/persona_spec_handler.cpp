#include "services/korvane/internal/jobs/persona_spec_handler.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "pkg/persona/spec_json.h"
#include "pkg/personagen/pipeline.h"
#include "services/korvane/internal/jobs/payloads.h"
#include "services/korvane/internal/service/persona_names.h"
#include "services/korvane/internal/service/persona_service.h"

namespace korvane::jobs {
namespace {

using service::AnnouncePersona;
using service::GeneratePersonaName;

const Error ErrMissingPersonaID = errors::New("missing persona_id in generate_spec job payload");

// Keeps one persona record in step with the run.
class RecordWriter final : public personagen::PipelineObserver {
 public:
  RecordWriter(domain::Persona record, port::PersonaRepository& repo, realtime::EventPublisher* events,
               const logging::Logger& logger)
      : record_(std::move(record)), repo_(repo), events_(events), logger_(logger) {}

  void SpecStarted() override { Record(domain::kPersonaGenerating); }
  void SpecFailed(const Error&) override { Record(domain::kPersonaFailed); }
  void SpecReady(const persona::PersonaSpec& spec) override { Record(spec); }
  void ImageFailed(const persona::PersonaSpec& spec, int, const Error&) override { Record(spec, domain::kPersonaFailed); }
  void ImageDone(const persona::PersonaSpec& spec, int position, const std::string& url) override {
    if (position == 1) {
      record_.anchor_url = url;
      record_.avatar_url = url;
    }
    std::vector<const persona::ImageSpec*> done;
    for (const persona::ImageSpec& entry : spec.image_matrix) {
      if (entry.status == persona::kStatusComplete && !entry.url.empty()) done.push_back(&entry);
    }
    std::sort(done.begin(), done.end(), [](auto* a, auto* b) { return a->position < b->position; });
    std::vector<std::string> urls;
    for (const persona::ImageSpec* entry : done) urls.push_back(entry->url);
    record_.image_urls = std::move(urls);
    Record(spec);
  }
  void VideoFailed(const persona::PersonaSpec& spec, std::string_view, const Error&) override { Record(spec); }
  void VideoDone(const persona::PersonaSpec& spec, std::string_view, const std::string& url) override {
    if (!record_.video_urls) record_.video_urls.emplace();
    record_.video_urls->push_back(url);
    Record(spec);
  }

  // The last write: its failure fails the job.
  Error Finish(const persona::PersonaSpec& spec) {
    record_.spec_json = persona::SpecJSONText(spec);
    return Save(domain::kPersonaComplete);
  }

 private:
  // A write during the run.
  void Record(const persona::PersonaSpec& spec, std::optional<domain::PersonaStatus> status = std::nullopt) {
    record_.spec_json = persona::SpecJSONText(spec);
    Record(status.value_or(record_.status));
  }
  void Record(const domain::PersonaStatus& status) {
    // Logged by Save; the run goes on, and the next write carries the whole record.
    (void)Save(status);
  }

  // Writes the record and announces it; a failure is logged and returned.
  Error Save(const domain::PersonaStatus& status) {
    record_.status = status;
    // Not the job's context: the final "failed" of a run cut short by
    // shutdown must still be written.
    Error err = repo_.Update(Context::Background(), record_);
    if (err) {
      logger_.Error("failed to update persona", {{"error", err}, {"persona_id", record_.id.String()}});
      return err;
    }
    AnnouncePersona(events_, logger_, record_);
    return Error();
  }

  domain::Persona record_;
  port::PersonaRepository& repo_;
  realtime::EventPublisher* events_;
  const logging::Logger& logger_;
};

}  // namespace

queue::Handler PersonaSpecHandler(const Dependencies& deps) {
  return [repo = deps.personas, events = deps.publisher, logger = deps.logger, text = deps.text, media = deps.media,
          store = deps.store, download_guard = deps.download_guard](const Context& ctx, const queue::Job& job) -> Error {
    const std::string id = GenerateSpecPayload::FromPayload(job.payload).persona_id;
    if (id.empty()) return ErrMissingPersonaID;
    Result<domain::Persona> record = repo->GetByID(ctx, domain::PersonaID(id));
    if (!record) return errors::Wrap("load persona: {}", record.error());

    // A name the service made from the description is no name at all for
    // the model: it would become the persona's first name.
    std::string seed_name = record->name == GeneratePersonaName(record->description) ? "" : record->name;
    const personagen::SeedParams seed{.description = record->description, .gender = record->gender,
                                      .name = std::move(seed_name)};
    RecordWriter writer(*record, *repo, events.get(), logger);
    personagen::Service generator(text, media, store, logger, download_guard);
    Result<persona::PersonaSpec> spec = personagen::RunPipeline(
        ctx, generator, seed, writer, logger, personagen::PipelineOptions{.job_id = job.id, .persona_id = id});
    if (!spec) return spec.error();
    if (Error err = writer.Finish(*spec)) return errors::Wrap("save persona: {}", err);
    logger.Info("persona generation complete", {{"job_id", job.id}, {"persona_id", id}});
    return Error();
  };
}

}  // namespace korvane::jobs
