/*
 * Turns one model's entry in a profile file into a CamDetail. ReadCamDetail loads the vendor's
 * file and hands it to DetailFromFile, which picks one camera section by its index and copies that
 * section's values. The [Base] defaults are applied after that, so they only reach URLs the
 * section left empty, and they apply even when no section matched. Mode decides which URL fields
 * are filled at all: with a value other than 0 or 1 they stay empty.
 */
#include "detail_file.h"

#include <charconv>
#include <string>

#include "hub/fixed_text.h"

namespace discovery {
namespace {

constexpr std::string_view kBase = "Base";

// The index of a section named "Cam<i>" (any case, i written without
// leading zeros), or -1.
long CameraSectionIndex(std::string_view name) {
    if (name.size() < 4) return -1;
    // Setting bit 0x20 turns an ASCII capital into its small letter, so "CAM4" and "cam4" both
    // pass.
    for (std::size_t i = 0; i < 3; ++i)
        if ((name[i] | 0x20) != "cam"[i]) return -1;
    const std::string_view digits = name.substr(3);
    if (digits.size() > 1 && digits.front() == '0') return -1;
    long index = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // The whole rest of the name must be one number: "Cam3x" stops before the end, and "Cam-1"
    // parses but is negative.
    if (error != std::errc() || end != digits.data() + digits.size() || index < 0) return -1;
    return index;
}

// Offered codecs are the characters 0, 2 and 4 of "1,1,1"; a shorter text
// offers none.
void ReadCodecs(const std::string& codecs, CamDetail& detail) {
    if (codecs.size() < 5) return;
    detail.offersH264 = codecs[0] == '1';
    detail.offersMpeg4 = codecs[2] == '1';
    detail.offersMjpeg = codecs[4] == '1';
}

template <std::size_t N>
void Fill(char (&field)[N], const ProfileFile& file, std::string_view section,
          std::string_view key) {
    CopyText(field, file.GetString(section, key));
}

template <std::size_t N>
void FillIfEmpty(char (&field)[N], const ProfileFile& file, std::string_view key) {
    if (field[0] == '\0') Fill(field, file, kBase, key);
}

}  // namespace

CamDetail DetailFromFile(const ProfileFile& file, std::string_view model) {
    CamDetail detail{};
    detail.mode = static_cast<std::uint32_t>(file.GetInt(kBase, "Mode", 0));
    const long total = file.GetInt(kBase, "Total", 0);

    // The first section below Total, in index order, that names the model.
    long found = -1;
    std::string section;
    for (const std::string& name : file.Sections()) {
        const long index = CameraSectionIndex(name);
        // Sections come in file order, so a lower index found later replaces an earlier match.
        // With Total=3 and the model named in Cam2, then Cam0, then Cam3, Cam2 is taken first,
        // Cam0 replaces it, and Cam3 is out of range.
        if (index < 0 || index >= total || (found >= 0 && index > found)) continue;
        if (file.GetString(name, "Name") != model) continue;
        found = index;
        section = name;
    }
    if (found >= 0) {
        detail.rtsp = file.GetInt(section, "Rtsp", 0) != 0;
        ReadCodecs(file.GetString(section, "Video_Codec"), detail);
        if (detail.mode == 0) {
            Fill(detail.h264Url, file, section, "H264_Url");
            Fill(detail.mpeg4Url, file, section, "Mpeg4_Url");
            Fill(detail.mjpegUrl, file, section, "Mjpeg_Url");
        } else if (detail.mode == 1) {
            for (int i = 0; i < 4; ++i)
                Fill(detail.liveUrl[i], file, section, "Live" + std::to_string(i));
        }
        if (detail.mode == 0 || detail.mode == 1)
            Fill(detail.httpPullUrl, file, section, "Http_pull");
    }

    if (detail.mode == 0) {
        FillIfEmpty(detail.h264Url, file, "Default_H264_Url");
        FillIfEmpty(detail.mpeg4Url, file, "Default_Mpeg4_Url");
        FillIfEmpty(detail.mjpegUrl, file, "Default_Mjpeg_Url");
        FillIfEmpty(detail.httpPullUrl, file, "Default_Http_pull");
    } else if (detail.mode == 1) {
        for (int i = 0; i < 4; ++i)
            FillIfEmpty(detail.liveUrl[i], file, "Default_Live" + std::to_string(i) + "_Url");
    }
    // Set after the fallbacks, so a pull URL that came from [Base] counts too.
    detail.hasHttpPull = detail.httpPullUrl[0] != '\0';
    return detail;
}

CamDetail ReadCamDetail(const std::filesystem::path& detailFolder, std::string_view vendor,
                        std::string_view model) {
    ProfileFile file;
    file.Load(detailFolder / (std::string(vendor) + "Detail.ini"));
    return DetailFromFile(file, model);
}

}  // namespace discovery
