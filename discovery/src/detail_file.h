#pragma once
// A found camera's stream addresses, from its maker's detail file
// "IPCamInfo/<vendor>Detail.ini" in the finder's folder.
//
// [Base] holds Mode (0: a URL per codec, 1: up to four live URLs), Total (the
// number of camera sections) and the fallback URLs; each section "Cam<i>",
// i below Total, describes one model: Name, Rtsp, Video_Codec ("1,0,1": H.264,
// MPEG-4, MJPEG offered or not) and its URLs.

#include <filesystem>
#include <string_view>

#include "hub/finder_records.h"
#include "profile_file.h"

namespace discovery {

// The record of a model as the file describes it: zero where the file says
// nothing, the fallbacks of [Base] in every URL still empty.
CamDetail DetailFromFile(const ProfileFile& file, std::string_view model);

// The same for a vendor's file in the detail folder; a missing file reads as
// an empty one.
CamDetail ReadCamDetail(const std::filesystem::path& detailFolder, std::string_view vendor,
                        std::string_view model);

}  // namespace discovery
