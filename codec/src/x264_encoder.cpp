#include "x264_encoder.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <x264.h>
}

#include "platform/paths.h"

namespace vidforge {
namespace {

// The soname of the x264 build whose structures this code was compiled with,
// and the name under which that build exports its encoder opening.
std::string LibraryName() {
    return "libx264.so." + std::to_string(X264_BUILD);
}
std::string OpenName() {
    return "x264_encoder_open_" + std::to_string(X264_BUILD);
}

}  // namespace

std::vector<std::filesystem::path> X264Binding::SystemFolders() {
    std::vector<std::filesystem::path> folders;
    std::filesystem::path framework =
        platform::LibraryFolder(reinterpret_cast<const void*>(&avcodec_version));
    if (!framework.empty()) folders.push_back(framework);
    for (const char* folder : {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib64",
                               "/usr/lib", "/lib", "/usr/local/lib"}) {
        folders.emplace_back(folder);
    }
    return folders;
}

std::unique_ptr<X264Binding> X264Binding::Load(const std::vector<std::filesystem::path>& folders) {
    for (const std::filesystem::path& folder : folders) {
        if (!folder.is_absolute()) continue;
        std::filesystem::path candidate = folder / LibraryName();
        std::error_code error;
        if (!std::filesystem::exists(candidate, error)) continue;
        auto library = platform::DynamicLibrary::Open(candidate);
        if (!library) continue;
        auto binding = std::unique_ptr<X264Binding>(new X264Binding);
        binding->paramDefault = library->Function<ParamDefaultFn>("x264_param_default");
        binding->encoderOpen = library->Function<EncoderOpenFn>(OpenName().c_str());
        binding->encoderEncode = library->Function<EncoderEncodeFn>("x264_encoder_encode");
        binding->encoderClose = library->Function<EncoderCloseFn>("x264_encoder_close");
        binding->pictureInit = library->Function<PictureInitFn>("x264_picture_init");
        if (!binding->paramDefault || !binding->encoderOpen || !binding->encoderEncode ||
            !binding->encoderClose || !binding->pictureInit) {
            continue;
        }
        binding->m_library = std::move(library);
        return binding;
    }
    return nullptr;
}

H264Encoder::H264Encoder(const X264Binding* binding, ClockMsFn clock)
    : m_binding(binding), m_clock(clock) {}

H264Encoder::~H264Encoder() {
    Close();
}

int H264Encoder::Open(const H264Settings& s) {
    Close();
    if (!m_binding) return -2;
    m_param = std::make_unique<x264_param_t>();
    x264_param_t& p = *m_param;
    m_binding->paramDefault(&p);
    p.i_log_level = X264_LOG_NONE;
    p.i_csp = X264_CSP_I420;
    p.i_width = s.width;
    p.i_height = s.height;
    p.i_fps_num = 25;
    p.i_fps_den = 1;
    p.i_keyint_max = s.gopFrames;
    p.i_scenecut_threshold = 0;
    p.i_bframe = 0;
    p.b_deblocking_filter = 1;
    p.analyse.i_me_method = X264_ME_HEX;
    p.analyse.inter = 0;
    p.analyse.i_trellis = 0;
    p.rc.i_rc_method = X264_RC_CQP;
    p.rc.i_qp_constant = 31 - s.quality / 5;
    p.rc.i_qp_min = 1;
    p.rc.i_qp_max = 21 - (s.quality / 10) * 2;
    p.rc.f_qcompress = 0.0f;
    p.rc.f_ip_factor = 1.4f;
    p.rc.i_bitrate = s.bitRate / 1000;
    p.rc.b_stat_write = 0;
    p.rc.b_stat_read = 0;
    p.i_threads = 0;
    // Every picture's bytes come back from its own call: the recording path
    // stores them with that picture's time and group-of-pictures position.
    p.b_sliced_threads = 1;
    p.i_sync_lookahead = 0;
    p.rc.i_lookahead = 0;
    p.rc.b_mb_tree = 0;
    p.b_vfr_input = 0;
    p.b_annexb = 1;
    p.b_repeat_headers = 1;
    m_encoder = m_binding->encoderOpen(&p);
    if (!m_encoder) {
        m_param.reset();
        return -2;
    }
    m_haveSchedule = false;
    return 1;
}

int H264Encoder::Encode(std::uint8_t* const planes[3], const int strides[3], bool forceKey,
                        std::uint8_t* output, int outputSizeBytes, std::int32_t* keyFlag) {
    if (!m_encoder) return -1;
    // The rate cap follows the frame schedule, not the arrival of each picture:
    // a picture is taken when it arrives no earlier than kEarlyToleranceMs
    // before its due time, and each taken picture moves the due time on by one
    // interval from the schedule. After a pause the schedule restarts from now.
    const std::int64_t nowMs = m_clock();
    if (m_haveSchedule && nowMs <= m_nextDueMs - kEarlyToleranceMs) return -1;
    const std::int64_t scheduledNextMs = m_nextDueMs + kMinIntervalMs;
    const std::int64_t restartNextMs = nowMs + kMinIntervalMs - kEarlyToleranceMs;
    m_nextDueMs =
        m_haveSchedule ? std::max(scheduledNextMs, restartNextMs) : nowMs + kMinIntervalMs;
    m_haveSchedule = true;

    x264_picture_t in;
    m_binding->pictureInit(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    for (int i = 0; i < 3; ++i) {
        in.img.plane[i] = planes[i];
        in.img.i_stride[i] = strides[i];
    }
    in.i_type = forceKey ? X264_TYPE_IDR : X264_TYPE_AUTO;
    in.i_pts = nowMs;
    x264_picture_t out;
    m_binding->pictureInit(&out);
    x264_nal_t* nals = nullptr;
    int nalCount = 0;
    const int bytes = m_binding->encoderEncode(m_encoder, &nals, &nalCount, &in, &out);
    if (bytes < 0) return -1;
    std::size_t total = 0;
    for (int i = 0; i < nalCount; ++i) total += static_cast<std::size_t>(nals[i].i_payload);
    if (outputSizeBytes < 0 || total > static_cast<std::size_t>(outputSizeBytes)) return -1;
    std::size_t offset = 0;
    for (int i = 0; i < nalCount; ++i) {
        std::memcpy(output + offset, nals[i].p_payload,
                    static_cast<std::size_t>(nals[i].i_payload));
        offset += static_cast<std::size_t>(nals[i].i_payload);
    }
    if (keyFlag && total > 0) {
        if (IS_X264_TYPE_I(out.i_type)) {
            *keyFlag = 1;
        } else if (IS_X264_TYPE_B(out.i_type)) {
            *keyFlag = 2;
        } else {
            *keyFlag = 0;
        }
    }
    return static_cast<int>(total);
}

void H264Encoder::Close() {
    // The input planes are borrowed from the slot's converted picture for the
    // duration of each call; nothing of them belongs to x264.
    if (m_encoder) m_binding->encoderClose(m_encoder);
    m_encoder = nullptr;
    m_param.reset();
    m_haveSchedule = false;
}

}  // namespace vidforge
