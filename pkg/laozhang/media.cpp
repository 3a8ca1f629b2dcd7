// Images through the relay's Gemini-style endpoint; videos through its chat
// endpoint.
#include <chrono>

#include <fmt/format.h>

#include "pkg/httpclient/base64.h"
#include "pkg/laozhang/client.h"
#include "pkg/httpclient/json_wire.h"

namespace korvane::laozhang {

namespace wire = httpclient::wire;
namespace {

constexpr std::string_view kDefaultImageModel = "gemini-3-pro-image-preview";
constexpr std::string_view kDefaultVideoModel = "veo-3.1";
constexpr int kDefaultVideoCount = 1;
constexpr size_t kQuoteLimit = 500;

// Puts the text of ErrInvalidConfig before the detail and also attaches that error itself, so a
// bad request carries more than a message string.
Error InvalidConfig(std::string_view detail) {
  return Error(fmt::format("{}: {}", ErrInvalidConfig.message(), detail), {ErrInvalidConfig});
}

// Takes the size as its own argument because GenerateImage has already replaced an empty one with
// "1K"; request.size may still be empty here. Exceptions leave this function and become a "marshal
// request" error in the caller.
std::string EncodeImageRequest(const ImageRequest& request, const std::string& size) {
  wire::json parts = wire::json::array();
  parts.push_back({{"text", request.prompt}});
  for (const ReferenceImage& ref : request.reference_images) {
    // An image without bytes is left out, so it never becomes an inlineData part with empty data.
    if (ref.data.empty()) continue;
    parts.push_back({{"inlineData",
                      {{"mimeType", ref.mime_type.empty() ? "image/png" : ref.mime_type},
                       {"data", httpclient::Base64Encode(ref.data)}}}});
  }
  wire::json image_config = {{"imageSize", size}};
  // The key is absent, not an empty string, when the caller chose no ratio.
  if (!request.aspect_ratio.empty()) image_config["aspectRatio"] = request.aspect_ratio;
  wire::json body = {
      {"contents", wire::json::array({{{"parts", parts}}})},
      {"generationConfig", {{"responseModalities", {"TEXT", "IMAGE"}}, {"imageConfig", image_config}}},
  };
  return wire::Dump(body);
}

// The number of candidates is kept beside the images so that an answer without images can be told
// apart: 0 means nothing was generated, while 1 or more means the candidates held no image data.
struct DecodedImages {
  size_t candidates = 0;
  std::vector<ImageData> images;
};

// Walks candidates, content, parts and inlineData, and collects each non-empty data string in
// answer order. A level that is missing or null is passed over, while the Require calls guard
// against a value of another type before it is searched or looped over.
DecodedImages DecodeImageResponse(const std::string& body) {
  wire::json value = wire::json::parse(body);
  wire::RequireObject(value, "gemini response");
  DecodedImages out;
  auto candidates = value.find("candidates");
  if (candidates == value.end() || candidates->is_null()) return out;
  wire::RequireArray(*candidates, "candidates");
  // Counts every entry, including those the loop skips for having no content.
  out.candidates = candidates->size();
  for (const wire::json& candidate : *candidates) {
    wire::RequireObject(candidate, "candidate");
    auto content = candidate.find("content");
    if (content == candidate.end() || content->is_null()) continue;
    wire::RequireObject(*content, "content");
    auto parts = content->find("parts");
    if (parts == content->end() || parts->is_null()) continue;
    wire::RequireArray(*parts, "parts");
    for (const wire::json& part : *parts) {
      wire::RequireObject(part, "part");
      auto inline_data = part.find("inlineData");
      // Text parts end here: the request asks for both TEXT and IMAGE, so parts without inlineData
      // are normal and not an error.
      if (inline_data == part.end() || inline_data->is_null()) continue;
      wire::RequireObject(*inline_data, "inlineData");
      std::string data;
      wire::Field(*inline_data, "data", data);
      if (!data.empty()) out.images.push_back(ImageData{.url = "", .b64_json = std::move(data)});
    }
  }
  return out;
}

// Builds one user message whose content is an array: the prompt first, then one image_url part per
// reference image, in the caller's order. The model and n arrive with their defaults already
// applied.
std::string EncodeVideoRequest(const VideoRequest& request, std::string_view model, int n) {
  wire::json content = wire::json::array();
  if (!request.prompt.empty()) content.push_back({{"type", "text"}, {"text", request.prompt}});
  for (const std::string& ref : request.reference_images) {
    wire::json part = {{"type", "image_url"}};
    if (!ref.empty()) part["image_url"] = {{"url", ref}};
    content.push_back(std::move(part));
  }
  wire::json body = {
      {"model", model},
      {"messages", wire::json::array({{{"role", "user"}, {"content", content}}})},
      {"stream", false},
      {"n", n},
  };
  return wire::Dump(body);
}

// Reads the id, the creation time and the links found in the message texts. Below the choices
// array it is more lenient than DecodeImageResponse: an entry of an unexpected shape is skipped
// instead of failing the whole answer. choice_count is written only when choices is present and
// not null, so the caller must set it beforehand.
VideoResponse DecodeVideoResponse(const std::string& body, size_t& choice_count) {
  wire::json value = wire::json::parse(body);
  wire::RequireObject(value, "video response");
  VideoResponse response;
  wire::Field(value, "id", response.id);
  wire::Field(value, "created", response.created);
  auto choices = value.find("choices");
  if (choices == value.end() || choices->is_null()) return response;
  wire::RequireArray(*choices, "choices");
  // Taken before the loop, so skipped choices count too: three choices with one usable message
  // give 3 here and at most the links of that one message.
  choice_count = choices->size();
  for (const wire::json& choice : *choices) {
    if (!choice.is_object()) continue;
    auto message = choice.find("message");
    if (message == choice.end() || !message->is_object()) continue;
    auto content = message->find("content");
    if (content == message->end()) continue;
    // Each text yields at most one entry, and a text of nothing but whitespace yields none,
    // because ExtractVideoURL trims it to an empty string.
    auto add = [&](const std::string& text) {
      std::string url = ExtractVideoURL(text);
      if (!url.empty()) response.data.push_back(VideoData{.url = std::move(url)});
    };
    // The content may be one string or an array of typed parts; a null or any other kind adds
    // nothing.
    if (content->is_string()) {
      add(content->get<std::string>());
    } else if (content->is_array()) {
      for (const wire::json& part : *content) {
        if (!part.is_object()) continue;
        auto type = part.find("type");
        auto text = part.find("text");
        if (type == part.end() || text == part.end() || !type->is_string() || !text->is_string()) continue;
        if (type->get<std::string>() == "text" && !text->get<std::string>().empty()) add(text->get<std::string>());
      }
    }
  }
  return response;
}

}  // namespace

Result<ImageResponse> Client::GenerateImage(const Context& ctx, const ImageRequest& request) const {
  if (request.prompt.empty()) return Fail(InvalidConfig("prompt is required"));
  const std::string size = request.size.empty() ? "1K" : request.size;
  // The match is exact and case-sensitive, so "2k" is refused. The check runs before anything is
  // encoded or sent.
  if (size != "1K" && size != "2K" && size != "4K") {
    return Fail(InvalidConfig(fmt::format("invalid size {} (must be 1K, 2K, or 4K)", size)));
  }
  std::string body;
  try {
    body = EncodeImageRequest(request, size);
  } catch (const std::exception& e) {
    return Fail(errors::Newf("marshal request: {}", e.what()));
  }
  // Only a view: it refers to the constant or to request.model, and both outlive this call.
  const std::string_view model = request.model.empty() ? kDefaultImageModel : std::string_view(request.model);
  const std::string url =
      fmt::format("{}/v1beta/models/{}:generateContent", gemini_base_url_, wire::EscapeSegment(model));
  Result<std::string> answer = PostJSON(ctx, http_client_, url, body, ErrorBody::kRaw);
  if (!answer) return Fail(answer.error());

  DecodedImages decoded;
  try {
    decoded = DecodeImageResponse(*answer);
  } catch (const std::exception& e) {
    // The body is cut to kQuoteLimit because an image answer can hold a very long Base64 string,
    // which would otherwise end up in the error text.
    return Fail(errors::Newf("unmarshal gemini response: {} (body: {})", e.what(), wire::Cut(*answer, kQuoteLimit)));
  }
  // A well-formed answer without image data is still a failure, so a caller that gets a result has
  // at least one image.
  if (decoded.images.empty()) {
    return Fail(errors::Newf("no images returned in response (candidates={}, aspect={}, body={}, prompt={})",
                             decoded.candidates, request.aspect_ratio, wire::Cut(*answer, kQuoteLimit),
                             wire::Cut(request.prompt, kQuoteLimit)));
  }
  // The decoder reads no creation time from this answer, so the local clock supplies it.
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return ImageResponse{.created = std::chrono::duration_cast<std::chrono::seconds>(now).count(),
                       .data = std::move(decoded.images)};
}

Result<VideoResponse> Client::GenerateVideo(const Context& ctx, const VideoRequest& request) const {
  if (request.prompt.empty()) return Fail(InvalidConfig("prompt is required"));
  // Only 0 selects the default. A negative n is kept and fails the range check below, as does 5.
  const int n = request.n == 0 ? kDefaultVideoCount : request.n;
  if (n < 1 || n > 4) return Fail(InvalidConfig(fmt::format("n must be between 1 and 4, got {}", n)));
  const std::string_view model = request.model.empty() ? kDefaultVideoModel : std::string_view(request.model);
  std::string body;
  try {
    body = EncodeVideoRequest(request, model, n);
  } catch (const std::exception& e) {
    return Fail(errors::Newf("marshal request: {}", e.what()));
  }
  // Goes through video_http_client_, not the http_client_ that GenerateImage uses, and to the chat
  // path under base_url_.
  Result<std::string> answer =
      PostJSON(ctx, video_http_client_, base_url_ + "/chat/completions", body, ErrorBody::kParsed);
  if (!answer) return Fail(answer.error());

  // Must start at 0: the decoder leaves it alone when the answer has no choices, and the error
  // below prints it.
  size_t choices = 0;
  VideoResponse response;
  try {
    response = DecodeVideoResponse(*answer, choices);
  } catch (const std::exception& e) {
    return Fail(errors::Newf("unmarshal response: {}", e.what()));
  }
  if (response.data.empty()) {
    return Fail(errors::Newf("no video URLs in response (id={}, choices={})", response.id, choices));
  }
  return response;
}

}  // namespace korvane::laozhang
