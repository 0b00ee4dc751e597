// What the H.264 depacketiser keeps of a camera's stream under packet loss.
// Encodes 250 pictures of 640 x 480 at 25 per second (a key frame every 50)
// with libx264, packetises them as a camera does (single NAL units, FU-A
// fragments of at most 1400 bytes, marker on the last packet of a picture),
// drops packets at random (seeded) and feeds the rest to the depacketiser.
// For every loss rate it prints the frames delivered per second of video and
// checks every delivered frame: each NAL unit in it was sent whole and belongs
// to one picture, and FFmpeg's decoder takes it without an error.
//
// Run: ./depacketizer_loss_bench [passes] [kbit/s/slices ...]
//   passes: the clip is sent that many times in a row (default 4), as a
//   camera that keeps running. The frames per second are printed over the
//   whole run and from the first key frame delivered on (the wait for it
//   is printed apart). Cameras: e.g. 350/1 for 350 kbit/s with one slice
//   per picture (default: 350/1 1000/1 1000/4; 350/1 loses with a
//   depacketiser that waits for a key frame after every loss about what the
//   recorder lost on a live camera).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "depacketizer.h"
#include "h264_decode_check.h"
#include "hub/stream_records.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kFps = 25, kGop = 50, kPictures = 250;
constexpr std::size_t kMaxPayload = 1400;
constexpr std::uint32_t kTicksPerPicture = 90000 / kFps;

using Bytes = std::vector<std::uint8_t>;

struct Picture {
    std::vector<Bytes> nals;  // without start codes
};

struct Packet {
    Bytes payload;
    bool marker;
    int picture;
};

std::vector<Bytes> SplitAnnexB(const std::uint8_t* data, std::size_t size) {
    std::vector<Bytes> nals;
    std::size_t start = 0;
    bool inNal = false;
    for (std::size_t i = 0; i + 3 <= size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (inNal) {
                std::size_t end = i;
                while (end > start && data[end - 1] == 0) --end;  // the 4-byte code's zero
                nals.emplace_back(data + start, data + end);
            }
            start = i + 3;
            inNal = true;
            i += 2;
        }
    }
    if (inNal && start < size) nals.emplace_back(data + start, data + size);
    return nals;
}

// A scene as a fixed camera sees it: a textured background with sensor
// noise, and two things moving across it.
void DrawPicture(AVFrame* frame, int n, std::mt19937* noise) {
    std::uniform_int_distribution<int> grain(-3, 3);
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0];
        for (int x = 0; x < kWidth; ++x) {
            int v = 60 + ((x / 16 + y / 16) % 2) * 40 + (x * y) % 37;
            const int bx = (n * 6) % kWidth, by = 120;
            if (x >= bx && x < bx + 90 && y >= by && y < by + 70) v = 200 - (x - bx);
            const int cx = 300 + int(120 * ((n % 100) / 100.0)), cy = 300 + (n % 40);
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < 900) v = 30;
            row[x] = std::uint8_t(std::clamp(v + grain(*noise), 0, 255));
        }
    }
    for (int plane = 1; plane < 3; ++plane)
        for (int y = 0; y < kHeight / 2; ++y) {
            std::uint8_t* row = frame->data[plane] + std::ptrdiff_t(y) * frame->linesize[plane];
            for (int x = 0; x < kWidth / 2; ++x)
                row[x] = std::uint8_t(plane == 1 ? 100 + x / 8 : 150 - y / 6);
        }
}

bool Encode(int slices, int kbps, std::vector<Picture>* pictures) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        std::fprintf(stderr, "libx264 is not in this libavcodec\n");
        return false;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = kWidth;
    ctx->height = kHeight;
    ctx->time_base = {1, kFps};
    ctx->framerate = {kFps, 1};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->gop_size = kGop;
    ctx->keyint_min = kGop;
    ctx->max_b_frames = 0;
    ctx->bit_rate = kbps * 1000;
    ctx->thread_count = 1;
    av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
    const std::string params = "scenecut=0:slices=" + std::to_string(slices);
    av_opt_set(ctx->priv_data, "x264-params", params.c_str(), 0);
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        std::fprintf(stderr, "libx264 does not open\n");
        avcodec_free_context(&ctx);
        return false;
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = ctx->pix_fmt;
    frame->width = kWidth;
    frame->height = kHeight;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    std::mt19937 noise(11);
    const auto drain = [&] {
        while (avcodec_receive_packet(ctx, packet) == 0) {
            pictures->push_back({SplitAnnexB(packet->data, std::size_t(packet->size))});
            av_packet_unref(packet);
        }
    };
    for (int n = 0; n < kPictures; ++n) {
        av_frame_make_writable(frame);
        DrawPicture(frame, n, &noise);
        frame->pts = n;
        avcodec_send_frame(ctx, frame);
        drain();
    }
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return int(pictures->size()) == kPictures;
}

std::vector<Packet> Packetise(const std::vector<Picture>& pictures) {
    std::vector<Packet> packets;
    for (int p = 0; p < int(pictures.size()); ++p) {
        const std::size_t first = packets.size();
        for (const Bytes& nal : pictures[std::size_t(p)].nals) {
            if (nal.size() <= kMaxPayload) {
                packets.push_back({nal, false, p});
                continue;
            }
            for (std::size_t at = 1; at < nal.size(); at += kMaxPayload - 2) {
                const std::size_t end = std::min(nal.size(), at + kMaxPayload - 2);
                Bytes fu = {std::uint8_t((nal[0] & 0xE0) | 28),
                            std::uint8_t((at == 1 ? 0x80 : 0) | (end == nal.size() ? 0x40 : 0) |
                                         (nal[0] & 0x1F))};
                fu.insert(fu.end(), nal.begin() + long(at), nal.begin() + long(end));
                packets.push_back({std::move(fu), false, p});
            }
        }
        if (packets.size() > first) packets.back().marker = true;
    }
    return packets;
}

struct Outcome {
    int delivered = 0;
    int keyFrames = 0;
    int foreignNals = 0;    // cut, unknown or from two pictures in one frame
    int startPicture = -1;  // of the first frame delivered
    DecodeCounts decoding;
};

class Checker {
public:
    explicit Checker(const std::vector<Picture>& pictures) {
        for (int p = 0; p < int(pictures.size()); ++p)
            for (const Bytes& nal : pictures[std::size_t(p)].nals)
                if ((nal[0] & 0x1F) != 7 && (nal[0] & 0x1F) != 8)
                    m_picturesOf[Key(nal.data(), nal.size())].push_back(p);
                else
                    m_parameterSets.insert(Key(nal.data(), nal.size()));
    }

    void Frame(const streampull::DepacketizedFrame& f, Outcome* out) {
        ++out->delivered;
        if (f.framesSinceKey == 0) ++out->keyFrames;
        // The pictures that every NAL unit of the frame could come from (a
        // slice of still background can be the same in several pictures).
        std::vector<int> candidates;
        bool first = true;
        for (const Bytes& nal : SplitAnnexB(f.data, f.size)) {
            const std::string key = Key(nal.data(), nal.size());
            if (m_parameterSets.count(key) != 0) continue;
            const auto found = m_picturesOf.find(key);
            if (found == m_picturesOf.end()) {
                ++out->foreignNals;  // cut or made up
                continue;
            }
            std::vector<int> common;
            std::set_intersection(candidates.begin(), candidates.end(), found->second.begin(),
                                  found->second.end(), std::back_inserter(common));
            if (!first && common.empty())
                ++out->foreignNals;  // from another picture
            else
                candidates = first ? found->second : common;
            first = false;
        }
        m_decoder.Decode(f.data, f.size, &out->decoding);
    }
    void Finish(Outcome* out) { m_decoder.Flush(&out->decoding); }

private:
    static std::string Key(const std::uint8_t* data, std::size_t size) {
        return std::string(reinterpret_cast<const char*>(data), size);
    }
    std::map<std::string, std::vector<int>> m_picturesOf;  // in picture order
    std::set<std::string> m_parameterSets;
    H264DecodeCheck m_decoder;
};

Outcome Run(const std::vector<Picture>& pictures, const std::vector<Packet>& packets,
            const Bytes& sdpSets, double loss, unsigned seed, int passes) {
    Outcome out;
    Checker checker(pictures);
    streampull::TrackDepacketizer depacketizer;
    depacketizer.Configure(kCodecH264, sdpSets);
    std::mt19937 random(seed);
    std::bernoulli_distribution lost(loss);
    std::uint16_t sequence = 60000;  // wraps during the run
    for (int pass = 0; pass < passes; ++pass) {
        for (const Packet& p : packets) {
            const std::uint16_t s = sequence++;
            if (lost(random)) continue;
            const int picture = pass * kPictures + p.picture;
            streampull::RtpPacket rtp;
            rtp.payloadType = 96;
            rtp.sequence = s;
            rtp.timestamp = std::uint32_t(picture) * kTicksPerPicture;
            rtp.marker = p.marker;
            rtp.payload = p.payload.data();
            rtp.payloadSize = p.payload.size();
            depacketizer.Handle(rtp, [&](const streampull::DepacketizedFrame& f) {
                // The first frame is a key frame, ended by its marker or by
                // the next picture's first packet.
                if (out.delivered == 0) out.startPicture = rtp.marker ? picture : picture - 1;
                checker.Frame(f, &out);
            });
        }
    }
    checker.Finish(&out);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    struct Camera {
        int kbps, slices;
    };
    std::vector<Camera> cameras;
    for (int i = 2; i < argc; ++i) {
        Camera c{};
        if (std::sscanf(argv[i], "%d/%d", &c.kbps, &c.slices) == 2 && c.kbps > 0 && c.slices > 0)
            cameras.push_back(c);
    }
    if (cameras.empty()) cameras = {{350, 1}, {1000, 1}, {1000, 4}};
    av_log_set_level(AV_LOG_QUIET);
    constexpr unsigned kSeeds = 5;
    const int runPictures = passes * kPictures;
    for (const Camera camera : cameras) {
        std::vector<Picture> pictures;
        if (!Encode(camera.slices, camera.kbps, &pictures)) return 1;
        const std::vector<Packet> packets = Packetise(pictures);
        Bytes sdpSets;
        for (const Bytes& nal : pictures[0].nals)
            if ((nal[0] & 0x1F) == 7 || (nal[0] & 0x1F) == 8) {
                sdpSets.insert(sdpSets.end(), {0, 0, 0, 1});
                sdpSets.insert(sdpSets.end(), nal.begin(), nal.end());
            }
        std::size_t keyPackets = 0;
        for (const Packet& p : packets) keyPackets += p.picture == 0 ? 1 : 0;
        std::printf(
            "%d kbit/s, %d slice(s) per picture: %zu packets for %d pictures, %zu for the "
            "first key frame\n",
            camera.kbps, camera.slices, packets.size(), kPictures, keyPackets);
        std::printf(
            "  loss  frames/s  frames/s from first key  first key at (s)  key frames"
            "  decoded  concealed  decode errors  foreign NAL units\n");
        for (const double loss : {0.0, 0.01, 0.03, 0.10}) {
            Outcome all;
            double steady = 0, start = 0;
            int started = 0;
            for (unsigned seed = 1; seed <= kSeeds; ++seed) {
                const Outcome o = Run(pictures, packets, sdpSets, loss, seed, passes);
                const int from = o.startPicture < 0 ? runPictures : o.startPicture;
                start += double(from) / kFps / kSeeds;
                if (from < runPictures) {
                    steady += o.delivered * double(kFps) / (runPictures - from);
                    ++started;
                }
                all.delivered += o.delivered;
                all.keyFrames += o.keyFrames;
                all.decoding.decoded += o.decoding.decoded;
                all.decoding.concealed += o.decoding.concealed;
                all.decoding.errors += o.decoding.errors;
                all.foreignNals += o.foreignNals;
            }
            std::printf("  %3.0f%%  %8.1f  %23.1f  %16.1f  %10.1f  %7ld  %9ld  %13ld  %17d\n",
                        loss * 100, all.delivered * double(kFps) / runPictures / kSeeds,
                        started > 0 ? steady / started : 0.0, start, all.keyFrames / double(kSeeds),
                        all.decoding.decoded, all.decoding.concealed, all.decoding.errors,
                        all.foreignNals);
        }
    }
    std::printf(
        "(%d s of video per run, averages over %u seeds; a run that never got a key frame "
        "waited the whole run; decoded, concealed and the errors are totals)\n",
        runPictures / kFps, kSeeds);
    return 0;
}
