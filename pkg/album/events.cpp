/*
 * Turns the album job results into JSON objects and hands them to the publisher, addressed by user
 * id; a failed send ends in the log and is not reported to the caller.
 */
#include "pkg/album/events.h"

#include <utility>

namespace korvane::album {

nlohmann::ordered_json ToJSON(const AlbumAnchorCompleteData& data) {
  // ordered_json keeps the keys in the order written here, where plain json would sort them.
  return {{"albumId", data.album_id}, {"anchorUrl", data.anchor_url}};
}

nlohmann::ordered_json ToJSON(const AlbumAnchorFailedData& data) {
  return {{"albumId", data.album_id}, {"error", data.error}};
}

nlohmann::ordered_json ToJSON(const AlbumShotCompleteData& data) {
  return {{"albumId", data.album_id}, {"shotIndex", data.shot_index}, {"imageUrl", data.image_url}};
}

nlohmann::ordered_json ToJSON(const AlbumShotFailedData& data) {
  return {{"albumId", data.album_id}, {"shotIndex", data.shot_index}, {"error", data.error}};
}

nlohmann::ordered_json ShotGeneratingData(std::string_view album_id, int64_t shot_index) {
  return {{"albumId", album_id}, {"shotIndex", shot_index}};
}

void SendAlbumEvent(realtime::EventPublisher& publisher, const logging::Logger& logger, std::string_view user_id,
                    std::string_view type, nlohmann::ordered_json result) {
  // The event owns a copy of the type, while the view stays usable for the warning below.
  realtime::SSEEvent event{.type = std::string(type), .result = std::move(result)};
  if (Error err = publisher.SendToUser(user_id, std::move(event))) {
    logger.Warn("failed to send album SSE event", {{"error", err}, {"type", type}});
  }
}

}  // namespace korvane::album
