/*
 * Translates the neutral image and video requests into LaoZhang client calls and the answers back
 * into neutral records. An image returns as decoded bytes or as a bare URL, while a video's URL is
 * fetched here, so the caller receives bytes as well. Client failures are wrapped with the
 * provider and operation names; decoding and download failures carry their own text instead.
 */
#include "pkg/mediagen/adapters/laozhang_provider.h"

#include <fmt/format.h>

#include "pkg/httpclient/base64.h"
#include "pkg/httpclient/request.h"
#include "pkg/mediagen/errors.h"

namespace korvane::mediagen {
namespace {
constexpr std::string_view kDefaultVideoModel = "veo-3.1";
}  // namespace

LaoZhangProvider::LaoZhangProvider(std::shared_ptr<laozhang::Client> client, DownloadOptions download)
    : client_(std::move(client)), download_(download) {}

Error LaoZhangProvider::Health(const Context& ctx) const {
  if (Error err = client_->Health(ctx)) return NewProviderError("laozhang", "Health", err);
  return Error();
}

Result<ImageResponse> LaoZhangProvider::GenerateImage(const Context& ctx, const ImageRequest& request) const {
  laozhang::ImageRequest call{.model = request.model,
                              .prompt = request.prompt,
                              .size = request.size,
                              .aspect_ratio = request.aspect_ratio,
                              .n = request.count == 0 ? 1 : request.count,
                              .seed = request.seed};
  // The reference image goes along only when it has bytes; a MIME type without bytes is ignored.
  if (!request.reference_image.empty()) {
    call.reference_images.push_back(
        {.data = request.reference_image,
         .mime_type = request.reference_mime.empty() ? "image/png" : request.reference_mime});
  }
  Result<laozhang::ImageResponse> answer = client_->GenerateImage(ctx, call);
  if (!answer) return Fail(NewProviderError("laozhang", "GenerateImage", answer.error()));

  ImageResponse response;
  for (const laozhang::ImageData& item : answer->data) {
    Image image;
    if (!item.b64_json.empty()) {
      std::optional<std::string> bytes = httpclient::Base64Decode(item.b64_json);
      // One undecodable image fails the whole call, including images already decoded.
      if (!bytes) return Fail(errors::New("decode base64 image: illegal base64 data"));
      image = Image{.data = std::move(*bytes), .mime_type = "image/png"};
    } else if (!item.url.empty()) {
      // The image is not downloaded: its data stays empty and the caller has to follow the URL.
      image = Image{.mime_type = "image/png", .url = item.url};
    }
    response.images.push_back(std::move(image));
  }
  // This echoes the requested seed and is not read from the answer, so it stays unset when the
  // request had none.
  response.seed = request.seed;
  return response;
}

Result<VideoResponse> LaoZhangProvider::GenerateVideo(const Context& ctx, const VideoRequest& request) const {
  laozhang::VideoRequest call{.model = request.model.empty() ? std::string(kDefaultVideoModel) : request.model,
                              .prompt = request.prompt,
                              .n = request.count == 0 ? 1 : request.count};
  // Orientation is chosen through the model name: the default with "16:9" becomes
  // "veo-3.1-landscape", and any other ratio leaves the name as it is.
  if (request.aspect_ratio == "16:9") call.model += "-landscape";
  for (const Image& ref : request.reference_images) {
    // Bytes win over a URL when a reference has both, and a reference with neither is dropped.
    if (!ref.data.empty()) {
      call.reference_images.push_back(fmt::format("data:{};base64,{}", ref.mime_type.empty() ? "image/png" : ref.mime_type,
                                                  httpclient::Base64Encode(ref.data)));
    } else if (!ref.url.empty()) {
      call.reference_images.push_back(ref.url);
    }
  }
  Result<laozhang::VideoResponse> answer = client_->GenerateVideo(ctx, call);
  if (!answer) return Fail(NewProviderError("laozhang", "GenerateVideo", answer.error()));

  VideoResponse response;
  for (const laozhang::VideoData& item : answer->data) {
    // Entries without a URL are skipped, so two entries with one URL give one video; only when
    // none is left does the check after the loop fail.
    if (item.url.empty()) continue;
    Result<std::string> bytes = DownloadVideo(ctx, item.url, download_);
    if (!bytes) {
      // The address may carry a signature in its query; errors keep it out.
      return Fail(Error(fmt::format("download video from {}: {}",
                                    httpclient::DescribeTarget("GET", item.url).substr(4), bytes.error().message()),
                        {bytes.error()}));
    }
    response.videos.push_back(Video{.data = std::move(*bytes), .mime_type = "video/mp4", .url = item.url});
  }
  if (response.videos.empty()) return Fail(errors::New("no videos returned from LaoZhang"));
  return response;
}

}  // namespace korvane::mediagen
