// The payloads of the album jobs: "generate_anchor" makes the image that
// fixes an album's subject, "generate_shot" makes one shot from it. The
// records live with every other job type in pkg/queue/job_types.h.
#pragma once

#include "pkg/queue/job_types.h"

namespace korvane::album {

using AnchorJob = queue::GenerateAnchorPayload;
using ShotJob = queue::GenerateShotPayload;

}  // namespace korvane::album
