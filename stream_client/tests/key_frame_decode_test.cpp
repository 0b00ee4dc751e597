// Every key frame the depacketiser delivers decodes on its own with FFmpeg's
// decoders, whatever of its headers the camera sent only in the SDP or lost
// on the way. The streams come from real encoders (libx264, FFmpeg's MPEG-4
// part 2 encoder), packetised as a camera does, with packets dropped by a
// table of cases around the key frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "codec_headers.h"
#include "depacketizer.h"
#include "hub/stream_records.h"
#include "rtp.h"

namespace streampull {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMaxPayload = 1200;
constexpr std::uint32_t kTicksPerPicture = 3600;  // 25 pictures per second

struct Clip {
    std::vector<Bytes> pictures;  // one access unit or VOP each, in order
    std::vector<bool> key;
    Bytes globalHeaders;  // what the encoder puts out of band (the SDP's)
    int width = 0;
    int height = 0;
};

// 'pictures' pictures of a moving pattern, a key frame every 'gop'.
Clip Encode(const char* encoder, int width, int height, int pictures, int gop, bool globalHeader,
            const char* x264Params = nullptr) {
    Clip clip;
    clip.width = width;
    clip.height = height;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    if (codec == nullptr) return clip;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = width;
    context->height = height;
    context->time_base = {1, 25};
    context->framerate = {25, 1};
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->gop_size = gop;
    context->keyint_min = gop;
    context->max_b_frames = 0;
    context->thread_count = 1;
    context->bit_rate = 400000;
    if (globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (x264Params != nullptr) {
        av_opt_set(context->priv_data, "preset", "veryfast", 0);
        av_opt_set(context->priv_data, "x264-params", x264Params, 0);
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    if (avcodec_open2(context, codec, nullptr) == 0) {
        if (context->extradata != nullptr)
            clip.globalHeaders.assign(context->extradata,
                                      context->extradata + context->extradata_size);
        frame->format = context->pix_fmt;
        frame->width = width;
        frame->height = height;
        av_frame_get_buffer(frame, 0);
        const auto drain = [&] {
            while (avcodec_receive_packet(context, packet) == 0) {
                clip.pictures.emplace_back(packet->data, packet->data + packet->size);
                clip.key.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
                av_packet_unref(packet);
            }
        };
        for (int n = 0; n < pictures; ++n) {
            av_frame_make_writable(frame);
            for (int plane = 0; plane < 3; ++plane) {
                const int w = plane == 0 ? width : width / 2;
                const int h = plane == 0 ? height : height / 2;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        frame->data[plane][y * frame->linesize[plane] + x] =
                            std::uint8_t(plane == 0 ? (x * 3 + y * 2 + n * 5) ^ (y * x / 7)
                                                    : 128 + ((x + n) % 32) - 16);
            }
            frame->pts = n;
            avcodec_send_frame(context, frame);
            drain();
        }
        avcodec_send_frame(context, nullptr);
        drain();
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return clip;
}

// One RTP packet as the camera sends it.
struct Sent {
    Bytes payload;
    bool marker = false;
    int picture = 0;
    int nalType = -1;      // H.264: the type of the NAL unit it carries (or its fragment's)
    bool ownUnit = false;  // sent as an access unit of its own, half a picture earlier
};

// H.264 as a camera packetises it: each NAL unit in a packet of its own,
// fragmented (FU-A) when it is larger than a packet.
std::vector<Sent> PacketiseH264(const std::vector<Bytes>& pictures, int firstPicture = 0) {
    std::vector<Sent> packets;
    for (std::size_t p = 0; p < pictures.size(); ++p) {
        const Bytes& unit = pictures[p];
        const int picture = firstPicture + int(p);
        for (const NalSpan& span : SplitAnnexB(unit.data(), unit.size())) {
            const Bytes nal(unit.begin() + long(span.nal), unit.begin() + long(span.end));
            if (nal.empty()) continue;
            const int type = nal[0] & 0x1F;
            if (nal.size() <= kMaxPayload) {
                packets.push_back({nal, false, picture, type});
                continue;
            }
            for (std::size_t at = 1; at < nal.size(); at += kMaxPayload - 2) {
                const std::size_t end = std::min(nal.size(), at + kMaxPayload - 2);
                Bytes fu = {
                    std::uint8_t((nal[0] & 0xE0) | 28),
                    std::uint8_t((at == 1 ? 0x80 : 0) | (end == nal.size() ? 0x40 : 0) | type)};
                fu.insert(fu.end(), nal.begin() + long(at), nal.begin() + long(end));
                packets.push_back({std::move(fu), false, picture, type});
            }
        }
        packets.back().marker = true;
    }
    return packets;
}

// MPEG-4 part 2: a VOP cut into packets, the marker on its last.
std::vector<Sent> PacketiseMpeg4(const std::vector<Bytes>& pictures) {
    std::vector<Sent> packets;
    for (std::size_t p = 0; p < pictures.size(); ++p) {
        const Bytes& vop = pictures[p];
        for (std::size_t at = 0; at < vop.size(); at += kMaxPayload) {
            const std::size_t end = std::min(vop.size(), at + kMaxPayload);
            packets.push_back({Bytes(vop.begin() + long(at), vop.begin() + long(end)),
                               end == vop.size(), int(p)});
        }
    }
    return packets;
}

struct Frame {
    Bytes bytes;
    int framesSinceKey;
    int picture;  // by its RTP timestamp
};

// Feeds every packet that 'lost' lets through, numbered as sent.
template <typename Lost>
std::vector<Frame> Receive(int codec, const Bytes& sdpHeaders, const std::vector<Sent>& packets,
                           Lost lost) {
    TrackDepacketizer depacketizer;
    depacketizer.Configure(codec, sdpHeaders);
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (lost(packets[i])) continue;
        RtpPacket packet;
        packet.sequence = std::uint16_t(1000 + i);
        packet.timestamp = std::uint32_t(packets[i].picture) * kTicksPerPicture -
                           (packets[i].ownUnit ? kTicksPerPicture / 2 : 0);
        packet.marker = packets[i].marker;
        packet.payload = packets[i].payload.data();
        packet.payloadSize = packets[i].payload.size();
        depacketizer.Handle(packet, [&](const DepacketizedFrame& f) {
            frames.push_back({Bytes(f.data, f.data + f.size), f.framesSinceKey,
                              int(f.rtpTimestamp / kTicksPerPicture)});
        });
    }
    return frames;
}

struct Decoded {
    int pictures = 0;  // decoded without an error or a damage mark
    int width = 0;
    int height = 0;
};

// A decoder that has seen nothing else (no extradata either) takes the frame.
Decoded DecodeAlone(AVCodecID id, const Bytes& frame) {
    Decoded result;
    const AVCodec* codec = avcodec_find_decoder(id);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    if (avcodec_open2(context, codec, nullptr) == 0) {
        packet->data = const_cast<std::uint8_t*>(frame.data());
        packet->size = int(frame.size());
        const bool sent = avcodec_send_packet(context, packet) == 0;
        avcodec_send_packet(context, nullptr);
        while (sent && avcodec_receive_frame(context, picture) == 0) {
            if (picture->decode_error_flags == 0 && (picture->flags & AV_FRAME_FLAG_CORRUPT) == 0) {
                ++result.pictures;
                result.width = picture->width;
                result.height = picture->height;
            }
            av_frame_unref(picture);
        }
    }
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return result;
}

class KeyFrameDecode : public ::testing::Test {
protected:
    static void SetUpTestSuite() { av_log_set_level(AV_LOG_QUIET); }
};

Bytes ParameterSetsOf(const Bytes& unit) {
    Bytes sets;
    for (const NalSpan& span : SplitAnnexB(unit.data(), unit.size())) {
        const int type = unit[span.nal] & 0x1F;
        if (type == 7 || type == 8) {
            sets.insert(sets.end(), {0, 0, 0, 1});
            sets.insert(sets.end(), unit.begin() + long(span.nal), unit.begin() + long(span.end));
        }
    }
    return sets;
}

// The NAL units of an access unit (the start codes' lengths aside).
std::vector<Bytes> NalsOf(const Bytes& unit) {
    std::vector<Bytes> nals;
    for (const NalSpan& span : SplitAnnexB(unit.data(), unit.size()))
        nals.emplace_back(unit.begin() + long(span.nal), unit.begin() + long(span.end));
    return nals;
}

TEST_F(KeyFrameDecode, H264KeyFramesCarryTheirParameterSetsWhateverWasLost) {
    // Two encoders in a row, as a camera that changes its resolution: the
    // second one's parameter sets have other ids (1).
    const Clip first = Encode("libx264", 176, 144, 24, 8, false, "scenecut=0:sps-id=0");
    const Clip second = Encode("libx264", 160, 96, 24, 8, false, "scenecut=0:sps-id=1");
    const Clip outOfBand = Encode("libx264", 176, 144, 24, 8, true, "scenecut=0");
    ASSERT_EQ(first.pictures.size(), 24u) << "libx264 is not in this libavcodec";
    ASSERT_EQ(second.pictures.size(), 24u);
    ASSERT_EQ(outOfBand.pictures.size(), 24u);
    ASSERT_TRUE(first.key[8] && first.key[16] && second.key[8]);
    ASSERT_FALSE(outOfBand.globalHeaders.empty());
    // The ids the cases rely on, read from the encoders' own parameter sets.
    std::uint32_t ppsId = 0;
    std::uint32_t spsId = 0;
    const Bytes secondSets = ParameterSetsOf(second.pictures[0]);
    const std::vector<NalSpan> secondSpans = SplitAnnexB(secondSets.data(), secondSets.size());
    ASSERT_EQ(secondSpans.size(), 2u);
    ASSERT_TRUE(PpsIdsOf(secondSets.data() + secondSpans[1].nal,
                         secondSpans[1].end - secondSpans[1].nal, &ppsId, &spsId));
    ASSERT_EQ(spsId, 1u);

    std::vector<Bytes> both = first.pictures;
    both.insert(both.end(), second.pictures.begin(), second.pictures.end());
    const std::vector<Sent> inBand = PacketiseH264(first.pictures);
    const std::vector<Sent> switching = PacketiseH264(both);
    const std::vector<Sent> sdpOnly = PacketiseH264(outOfBand.pictures);
    const Bytes sdpSets = ParameterSetsOf(first.pictures[0]);
    // As some cameras send them: SPS and PPS as an access unit of their own
    // before the key frame's, with their own timestamp and the marker on the PPS.
    std::vector<Sent> ownUnit = inBand;
    for (Sent& s : ownUnit) {
        s.ownUnit = s.nalType == 7 || s.nalType == 8;
        if (s.ownUnit) s.marker = s.nalType == 8;
    }

    const struct {
        const char* name;
        const std::vector<Sent>* packets;
        Bytes sdp;
        std::set<std::pair<int, int>> lost;  // (picture, NAL type)
        bool unchanged;                      // key frames delivered exactly as sent
    } cases[] = {
        {"nothing lost", &inBand, sdpSets, {}, true},
        {"SPS lost", &inBand, sdpSets, {{8, 7}}, false},
        {"PPS lost", &inBand, sdpSets, {{8, 8}, {16, 8}}, false},
        {"both lost", &inBand, sdpSets, {{8, 7}, {8, 8}}, false},
        // Without an SDP the sets of an earlier key frame are used.
        {"both lost, no SDP", &inBand, {}, {{16, 7}, {16, 8}}, false},
        {"only in the SDP", &sdpOnly, outOfBand.globalHeaders, {}, false},
        {"in a unit of their own, no SDP", &ownUnit, {}, {}, false},
        // New sets with new ids mid-stream: the key frames after them that
        // lost theirs get the new ones, not the SDP's.
        {"new ids", &switching, sdpSets, {{32, 7}, {32, 8}, {40, 8}}, false},
        {"new ids, other losses", &switching, sdpSets, {{16, 8}, {32, 8}, {40, 7}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Frame> frames =
            Receive(kCodecH264, c.sdp, *c.packets, [&](const Sent& s) {
                return c.lost.count({s.picture, s.nalType}) != 0;
            });
        std::set<int> sentKeys;
        for (const Sent& s : *c.packets)
            if (s.nalType == 5) sentKeys.insert(s.picture);
        int keyFrames = 0;
        for (const Frame& frame : frames) {
            if (frame.framesSinceKey != 0) continue;
            ++keyFrames;
            const bool ofSecond = frame.picture >= 24 && c.packets == &switching;
            const Clip& clip = c.packets == &sdpOnly ? outOfBand : ofSecond ? second : first;
            const Bytes& sentUnit = clip.pictures[std::size_t(frame.picture % 24)];
            const Decoded decoded = DecodeAlone(AV_CODEC_ID_H264, frame.bytes);
            EXPECT_EQ(decoded.pictures, 1) << "key frame of picture " << frame.picture;
            EXPECT_EQ(decoded.width, clip.width) << "key frame of picture " << frame.picture;
            EXPECT_EQ(decoded.height, clip.height) << "key frame of picture " << frame.picture;
            if (c.unchanged) {
                EXPECT_EQ(NalsOf(frame.bytes), NalsOf(sentUnit));
            }
        }
        // No key frame was lost for want of its parameter sets, and the
        // pictures between them came through as sent.
        EXPECT_EQ(keyFrames, int(sentKeys.size()));
        EXPECT_EQ(frames.size(), c.packets->back().picture + 1u);
        for (const Frame& frame : frames) {
            if (frame.framesSinceKey == 0) continue;
            const bool ofSecond = frame.picture >= 24 && c.packets == &switching;
            const Clip& clip = c.packets == &sdpOnly ? outOfBand : ofSecond ? second : first;
            EXPECT_EQ(NalsOf(frame.bytes), NalsOf(clip.pictures[std::size_t(frame.picture % 24)]));
        }
    }
}

TEST_F(KeyFrameDecode, Mpeg4KeyFramesCarryTheConfiguration) {
    const Clip inBand = Encode("mpeg4", 320, 240, 20, 5, false);
    const Clip outOfBand = Encode("mpeg4", 320, 240, 20, 5, true);
    ASSERT_EQ(inBand.pictures.size(), 20u);
    ASSERT_EQ(outOfBand.pictures.size(), 20u);
    ASSERT_FALSE(outOfBand.globalHeaders.empty());
    // The encoder's key frames: with their configuration in band, without it
    // when it went out of band (and then they do not decode alone).
    ASSERT_GT(Mpeg4Configuration::HeaderBytes(inBand.pictures[5].data(), inBand.pictures[5].size()),
              0u);
    ASSERT_EQ(
        Mpeg4Configuration::HeaderBytes(outOfBand.pictures[5].data(), outOfBand.pictures[5].size()),
        0u);
    EXPECT_EQ(DecodeAlone(AV_CODEC_ID_MPEG4, outOfBand.pictures[5]).pictures, 0);

    const struct {
        const char* name;
        const Clip* clip;
        Bytes sdpConfig;
        bool unchanged;
    } cases[] = {
        {"in band", &inBand, {}, true},
        {"in band and in the SDP", &inBand, outOfBand.globalHeaders, true},
        {"only in the SDP", &outOfBand, outOfBand.globalHeaders, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Frame> frames =
            Receive(kCodecMp4vEs, c.sdpConfig, PacketiseMpeg4(c.clip->pictures),
                    [](const Sent&) { return false; });
        ASSERT_EQ(frames.size(), c.clip->pictures.size());
        int keyFrames = 0;
        for (const Frame& frame : frames) {
            const Bytes& sent = c.clip->pictures[std::size_t(frame.picture)];
            EXPECT_EQ(frame.framesSinceKey == 0, bool(c.clip->key[std::size_t(frame.picture)]))
                << "picture " << frame.picture;
            if (frame.framesSinceKey != 0 || c.unchanged) {
                EXPECT_EQ(frame.bytes, sent) << "picture " << frame.picture;
            } else {
                EXPECT_EQ(frame.bytes,
                          [&] {
                              Bytes expected = c.sdpConfig;
                              expected.insert(expected.end(), sent.begin(), sent.end());
                              return expected;
                          }())
                    << "picture " << frame.picture;
            }
            if (frame.framesSinceKey != 0) continue;
            ++keyFrames;
            const Decoded decoded = DecodeAlone(AV_CODEC_ID_MPEG4, frame.bytes);
            EXPECT_EQ(decoded.pictures, 1) << "key frame of picture " << frame.picture;
            EXPECT_EQ(decoded.width, 320);
            EXPECT_EQ(decoded.height, 240);
        }
        EXPECT_EQ(keyFrames, 4);
    }
}

}  // namespace
}  // namespace streampull
