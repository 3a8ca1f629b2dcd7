/*
 * Makes the images and videos of a persona through a media provider, stores them and records the
 * result in the spec's own entries. GeneratePosition and GenerateVideo find the entry, let
 * MakeImage or MakeVideo obtain the bytes, and then upload them; both helpers use Bytes to accept
 * either inline data or a URL. The shared state is anchor_, set by position 1 and read by later
 * images and by all videos, so position 1 has to come first for the rest to resemble it.
 * GenerateSpec stands apart and only hands the seed to the text model.
 */
#include "pkg/personagen/service.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "pkg/persona/defaults.h"
#include "pkg/personagen/prompts.h"
#include "pkg/personagen/specgen.h"
#include "pkg/storage/fetch.h"

namespace korvane::personagen {
namespace {

using persona::ImageSpec;
using persona::PersonaSpec;
using persona::VideoSpec;

constexpr std::string_view kImageAspect = "9:16";
constexpr std::string_view kImageType = "image/png";
constexpr std::string_view kVideoType = "video/mp4";

// Bounds of fetching a file that a provider returned only as a URL.
constexpr size_t kImageFetchLimit = size_t{20} << 20;
// Bytes also compares its limit with this value to choose the timeout, so the image and video
// limits have to stay different.
constexpr size_t kVideoFetchLimit = size_t{500} << 20;
constexpr std::chrono::seconds kImageFetchTimeout{30};
constexpr std::chrono::seconds kVideoFetchTimeout{120};

const Error ErrNoMediaManager = errors::New("mediagen not configured");
const Error ErrNoTextManager = errors::New("textgen not configured");

// The position is padded to two digits, so position 1 of ps_1 with "png" gives
// personas/ps_1/images/01.png. The image and its caption differ only in the extension.
std::string ImagePath(const PersonaSpec& spec, int position, std::string_view ext) {
  return fmt::format("personas/{}/images/{:02d}.{}", spec.id, position, ext);
}

}  // namespace

const Error ErrAnchorNotSet = errors::New("anchor image not set: call SetAnchor() or GenerateImages() first");

Service::Service(std::shared_ptr<const textgen::Manager> text, std::shared_ptr<const mediagen::Manager> media,
                 std::shared_ptr<storage::Store> store, const logging::Logger& logger,
                 std::shared_ptr<const httpclient::OutboundGuard> download_guard)
    : text_(std::move(text)),
      media_(std::move(media)),
      store_(std::move(store)),
      logger_(logger.With({{"pkg", "personagen"}})),
      download_guard_(std::move(download_guard)) {}

Result<PersonaSpec> Service::GenerateSpec(const Context& ctx, const SeedParams& seed) const {
  if (!text_) return Fail(ErrNoTextManager);
  return GeneratePersonaSpec(ctx, *text_, seed, logger_);
}

// Inline data wins over a URL. When both are empty the result is a success holding an empty
// string, so callers have to check for emptiness as well as for an error.
Result<std::string> Service::Bytes(const Context& ctx, const std::string& data, const std::string& url,
                                   size_t limit) const {
  if (!data.empty() || url.empty()) return data;
  const auto timeout = limit == kVideoFetchLimit ? kVideoFetchTimeout : kImageFetchTimeout;
  // Asks for one byte more than allowed, so that a file of exactly the limit can be told from a
  // longer one: for images 20971520 bytes pass and 20971521 fail.
  Result<std::string> fetched = storage::FetchURL(
      ctx,
      httpclient::TransferOptions{.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout),
                                  .guard = download_guard_},
      url, limit + 1);
  if (fetched && fetched->size() > limit) return Fail(errors::Newf("file exceeds {} bytes", limit));
  return fetched;
}

// Writes only the prompt into the entry and leaves its status to GeneratePosition. The entry is
// normally an element of the same spec that is passed as const.
Result<std::string> Service::MakeImage(const Context& ctx, const PersonaSpec& spec, ImageSpec& entry) const {
  if (!media_) return Fail(ErrNoMediaManager);
  // Recorded before the provider is called, so an entry whose image fails still shows the prompt
  // that was tried.
  entry.prompt = BuildImagePrompt(spec, entry);
  mediagen::ImageRequest request{.prompt = entry.prompt, .aspect_ratio = std::string(kImageAspect)};
  // Position 1 is the anchor itself and never takes a reference.
  if (entry.position > 1 && anchor_) {
    request.reference_image = *anchor_;
    request.reference_mime = std::string(kImageType);
  }
  logger_.Info("generating image position",
               {{"position", entry.position}, {"tier", entry.tier_name}, {"expression", entry.expression}});
  Result<mediagen::ImageResponse> answer = media_->GenerateImage(ctx, request);
  if (!answer) return Fail(errors::Wrap("image provider error: {}", answer.error()));
  if (answer->images.empty()) {
    return Fail(errors::Newf("no images returned from provider for position {}", entry.position));
  }
  const mediagen::Image& image = answer->images.front();
  Result<std::string> bytes = Bytes(ctx, image.data, image.url, kImageFetchLimit);
  // The doubled braces survive this format call as "{}", which Wrap then fills with the cause:
  // position 3 first becomes "fetch image for position 3: {}".
  if (!bytes) return Fail(errors::Wrap(fmt::format("fetch image for position {}: {{}}", entry.position), bytes.error()));
  if (bytes->empty()) return Fail(errors::Newf("no image data returned from provider for position {}", entry.position));
  return bytes;
}

// Works on the first entry with this position. An unknown position returns before anything is
// generated or changed; any later failure of the image or its upload marks the entry failed.
Error Service::GeneratePosition(const Context& ctx, PersonaSpec& spec, int position) {
  ImageSpec* entry = nullptr;
  for (ImageSpec& candidate : spec.image_matrix) {
    if (candidate.position == position) {
      entry = &candidate;
      break;
    }
  }
  if (entry == nullptr) return errors::Newf("position {} not found in image matrix", position);

  Result<std::string> bytes = MakeImage(ctx, spec, *entry);
  if (!bytes) {
    entry->status = std::string(persona::kStatusFailed);
    return bytes.error();
  }
  // One immutable buffer is shared by the Service, the spec and the upload below, so the anchor's
  // bytes are not duplicated and no holder can alter them for the others.
  auto shared = std::make_shared<const std::string>(std::move(*bytes));
  // Comes before the upload, so the anchor is kept even when storing its image then fails.
  if (position == 1) {
    anchor_ = shared;
    spec.anchor_image = shared;
  }
  // A missing store becomes an ordinary error here and takes the same path as a failed upload.
  // Past the check below, store_ is known to be set, which the caption upload relies on.
  Result<std::string> url = store_ ? store_->Upload(ctx, ImagePath(spec, position, "png"), *shared, kImageType)
                                   : Fail(errors::New("no object store"));
  if (!url) {
    entry->status = std::string(persona::kStatusFailed);
    return errors::Wrap(fmt::format("storing position {}: {{}}", position), url.error());
  }
  if (!entry->prompt.empty()) {
    Result<std::string> caption = store_->Upload(ctx, ImagePath(spec, position, "caption"), entry->prompt, "text/plain");
    // The caption is only a record beside the image, so failing to store it is logged and the
    // position still completes.
    if (!caption) logger_.Warn("failed to persist image caption", {{"error", caption.error()}, {"position", position}});
  }
  // Written last, so an entry gains its URL and "complete" only once the image is in the store.
  entry->url = std::move(*url);
  entry->status = std::string(persona::kStatusComplete);
  return Error();
}

// Requires anchor_ and media_ to be set, as both are dereferenced unchecked; GenerateVideo tests
// them first. Unlike MakeImage, it sets the entry's status itself on each way out.
Result<std::string> Service::MakeVideo(const Context& ctx, const PersonaSpec& spec, VideoSpec& entry) const {
  entry.prompt = BuildVideoPrompt(spec, entry.motion_type);
  logger_.Info("generating video", {{"motion_type", entry.motion_type}, {"duration", entry.duration}});
  mediagen::VideoRequest request{
      .prompt = entry.prompt,
      .reference_images = {mediagen::Image{.data = *anchor_, .mime_type = std::string(kImageType)}},
      .aspect_ratio = entry.aspect_ratio,
      .duration = entry.duration};
  Result<mediagen::VideoResponse> answer = media_->GenerateVideo(ctx, request);
  if (!answer) {
    entry.status = std::string(persona::kStatusFailed);
    return Fail(errors::Wrap("video provider error: {}", answer.error()));
  }
  if (answer->videos.empty()) {
    entry.status = std::string(persona::kStatusFailed);
    return Fail(errors::Newf("no videos returned from provider for motion type {}", entry.motion_type));
  }
  const mediagen::Video& video = answer->videos.front();
  Result<std::string> bytes = Bytes(ctx, video.data, video.url, kVideoFetchLimit);
  // An error and an empty file both mark the entry failed, but get different messages, because
  // only the first has a cause to wrap.
  if (!bytes || bytes->empty()) {
    entry.status = std::string(persona::kStatusFailed);
    if (!bytes) return Fail(errors::Wrap(fmt::format("fetch video {}: {{}}", entry.motion_type), bytes.error()));
    return Fail(errors::Newf("no video data returned from provider for motion type {}", entry.motion_type));
  }
  // Means that the bytes are in hand, not yet stored; GenerateVideo turns it back to failed when
  // the upload does not succeed.
  entry.status = std::string(persona::kStatusComplete);
  return bytes;
}

// Works through a pointer to either the spec's entry or a local default, so the steps after the
// lookup are the same for both. Only in the first case does the spec see the new prompt, status
// and URL.
Result<VideoSpec> Service::GenerateVideo(const Context& ctx, PersonaSpec& spec, std::string_view motion) {
  if (!anchor_) return Fail(ErrAnchorNotSet);
  if (!media_) return Fail(ErrNoMediaManager);
  VideoSpec* entry = nullptr;
  for (VideoSpec& candidate : spec.videos) {
    if (candidate.motion_type == motion) {
      entry = &candidate;
      break;
    }
  }
  // A motion type the persona spec does not plan is made from the default
  // plan, without recording it in the persona spec.
  VideoSpec fallback;
  if (entry == nullptr) {
    for (VideoSpec& candidate : persona::DefaultVideoMatrix()) {
      // Copied, so that what is recorded later goes into this call's own entry and not into the
      // default plan. If nothing matches, the motion type stays empty, which the next check reads
      // as unsupported.
      if (candidate.motion_type == motion) fallback = candidate;
    }
    if (fallback.motion_type.empty()) return Fail(errors::Newf("unsupported motion type: {}", motion));
    entry = &fallback;
  }
  Result<std::string> bytes = MakeVideo(ctx, spec, *entry);
  if (!bytes) return Fail(bytes.error());
  Result<std::string> url = store_ ? store_->Upload(ctx, fmt::format("personas/{}/videos/{}.mp4", spec.id, motion),
                                                    std::move(*bytes), kVideoType)
                                   : Fail(errors::New("no object store"));
  if (!url) {
    entry->status = std::string(persona::kStatusFailed);
    return Fail(errors::Wrap(fmt::format("storing video {}: {{}}", motion), url.error()));
  }
  entry->url = std::move(*url);
  // The caller gets a copy, which is the only way the result of an unplanned motion leaves this
  // method.
  return *entry;
}

}  // namespace korvane::personagen
