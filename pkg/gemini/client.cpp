/*
 * Generates images and videos on top of the API class and adds what that leaves to its callers:
 * default values, checks of the arguments, retries and polling. Generation and polling calls run
 * through RetryWithBackoff, with their errors passed through ClassifyError before IsRetryableError
 * decides on another attempt. A video is started, polled until it is done or the wait limit has
 * passed, and then taken from the answer or downloaded. The health check and the download are
 * tried once.
 */
#include "pkg/gemini/client.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pkg/httpclient/client.h"

namespace korvane::gemini {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kDefaultVideoPollDelay{10};
constexpr std::chrono::seconds kDefaultVideoMaxWait{300};
constexpr int kDefaultMaxRetries = 3;
constexpr std::chrono::milliseconds kDefaultInitialDelay{100};
constexpr std::chrono::seconds kDefaultMaxDelay{2};

// Puts the sentinel's text in front and also attaches the sentinel itself, so callers can test for
// ErrInvalidConfig with errors::Is instead of comparing text.
Error InvalidConfig(std::string_view detail) {
  return Error(fmt::format("{}: {}", ErrInvalidConfig.message(), detail), {ErrInvalidConfig});
}

Result<int32_t> RandomSeed() {
  unsigned char bytes[4];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return Fail(errors::New("generate random seed: random source failed"));
  uint32_t number = 0;
  std::memcpy(&number, bytes, sizeof number);
  // The remainder lies between 0 and kMaxSeed - 1, so adding 1 gives 1 to kMaxSeed and never 0. A
  // draw equal to kMaxSeed, for example, gives 1. The arithmetic is unsigned, so no draw can end
  // up negative.
  return static_cast<int32_t>(number % static_cast<uint32_t>(kMaxSeed) + 1);
}

// "5m0s", "1.5s", "300ms": how durations read in messages.
std::string FormatDuration(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms < 1000) return fmt::format("{}ms", ms);
  auto minutes = ms / 60'000;
  // Keeps the fraction of a second: 90500 ms leaves 30500 after the full minute and reads
  // "1m30.5s".
  double seconds = static_cast<double>(ms % 60'000) / 1000.0;
  if (minutes > 0) return fmt::format("{}m{}s", minutes, seconds);
  return fmt::format("{}s", seconds);
}

// The list of videos is written as empty because the only call comes from the branch where it is.
// The doubled braces print as single ones.
std::string Describe(const GenerateVideosResponse& response) {
  return fmt::format("{{GeneratedVideos:[] RaiMediaFilteredCount:{} RaiMediaFilteredReasons:[{}]}}",
                     response.rai_media_filtered_count, fmt::join(response.rai_media_filtered_reasons, " "));
}

}  // namespace

Result<std::shared_ptr<Client>> Client::New(const Context&, Config config) {
  if (config.api_key.empty()) return Fail(InvalidConfig("API key is required"));
  // Zero and negative values both mean unset. This also holds for max_retries, so retries can't be
  // switched off with 0; that gives the default of 3.
  if (config.video_poll_delay.count() <= 0) config.video_poll_delay = kDefaultVideoPollDelay;
  if (config.video_max_wait.count() <= 0) config.video_max_wait = kDefaultVideoMaxWait;
  if (config.max_retries <= 0) config.max_retries = kDefaultMaxRetries;
  if (config.initial_delay.count() <= 0) config.initial_delay = kDefaultInitialDelay;
  if (config.max_delay.count() <= 0) config.max_delay = kDefaultMaxDelay;
  // Only the key and the base URL are handed on, so the timeouts and size limits of the API class
  // keep their own defaults.
  Result<std::shared_ptr<API>> api = API::New({.api_key = config.api_key, .base_url = config.base_url});
  if (!api) return Fail(errors::Wrap("create genai client: {}", api.error()));
  // The logger is copied out before the next statement moves the configuration away.
  logging::Logger logger = config.logger ? *config.logger : logging::Default();
  return std::shared_ptr<Client>(new Client(std::move(config), std::move(*api), std::move(logger)));
}

Client::Client(Config config, std::shared_ptr<API> api, logging::Logger logger)
    : config_(std::move(config)), api_(std::move(api)), logger_(std::move(logger)) {}

// Makes one attempt plus up to max_retries more, so 3 retries mean at most 4 calls. Success and
// errors that aren't retryable return at once; after the last attempt the latest error is
// returned. The action may run several times and must not use up what it captures.
template <class T>
Result<T> Client::RetryWithBackoff(const Context& ctx, std::string_view operation,
                                   const std::function<Result<T>()>& action) const {
  Error last;
  for (int attempt = 0; attempt <= config_.max_retries; ++attempt) {
    // Checked before each attempt, so a context that has already ended causes no call at all.
    if (Error done = ctx.Err()) return Fail(done);
    Result<T> result = action();
    if (result) return result;
    last = result.error();
    if (!IsRetryableError(last)) return Fail(last);
    // Leaves before the log line and the wait, as no attempt follows.
    if (attempt == config_.max_retries) break;
    const std::chrono::milliseconds delay =
        httpclient::BackoffDelay(attempt, {.initial = config_.initial_delay, .max = config_.max_delay});
    logger_.Warn("retrying after transient error", {{"operation", operation},
                                                    {"attempt", attempt + 1},
                                                    {"max_retries", config_.max_retries},
                                                    {"delay", delay},
                                                    {"error", last}});
    // A true result means that the context ended during the wait; its error then replaces the one
    // from the last attempt.
    if (ctx.WaitFor(delay)) return Fail(ctx.Err());
  }
  return Fail(last);
}

// Asks for a single model, which is enough to show that the service can be reached and accepts the
// key, without the cost of a generation.
Error Client::Health(const Context& ctx) const {
  Result<ModelPage> page = api_->ListModels(ctx, 1, "");
  if (!page) return errors::Wrap("health check failed: {}", page.error());
  return Error();
}

Result<ImageResponse> Client::GenerateImage(const Context& ctx, const ImageRequest& request) const {
  if (request.prompt.empty()) return Fail(InvalidConfig("prompt is required"));
  const std::string model = request.model.empty() ? std::string(kDefaultImageModel) : request.model;

  int32_t seed = 0;
  if (request.seed) {
    seed = *request.seed;
    if (seed < kMinSeed || seed > kMaxSeed) {
      return Fail(InvalidConfig(fmt::format("seed must be between {} and {} (got {})", kMinSeed, kMaxSeed, seed)));
    }
  } else {
    // The seed is drawn here rather than left to the service, so the response can report it and
    // the caller can send the same one again.
    Result<int32_t> drawn = RandomSeed();
    if (!drawn) return Fail(drawn.error());
    seed = *drawn;
  }
  const bool has_reference = !request.reference_image.empty();
  logger_.Debug("generating image", {{"model", model},
                                     {"prompt_length", request.prompt.size()},
                                     {"seed", seed},
                                     {"has_reference", has_reference}});

  GenerateContentConfig settings{.response_modalities = {"IMAGE", "TEXT"}, .seed = seed};
  // One of the two values is enough; the other is left out when the request is encoded.
  if (!request.aspect_ratio.empty() || !request.size.empty()) {
    settings.image_config = ImageConfig{.aspect_ratio = request.aspect_ratio, .image_size = request.size};
  }
  Content content{.role = "user"};
  if (has_reference) {
    // The reference image goes in front of the prompt, and PNG is assumed if its type isn't given.
    content.parts.push_back(Part{.inline_data = Blob{
        .mime_type = request.reference_mime.empty() ? "image/png" : request.reference_mime,
        .data = request.reference_image}});
  }
  content.parts.push_back(Part{.text = request.prompt});
  const std::vector<Content> contents{std::move(content)};

  // The contents and settings are built once outside the action, so each retry sends the same seed
  // and the same parts. Capturing by reference is fine because the action runs only during this
  // call.
  Result<GenerateContentResponse> answer = RetryWithBackoff<GenerateContentResponse>(
      ctx, "GenerateImage", [&]() -> Result<GenerateContentResponse> {
        Result<GenerateContentResponse> r = api_->GenerateContent(ctx, model, contents, settings);
        if (!r) return Fail(ClassifyError(r.error()));
        return r;
      });
  if (!answer) return Fail(answer.error());

  ImageResponse response{.seed = seed};
  // Only the first candidate is used. Images are collected in order, while a later text replaces
  // an earlier one.
  if (!answer->candidates.empty() && answer->candidates.front().content) {
    for (const Part& part : answer->candidates.front().content->parts) {
      if (!part.text.empty()) response.text = part.text;
      if (part.inline_data && !part.inline_data->data.empty()) {
        response.images.push_back(ImageData{
            .data = part.inline_data->data,
            .mime_type = part.inline_data->mime_type.empty() ? "image/png" : part.inline_data->mime_type});
      }
    }
  }
  // An answer with text alone counts as a failure, and its text is not passed on.
  if (response.images.empty()) return Fail(errors::New("no images generated"));
  logger_.Debug("image generation complete", {{"images_count", response.images.size()}});
  return response;
}

Result<VideoResponse> Client::GenerateVideo(const Context& ctx, const VideoRequest& request) const {
  if (request.prompt.empty()) return Fail(InvalidConfig("prompt is required"));
  const std::string model = request.model.empty() ? std::string(kDefaultVideoModel) : request.model;
  logger_.Debug("starting video generation",
                {{"model", model}, {"prompt_length", request.prompt.size()}, {"has_image", !request.image.empty()}});

  std::optional<GenerateVideosConfig> settings;
  if (!request.aspect_ratio.empty() || !request.duration.empty()) {
    settings = GenerateVideosConfig{.aspect_ratio = request.aspect_ratio};
  }
  std::optional<VideoImage> image;
  if (!request.image.empty()) {
    image = VideoImage{.data = request.image,
                       .mime_type = request.image_mime_type.empty() ? "image/png" : request.image_mime_type};
  }

  Result<VideosOperation> operation =
      RetryWithBackoff<VideosOperation>(ctx, "GenerateVideo", [&]() -> Result<VideosOperation> {
        Result<VideosOperation> r = api_->GenerateVideos(ctx, model, request.prompt, image, settings);
        if (!r) return Fail(ClassifyError(r.error()));
        return r;
      });
  if (!operation) return Fail(operation.error());
  logger_.Debug("video generation started, polling for completion", {{"operation_name", operation->name}});

  // The wait limit runs from here, so the time spent on starting the operation doesn't count. The
  // steady clock keeps changes of the system time from shortening or stretching it.
  const auto started = Clock::now();
  auto elapsed = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started); };
  while (!operation->done) {
    // The limit is checked between polls and not during them. With the defaults of 300 and 10
    // seconds, a check at 295 seconds still waits and polls once more, and an operation still
    // pending at about 305 seconds then times out.
    if (elapsed() > config_.video_max_wait) {
      return Fail(Error(fmt::format("{}: video generation timed out after {}", ErrTimeout.message(),
                                    FormatDuration(config_.video_max_wait)),
                        {ErrTimeout}));
    }
    logger_.Debug("waiting for video generation",
                  {{"elapsed", std::chrono::round<std::chrono::seconds>(elapsed())}});
    if (ctx.WaitFor(config_.video_poll_delay)) return Fail(ctx.Err());
    // Copied from the latest state, because the result of the poll replaces that state.
    const std::string name = operation->name;
    operation = RetryWithBackoff<VideosOperation>(ctx, "GetVideosOperation", [&]() -> Result<VideosOperation> {
      Result<VideosOperation> r = api_->GetVideosOperation(ctx, name);
      if (!r) return Fail(ClassifyError(r.error()));
      return r;
    });
    if (!operation) return Fail(operation.error());
  }
  logger_.Debug("video generation complete", {{"elapsed", std::chrono::round<std::chrono::seconds>(elapsed())}});

  // A finished operation can still have failed, so the error is looked at before the response. The
  // code is held as a double and printed without decimals: 8.0 reads "(code: 8)".
  if (operation->error) {
    return Fail(errors::Newf("video generation failed: {} (code: {:.0f})", operation->error->message,
                             operation->error->code));
  }
  if (!operation->response) return Fail(errors::New("no video generated (nil response)"));
  if (operation->response->generated_videos.empty()) {
    logger_.Error("video generation returned empty", {{"response", Describe(*operation->response)}});
    return Fail(errors::New("no video generated (empty GeneratedVideos array)"));
  }
  const GeneratedVideo& first = operation->response->generated_videos.front();
  if (!first.video) return Fail(errors::New("video data is empty"));

  VideoResponse response;
  response.video.uri = first.video->uri;
  // Bytes in the answer are preferred over a download, and the URI is passed on in either case.
  if (!first.video->data.empty()) {
    response.video.data = first.video->data;
    response.video.mime_type = first.video->mime_type.empty() ? "video/mp4" : first.video->mime_type;
    return response;
  }
  if (!response.video.uri.empty()) {
    logger_.Debug("downloading video", {{"uri", response.video.uri}});
    Result<std::string> bytes = api_->DownloadFile(ctx, response.video.uri);
    if (bytes) {
      response.video.data = std::move(*bytes);
      response.video.mime_type = "video/mp4";
    } else {
      // A failed download doesn't fail the call, since the video exists and took long to make. The
      // caller then gets the URI with empty data and an empty type, so it has to check the data
      // before using it.
      logger_.Warn("failed to download video, returning URI only", {{"error", bytes.error()}});
    }
  }
  return response;
}

}  // namespace korvane::gemini
