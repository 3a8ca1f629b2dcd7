/*
 * Translates media requests into Gemini client calls and the client's answers back into this
 * package's types. Client failures are wrapped in a provider error naming "gemini" and the
 * operation, while an unsupported reference type yields a plain error. When a video arrives as a
 * URI only, it is fetched here with the download options given at construction.
 */
#include "pkg/mediagen/adapters/gemini_provider.h"

#include <fmt/format.h>

#include "pkg/mediagen/errors.h"

namespace korvane::mediagen {

GeminiProvider::GeminiProvider(std::shared_ptr<gemini::Client> client, DownloadOptions download)
    : client_(std::move(client)), download_(download) {}

Error GeminiProvider::Health(const Context& ctx) const {
  if (Error err = client_->Health(ctx)) return NewProviderError("gemini", "Health", err);
  return Error();
}

Result<ImageResponse> GeminiProvider::GenerateImage(const Context& ctx, const ImageRequest& request) const {
  const std::string& mime = request.reference_mime;
  // The type is checked only when there is a reference image and a type was given; an empty type
  // goes on to the client as it is.
  if (!request.reference_image.empty() && !mime.empty() && mime != "image/png" && mime != "image/jpeg" &&
      mime != "image/webp") {
    return Fail(errors::Newf("unsupported reference image MIME type: {} (supported: image/png, image/jpeg, image/webp)",
                             mime));
  }
  Result<gemini::ImageResponse> answer = client_->GenerateImage(ctx, {.model = request.model,
                                                                      .prompt = request.prompt,
                                                                      .aspect_ratio = request.aspect_ratio,
                                                                      .size = request.size,
                                                                      .reference_image = request.reference_image,
                                                                      .reference_mime = request.reference_mime,
                                                                      .seed = request.seed});
  if (!answer) return Fail(NewProviderError("gemini", "GenerateImage", answer.error()));
  ImageResponse response;
  // The bytes are moved, since answer is local and only its seed is read afterwards.
  for (gemini::ImageData& image : answer->images) {
    response.images.push_back(Image{.data = std::move(image.data), .mime_type = std::move(image.mime_type)});
  }
  response.seed = answer->seed;
  return response;
}

Result<VideoResponse> GeminiProvider::GenerateVideo(const Context& ctx, const VideoRequest& request) const {
  gemini::VideoRequest call{.model = request.model,
                            .prompt = request.prompt,
                            .aspect_ratio = request.aspect_ratio,
                            .duration = request.duration};
  // The call has room for one image, so references after the first are not sent.
  if (!request.reference_images.empty()) {
    call.image = request.reference_images.front().data;
    call.image_mime_type = request.reference_images.front().mime_type;
  }
  Result<gemini::VideoResponse> answer = client_->GenerateVideo(ctx, call);
  if (!answer) return Fail(NewProviderError("gemini", "GenerateVideo", answer.error()));

  gemini::VideoData& got = answer->video;
  // Type and address are set before any bytes are looked at, so they survive a failed fetch. For
  // example, a URI answering 404 gives empty data, video/mp4 and the URI.
  Video video{.mime_type = "video/mp4", .url = got.uri};
  if (!got.data.empty()) {
    video.data = std::move(got.data);
    // The client's type replaces the default only when it names one.
    if (!got.mime_type.empty()) video.mime_type = got.mime_type;
  } else if (!got.uri.empty()) {
    // Only the address came back; a failed fetch still leaves the caller a URL.
    if (Result<std::string> bytes = DownloadVideo(ctx, got.uri, download_)) video.data = std::move(*bytes);
  }
  VideoResponse response;
  response.videos.push_back(std::move(video));
  return response;
}

}  // namespace korvane::mediagen
