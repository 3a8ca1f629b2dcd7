// The live events of the album jobs and their data records. Album events go
// to the album owner's channel and carry only a type and a result (no job id,
// no message).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/logging/logger.h"
#include "pkg/realtime/publisher.h"

namespace korvane::album {

inline constexpr std::string_view kEventAnchorComplete = "album_anchor_complete";
inline constexpr std::string_view kEventAnchorFailed = "album_anchor_failed";
inline constexpr std::string_view kEventShotGenerating = "album_shot_generating";
inline constexpr std::string_view kEventShotComplete = "album_shot_complete";
inline constexpr std::string_view kEventShotFailed = "album_shot_failed";

struct AlbumAnchorCompleteData {
  std::string album_id{};
  std::string anchor_url{};
};

struct AlbumAnchorFailedData {
  std::string album_id{};
  std::string error{};
};

struct AlbumShotCompleteData {
  std::string album_id{};
  int64_t shot_index = 0;
  std::string image_url{};
};

struct AlbumShotFailedData {
  std::string album_id{};
  int64_t shot_index = 0;
  std::string error{};
};

// {"albumId","anchorUrl"}
nlohmann::ordered_json ToJSON(const AlbumAnchorCompleteData& data);
// {"albumId","error"}
nlohmann::ordered_json ToJSON(const AlbumAnchorFailedData& data);
// {"albumId","shotIndex","imageUrl"}
nlohmann::ordered_json ToJSON(const AlbumShotCompleteData& data);
// {"albumId","shotIndex","error"}
nlohmann::ordered_json ToJSON(const AlbumShotFailedData& data);
// The result of "album_shot_generating": {"albumId","shotIndex"}.
nlohmann::ordered_json ShotGeneratingData(std::string_view album_id, int64_t shot_index);

// Sends an event of the type with the result to the user; a failed send is
// logged as "failed to send album SSE event" (warning, with the error and the
// type) and otherwise ignored.
void SendAlbumEvent(realtime::EventPublisher& publisher, const logging::Logger& logger, std::string_view user_id,
                    std::string_view type, nlohmann::ordered_json result);

}  // namespace korvane::album
