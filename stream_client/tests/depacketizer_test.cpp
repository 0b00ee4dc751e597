// Depacketisers, the interleaved stream parser, RTP/RTCP pieces and the JPEG
// rebuild, fed from packet fixtures built here (loss, reordering, hostile input).
#include "depacketizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>

#include "hub/stream_records.h"
#include "interleave.h"
#include "jpeg_frame.h"
#include "rtp.h"

namespace streampull {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Delivered {
    Bytes bytes;
    int framesSinceKey;
    std::uint32_t rtpTimestamp;
};

// Feeds packets (sequence, timestamp, marker, payload) and collects the frames.
class Feeder {
public:
    Feeder(int codec, Bytes parameterSets = {}) { m_depacketizer.Configure(codec, parameterSets); }
    void Packet(std::uint16_t sequence, std::uint32_t timestamp, bool marker,
                const Bytes& payload) {
        RtpPacket packet;
        packet.sequence = sequence;
        packet.timestamp = timestamp;
        packet.marker = marker;
        packet.payload = payload.data();
        packet.payloadSize = payload.size();
        m_depacketizer.Handle(packet, [this](const DepacketizedFrame& f) {
            frames.push_back({Bytes(f.data, f.data + f.size), f.framesSinceKey, f.rtpTimestamp});
        });
    }
    TrackDepacketizer& Depacketizer() { return m_depacketizer; }
    std::vector<Delivered> frames;

private:
    TrackDepacketizer m_depacketizer;
};

const Bytes kSps = {0x67, 0x42, 0xC0, 0x15, 0x8C};  // id 0
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x21};
const Bytes kIdr2 = {0x65, 0x00, 0x99};  // a second slice of the same IDR picture
const Bytes kSlice = {0x41, 0x9A, 0x02};
const Bytes kAud = {0x09, 0xF0};

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Annex(const Bytes& nal) {
    return Cat({{0, 0, 0, 1}, nal});
}
Bytes Stap(std::initializer_list<Bytes> nals) {
    Bytes out = {24};
    for (const auto& n : nals) {
        out.push_back(std::uint8_t(n.size() >> 8));
        out.push_back(std::uint8_t(n.size()));
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}
// FU-A fragment of a NAL unit (header byte nal, body part).
Bytes Fu(std::uint8_t nal, bool start, bool end, const Bytes& part) {
    Bytes out;
    out.reserve(2 + part.size());
    out.push_back(std::uint8_t((nal & 0xE0) | 28));
    out.push_back(std::uint8_t((start ? 0x80 : 0) | (end ? 0x40 : 0) | (nal & 0x1F)));
    out.insert(out.end(), part.begin(), part.end());
    return out;
}
const Bytes kSdpSets = Cat({Annex(kSps), Annex(kPps)});

TEST(H264Depacketizer, SingleNalStreamWithParameterSetsBeforeEachIdr) {
    Feeder feed(kCodecH264, kSdpSets);
    feed.Packet(1, 1000, true, kSlice);  // joins mid-GOP: no key frame yet
    feed.Packet(2, 2000, true, kIdr);
    feed.Packet(3, 3000, true, kSlice);
    feed.Packet(4, 4000, true, kSlice);
    feed.Packet(5, 5000, true, kIdr);
    ASSERT_EQ(feed.frames.size(), 4u);
    EXPECT_EQ(feed.frames[0].bytes, Cat({kSdpSets, Annex(kIdr)}));
    EXPECT_EQ(feed.frames[0].framesSinceKey, 0);
    EXPECT_EQ(feed.frames[1].bytes, Annex(kSlice));
    EXPECT_EQ(feed.frames[1].framesSinceKey, 1);
    EXPECT_EQ(feed.frames[2].framesSinceKey, 2);
    EXPECT_EQ(feed.frames[3].bytes, Cat({kSdpSets, Annex(kIdr)}));
    EXPECT_EQ(feed.frames[3].framesSinceKey, 0);
}

TEST(H264Depacketizer, MultiSliceIdrAsSingleNalPacketsIsOneDecodableUnit) {
    Feeder feed(kCodecH264, kSdpSets);
    feed.Packet(10, 90, false, kIdr);
    feed.Packet(11, 90, true, kIdr2);
    ASSERT_EQ(feed.frames.size(), 1u);
    EXPECT_EQ(feed.frames[0].bytes, Cat({kSdpSets, Annex(kIdr), Annex(kIdr2)}));
}

TEST(H264Depacketizer, InBandParameterSetsAreKeptAndNotDoubled) {
    Feeder feed(kCodecH264, kSdpSets);
    feed.Packet(1, 90, false, kSps);
    feed.Packet(2, 90, false, kPps);
    feed.Packet(3, 90, true, kIdr);
    ASSERT_EQ(feed.frames.size(), 1u);
    EXPECT_EQ(feed.frames[0].bytes, Cat({Annex(kSps), Annex(kPps), Annex(kIdr)}));
}

// Parameter sets and an IDR slice under id 1 (SPS 1; PPS 1 of SPS 1; a slice of PPS 1).
const Bytes kSps1 = {0x67, 0x42, 0xC0, 0x15, 0x50};
const Bytes kPps1 = {0x68, 0x4A};
const Bytes kIdrOfPps1 = {0x65, 0x88, 0x50};
const Bytes kSei = {0x06, 0x05, 0x01, 0x00, 0x80};

TEST(H264Depacketizer, KeyFramesGetTheParameterSetsTheyLackWhereTheyAreNeeded) {
    const Bytes sdpBoth = Cat({kSdpSets, Annex(kSps1), Annex(kPps1)});
    const struct {
        const char* name;
        Bytes sdp;
        std::vector<Bytes> nals;  // one picture, a packet each
        Bytes expected;
    } cases[] = {
        {"whole", kSdpSets, {kSps, kPps, kIdr}, Cat({Annex(kSps), Annex(kPps), Annex(kIdr)})},
        {"PPS lost", kSdpSets, {kSps, kIdr}, Cat({Annex(kSps), Annex(kPps), Annex(kIdr)})},
        {"SPS lost", kSdpSets, {kPps, kIdr}, Cat({Annex(kSps), Annex(kPps), Annex(kIdr)})},
        {"after the delimiter",
         kSdpSets,
         {kAud, kIdr},
         Cat({Annex(kAud), Annex(kSps), Annex(kPps), Annex(kIdr)})},
        // The SPS goes before the supplemental information that may refer to it.
        {"around SEI",
         kSdpSets,
         {kSei, kIdr},
         Cat({Annex(kSps), Annex(kSei), Annex(kPps), Annex(kIdr)})},
        {"by the slice's id",
         sdpBoth,
         {kIdrOfPps1},
         Cat({Annex(kSps1), Annex(kPps1), Annex(kIdrOfPps1)})},
        // The picture's own PPS names the SPS it needs.
        {"SPS of the picture's PPS",
         sdpBoth,
         {kPps1, kIdrOfPps1},
         Cat({Annex(kSps1), Annex(kPps1), Annex(kIdrOfPps1)})},
        // Nothing known under the id: nothing made up.
        {"unknown id", kSdpSets, {kIdrOfPps1}, Annex(kIdrOfPps1)},
        {"no SDP", {}, {kIdr}, Annex(kIdr)},
    };
    for (const auto& c : cases) {
        Feeder feed(kCodecH264, c.sdp);
        std::uint16_t sequence = 1;
        for (std::size_t i = 0; i < c.nals.size(); ++i)
            feed.Packet(sequence++, 90, i + 1 == c.nals.size(), c.nals[i]);
        ASSERT_EQ(feed.frames.size(), 1u) << c.name;
        EXPECT_EQ(feed.frames[0].bytes, c.expected) << c.name;
        EXPECT_EQ(feed.frames[0].framesSinceKey, 0) << c.name;
    }
}

TEST(H264Depacketizer, TheNewestParameterSetsWin) {
    // The camera sends other parameter sets under the SDP's ids (a new
    // resolution): key frames that lose theirs later get the new ones.
    const Bytes newSps = {0x67, 0x64, 0x00, 0x1F, 0x8C, 0x77};
    const Bytes newPps = {0x68, 0xCE, 0x3C, 0x80, 0x55};
    Feeder feed(kCodecH264, kSdpSets);
    feed.Packet(1, 90, true, kIdr);
    feed.Packet(2, 180, false, newSps);
    feed.Packet(3, 180, false, newPps);
    feed.Packet(4, 180, true, kIdr);
    feed.Packet(5, 270, true, kSlice);
    feed.Packet(6, 360, true, kIdr);
    feed.Packet(8, 450, false, newPps);  // its SPS was lost
    feed.Packet(9, 450, true, kIdr);
    ASSERT_EQ(feed.frames.size(), 5u);
    EXPECT_EQ(feed.frames[0].bytes, Cat({kSdpSets, Annex(kIdr)}));
    EXPECT_EQ(feed.frames[1].bytes, Cat({Annex(newSps), Annex(newPps), Annex(kIdr)}));
    EXPECT_EQ(feed.frames[2].bytes, Annex(kSlice));  // only key frames are completed
    EXPECT_EQ(feed.frames[3].bytes, Cat({Annex(newSps), Annex(newPps), Annex(kIdr)}));
    EXPECT_EQ(feed.frames[4].bytes, Cat({Annex(newSps), Annex(newPps), Annex(kIdr)}));
}

TEST(ParameterSetIds, ExpGolombReadsAreBounded) {
    std::uint32_t sps = 99;
    std::uint32_t pps = 99;
    EXPECT_TRUE(SpsIdOf(kSps1.data(), kSps1.size(), &sps));
    EXPECT_EQ(sps, 1u);
    // 00 00 03 in the payload: the 03 is no data.
    const Bytes escaped = {0x67, 0x00, 0x00, 0x03, 0x01, 0x50};
    EXPECT_TRUE(SpsIdOf(escaped.data(), escaped.size(), &sps));
    EXPECT_EQ(sps, 1u);
    EXPECT_TRUE(PpsIdsOf(kPps1.data(), kPps1.size(), &pps, &sps));
    EXPECT_EQ(pps, 1u);
    EXPECT_EQ(sps, 1u);
    EXPECT_TRUE(SlicePpsIdOf(kIdrOfPps1.data(), kIdrOfPps1.size(), &pps));
    EXPECT_EQ(pps, 1u);

    // Each refused by the reader of its own kind (7 SPS, 8 PPS, 5 slice).
    const struct {
        const char* name;
        int kind;
        Bytes nal;
    } refused[] = {
        {"SPS cut before its id", 7, {0x67, 0x42, 0xC0, 0x15}},
        {"SPS id runs past the end", 7, {0x67, 0x42, 0xC0, 0x15, 0x00, 0x00, 0x00, 0x01}},
        {"SPS id of 32 zeros", 7, {0x67, 0x42, 0xC0, 0x15, 0, 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF}},
        {"SPS id above 31", 7, {0x67, 0x42, 0xC0, 0x15, 0x04, 0x20}},  // 32
        {"not an SPS", 7, kPps},
        {"PPS of SPS 32", 8, {0x68, 0x82, 0x18}},
        {"PPS cut", 8, {0x68, 0x00}},
        {"slice type 10", 5, {0x65, 0x8B, 0x80}},
        {"only a header", 5, {0x65}},
        {"not a slice", 5, kSps},
    };
    for (const auto& r : refused) {
        const std::uint8_t* nal = r.nal.data();
        const std::size_t size = r.nal.size();
        const bool read = r.kind == 7   ? SpsIdOf(nal, size, &sps)
                          : r.kind == 8 ? PpsIdsOf(nal, size, &pps, &sps)
                                        : SlicePpsIdOf(nal, size, &pps);
        EXPECT_FALSE(read) << r.name;
    }
}

TEST(H264Depacketizer, StapAIsKeyOnlyWithAnIdr) {
    Feeder feed(kCodecH264, kSdpSets);
    feed.Packet(1, 90, true, Stap({kSps, kPps, kIdr}));
    feed.Packet(2, 180, true, Stap({kAud, kSlice, kSlice}));
    ASSERT_EQ(feed.frames.size(), 2u);
    EXPECT_EQ(feed.frames[0].bytes, Cat({Annex(kSps), Annex(kPps), Annex(kIdr)}));
    EXPECT_EQ(feed.frames[0].framesSinceKey, 0);
    EXPECT_EQ(feed.frames[1].bytes, Cat({Annex(kAud), Annex(kSlice), Annex(kSlice)}));
    EXPECT_EQ(feed.frames[1].framesSinceKey, 1);
}

TEST(H264Depacketizer, FuAReassemblyAndALostFragmentCostsOnlyItsPicture) {
    Feeder feed(kCodecH264, kSdpSets);
    // An IDR in three fragments.
    feed.Packet(100, 90, false, Fu(0x65, true, false, {1, 2}));
    feed.Packet(101, 90, false, Fu(0x65, false, false, {3, 4}));
    feed.Packet(102, 90, true, Fu(0x65, false, true, {5}));
    ASSERT_EQ(feed.frames.size(), 1u);
    EXPECT_EQ(feed.frames[0].bytes, Cat({kSdpSets, {0, 0, 0, 1, 0x65, 1, 2, 3, 4, 5}}));
    // A P frame that loses its middle fragment has no whole slice left: it
    // alone is dropped, the P frames after it are delivered.
    feed.Packet(103, 180, false, Fu(0x41, true, false, {7}));
    feed.Packet(105, 180, true, Fu(0x41, false, true, {9}));
    feed.Packet(106, 270, true, kSlice);
    ASSERT_EQ(feed.frames.size(), 2u);
    EXPECT_EQ(feed.frames[1].bytes, Annex(kSlice));
    EXPECT_EQ(feed.frames[1].framesSinceKey, 1);
    EXPECT_FALSE(feed.Depacketizer().WaitingForKey());
    EXPECT_EQ(feed.Depacketizer().LostPackets(), 1u);
    feed.Packet(107, 360, true, kIdr);
    feed.Packet(108, 450, true, kSlice);
    ASSERT_EQ(feed.frames.size(), 4u);
    EXPECT_EQ(feed.frames[2].bytes, Cat({kSdpSets, Annex(kIdr)}));
    EXPECT_EQ(feed.frames[2].framesSinceKey, 0);
    EXPECT_EQ(feed.frames[3].framesSinceKey, 1);
}

TEST(H264Depacketizer, SequenceNumbersWrapReorderAndRepeat) {
    Feeder feed(kCodecH264, kSdpSets);
    feed.Packet(65534, 90, true, kIdr);
    feed.Packet(65535, 180, true, kSlice);
    feed.Packet(0, 270, true, kSlice);  // wraps: no loss
    EXPECT_EQ(feed.Depacketizer().LostPackets(), 0u);
    EXPECT_EQ(feed.frames.size(), 3u);
    feed.Packet(0, 270, true, kSlice);  // a repeat: ignored
    EXPECT_EQ(feed.frames.size(), 3u);
    // 2 comes before 1: a gap (1 lost), then 1 arrives late and is dropped.
    feed.Packet(2, 450, true, kSlice);
    feed.Packet(1, 360, true, kSlice);
    EXPECT_EQ(feed.Depacketizer().LostPackets(), 1u);
    ASSERT_EQ(feed.frames.size(), 4u);
    EXPECT_EQ(feed.frames[3].framesSinceKey, 3);
    // A gap of exactly ten is a loss as well.
    feed.Packet(3, 540, true, kIdr);
    feed.Packet(14, 630, true, kSlice);
    EXPECT_EQ(feed.Depacketizer().LostPackets(), 11u);
    EXPECT_EQ(feed.frames.size(), 6u);
}

// A small camera: pictures made of NAL units, packetised as single NAL units,
// STAP-A or FU-A, every NAL unit different from the others.
struct SentPacket {
    std::uint16_t sequence;
    std::uint32_t timestamp;
    bool marker;
    Bytes payload;
};

enum class Carry { kSingle, kStap, kFu3, kFu2 };

struct Unit {
    Bytes nal;
    Carry carry;
};

class PacketStream {
public:
    explicit PacketStream(std::uint16_t firstSequence) : m_sequence(firstSequence) {}

    // One picture; its STAP-A units go into one packet.
    void H264Picture(const std::vector<Unit>& units) {
        std::vector<Bytes> payloads;
        std::vector<Bytes> stap;
        for (const auto& u : units) {
            if (u.carry == Carry::kStap) {
                stap.push_back(u.nal);
                continue;
            }
            if (!stap.empty()) payloads.push_back(StapOf(stap));
            stap.clear();
            if (u.carry == Carry::kSingle) {
                payloads.push_back(u.nal);
                continue;
            }
            const Bytes body(u.nal.begin() + 1, u.nal.end());
            const std::size_t parts = u.carry == Carry::kFu3 ? 3 : 2;
            const std::size_t step = (body.size() + parts - 1) / parts;
            for (std::size_t at = 0; at < body.size(); at += step) {
                const std::size_t end = std::min(body.size(), at + step);
                payloads.push_back(Fu(u.nal[0], at == 0, end == body.size(),
                                      Bytes(body.begin() + long(at), body.begin() + long(end))));
            }
        }
        if (!stap.empty()) payloads.push_back(StapOf(stap));
        Picture(payloads);
    }
    void Picture(const std::vector<Bytes>& payloads) {
        for (std::size_t i = 0; i < payloads.size(); ++i)
            packets.push_back({m_sequence++, m_timestamp, i + 1 == payloads.size(), payloads[i]});
        m_timestamp += 3600;
    }
    // Feeds every packet whose index is not in lost.
    void FeedTo(Feeder* feed, const std::vector<int>& lost) const {
        for (std::size_t i = 0; i < packets.size(); ++i)
            if (std::find(lost.begin(), lost.end(), int(i)) == lost.end())
                feed->Packet(packets[i].sequence, packets[i].timestamp, packets[i].marker,
                             packets[i].payload);
    }
    std::vector<SentPacket> packets;

private:
    static Bytes StapOf(const std::vector<Bytes>& nals) {
        Bytes out = {24};
        for (const auto& n : nals) {
            out.push_back(0);
            out.push_back(std::uint8_t(n.size()));
            out.insert(out.end(), n.begin(), n.end());
        }
        return out;
    }
    std::uint16_t m_sequence;
    std::uint32_t m_timestamp = 90000;
};

// The NAL units of an Annex B frame.
std::vector<Bytes> SplitAnnexB(const Bytes& frame) {
    std::vector<Bytes> nals;
    const Bytes code = {0, 0, 0, 1};
    auto at = std::search(frame.begin(), frame.end(), code.begin(), code.end());
    while (at != frame.end()) {
        const auto next = std::search(at + 4, frame.end(), code.begin(), code.end());
        nals.emplace_back(at + 4, next);
        at = next;
    }
    return nals;
}

// A slice of picture p: type byte, then bytes that name the picture and the slice.
Bytes SliceOf(std::uint8_t header, int picture, int slice) {
    return {header, std::uint8_t(picture), std::uint8_t(slice), 0x11, 0x22, 0x33, 0x44, 0x55};
}

struct LossCase {
    const char* name;
    std::vector<int> lost;  // packet indexes
    // Delivered: picture index, frames since key, slices it holds.
    std::vector<std::array<int, 3>> delivered;
};

TEST(H264Depacketizer, LossCostsOnlyTheNalUnitsItTouched) {
    // Packets:  picture 0 (IDR): 0 STAP-A [SPS PPS], 1-3 slice a (FU-A), 4 slice b
    //           picture 1 (P):   5-7 one slice (FU-A)
    //           picture 2 (P):   8 slice a, 9 slice b
    //           picture 3 (P):   10-11 one slice (FU-A)
    //           picture 4 (IDR): 12 STAP-A [SPS PPS], 13-15 one slice (FU-A)
    //           pictures 5, 6 (P): 16, 17
    // The numbers wrap between packets 5 and 6.
    PacketStream stream(65530);
    stream.H264Picture({{kSps, Carry::kStap},
                        {kPps, Carry::kStap},
                        {SliceOf(0x65, 0, 0), Carry::kFu3},
                        {SliceOf(0x65, 0, 1), Carry::kSingle}});
    stream.H264Picture({{SliceOf(0x41, 1, 0), Carry::kFu3}});
    stream.H264Picture(
        {{SliceOf(0x41, 2, 0), Carry::kSingle}, {SliceOf(0x41, 2, 1), Carry::kSingle}});
    stream.H264Picture({{SliceOf(0x41, 3, 0), Carry::kFu2}});
    stream.H264Picture(
        {{kSps, Carry::kStap}, {kPps, Carry::kStap}, {SliceOf(0x65, 4, 0), Carry::kFu3}});
    stream.H264Picture({{SliceOf(0x41, 5, 0), Carry::kSingle}});
    stream.H264Picture({{SliceOf(0x41, 6, 0), Carry::kSingle}});
    ASSERT_EQ(stream.packets.size(), 18u);

    const std::vector<LossCase> cases = {
        {"nothing lost",
         {},
         {{0, 0, 2}, {1, 1, 1}, {2, 2, 2}, {3, 3, 1}, {4, 0, 1}, {5, 1, 1}, {6, 2, 1}}},
        {"middle fragment of a P slice",
         {6},
         {{0, 0, 2}, {2, 1, 2}, {3, 2, 1}, {4, 0, 1}, {5, 1, 1}, {6, 2, 1}}},
        {"one slice of two",
         {8},
         {{0, 0, 2}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {4, 0, 1}, {5, 1, 1}, {6, 2, 1}}},
        {"a whole picture",
         {10, 11},
         {{0, 0, 2}, {1, 1, 1}, {2, 2, 2}, {4, 0, 1}, {5, 1, 1}, {6, 2, 1}}},
        {"the marker packet, a whole NAL unit",
         {9},
         {{0, 0, 2}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {4, 0, 1}, {5, 1, 1}, {6, 2, 1}}},
        {"the marker packet, an FU-A end",
         {7},
         {{0, 0, 2}, {2, 1, 2}, {3, 2, 1}, {4, 0, 1}, {5, 1, 1}, {6, 2, 1}}},
        {"the first packet of a picture",
         {10},
         {{0, 0, 2}, {1, 1, 1}, {2, 2, 2}, {4, 0, 1}, {5, 1, 1}, {6, 2, 1}}},
        {"the last packet of one picture and the first of the next",
         {9, 10},
         {{0, 0, 2}, {1, 1, 1}, {2, 2, 1}, {4, 0, 1}, {5, 1, 1}, {6, 2, 1}}},
        // The first key frame keeps its whole slice and starts the stream.
        {"a fragment of the first key frame",
         {2},
         {{0, 0, 1}, {1, 1, 1}, {2, 2, 2}, {3, 3, 1}, {4, 0, 1}, {5, 1, 1}, {6, 2, 1}}},
        // A key frame without its only slice is no picture; the ones after
        // it still count from the last key frame delivered.
        {"a fragment of a later key frame",
         {14},
         {{0, 0, 2}, {1, 1, 1}, {2, 2, 2}, {3, 3, 1}, {5, 4, 1}, {6, 5, 1}}},
        {"the parameter sets of a key frame",
         {12},
         {{0, 0, 2}, {1, 1, 1}, {2, 2, 2}, {3, 3, 1}, {4, 0, 1}, {5, 1, 1}, {6, 2, 1}}},
        // The stream starts on a key frame only.
        {"the whole first key frame", {0, 1, 2, 3, 4}, {{4, 0, 1}, {5, 1, 1}, {6, 2, 1}}},
        {"every slice of the first key frame", {1, 4}, {{4, 0, 1}, {5, 1, 1}, {6, 2, 1}}},
    };
    // Which picture each slice belongs to, by its bytes.
    std::map<Bytes, int> pictureOfSlice;
    for (int p = 0; p < 7; ++p)
        for (int s = 0; s < 2; ++s)
            for (std::uint8_t header : {std::uint8_t(0x41), std::uint8_t(0x65)})
                pictureOfSlice[SliceOf(header, p, s)] = p;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Feeder feed(kCodecH264, kSdpSets);
        stream.FeedTo(&feed, c.lost);
        std::vector<std::array<int, 3>> got;
        for (const auto& frame : feed.frames) {
            std::set<int> pictures;
            int slices = 0;
            bool hasSps = false;
            for (const Bytes& nal : SplitAnnexB(frame.bytes)) {
                if (nal == kSps || nal == kPps) {
                    hasSps = hasSps || nal == kSps;
                    continue;
                }
                // Each NAL unit delivered is one that was sent whole.
                const auto found = pictureOfSlice.find(nal);
                ASSERT_NE(found, pictureOfSlice.end()) << "a cut or unknown NAL unit";
                pictures.insert(found->second);
                ++slices;
            }
            ASSERT_EQ(pictures.size(), 1u) << "a frame holds one picture";
            // It carries its own picture's time, also when the packet that
            // ended it belongs to the next picture.
            EXPECT_EQ(frame.rtpTimestamp, 90000u + 3600u * std::uint32_t(*pictures.begin()));
            // A key frame decodes on its own.
            EXPECT_EQ(hasSps, frame.framesSinceKey == 0);
            got.push_back({*pictures.begin(), frame.framesSinceKey, slices});
        }
        EXPECT_EQ(got, c.delivered);
        EXPECT_FALSE(feed.Depacketizer().WaitingForKey());
        // Lost packets are counted from the first one that came.
        int first = 0;
        while (std::find(c.lost.begin(), c.lost.end(), first) != c.lost.end()) ++first;
        const auto counted =
            std::count_if(c.lost.begin(), c.lost.end(), [&](int i) { return i > first; });
        EXPECT_EQ(feed.Depacketizer().LostPackets(), std::uint32_t(counted));
    }
}

// A sender whose numbers jump (it restarted) is followed once two packets
// in a row show the new range; the packet that opened it is not lost.
struct JumpCase {
    const char* name;
    std::vector<std::uint16_t> sequences;  // one packet (one picture) each
    std::vector<std::size_t> ignored;      // packets that must not come out
    std::uint32_t lostPackets;
};

std::vector<std::uint16_t> Ranges(std::initializer_list<std::pair<int, int>> ranges) {
    std::vector<std::uint16_t> out;
    for (const auto& [first, count] : ranges)
        for (int i = 0; i < count; ++i) out.push_back(std::uint16_t(first + i));
    return out;
}

TEST(TrackDepacketizer, FollowsASequenceJumpAndIgnoresAStrayPacket) {
    auto stray = Ranges({{1000, 10}, {40000, 1}, {1010, 10}, {1015, 1}, {1012, 1}, {1020, 5}});
    const std::vector<JumpCase> cases = {
        {"backwards by 1000", Ranges({{5000, 20}, {4020, 20}}), {}, 0},
        {"backwards by 20000", Ranges({{30000, 20}, {10020, 20}}), {}, 0},
        {"forwards by 5000", Ranges({{100, 20}, {5120, 20}}), {}, 0},
        {"forwards by 5000 across the wrap", Ranges({{64000, 20}, {69020, 20}}), {}, 0},
        {"forwards by 2000: a loss", Ranges({{100, 20}, {2120, 20}}), {}, 2000},
        {"around 65535", Ranges({{65520, 40}}), {}, 0},
        // The stray packet, a repeat and a late packet are dropped and the
        // range stays where it was.
        {"a stray packet", stray, {10, 21, 22}, 0},
    };
    for (const int codec : {kCodecH264, kCodecPcmu}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (codec == kCodecH264 ? " video" : " audio"));
            Feeder feed(codec, kSdpSets);
            for (std::size_t i = 0; i < c.sequences.size(); ++i) {
                Bytes payload = {i == 0 ? std::uint8_t(0x65) : std::uint8_t(0x41), std::uint8_t(i),
                                 0x77};
                feed.Packet(c.sequences[i], std::uint32_t(3600 * i), true, payload);
            }
            std::vector<std::size_t> expected;
            for (std::size_t i = 0; i < c.sequences.size(); ++i)
                if (std::find(c.ignored.begin(), c.ignored.end(), i) == c.ignored.end())
                    expected.push_back(i);
            std::vector<std::size_t> got;
            for (const auto& frame : feed.frames)
                got.push_back(frame.bytes[frame.bytes.size() - 2]);
            EXPECT_EQ(got, expected);
            EXPECT_EQ(feed.Depacketizer().LostPackets(), c.lostPackets);
        }
    }
}

TEST(H264Depacketizer, HostilePacketsEndCleanly) {
    Feeder feed(kCodecH264, kSdpSets);
    feed.Packet(1, 90, false, {0x7C});                     // FU-A without its header
    feed.Packet(2, 90, true, Fu(0x65, false, true, {1}));  // an end without a start
    feed.Packet(3, 180, true, {24, 0x00, 0x09, 0x65});     // STAP-A unit longer than the packet
    feed.Packet(4, 270, true, {24, 0x00, 0x00});           // STAP-A unit of size 0
    feed.Packet(5, 360, true, {});
    feed.Packet(6, 450, true, {0x1E, 1, 2});  // a type we do not read
    EXPECT_TRUE(feed.frames.empty());
    // Frames larger than the frame buffer are dropped, not written past it.
    Bytes big(60000, 0x11);
    std::uint16_t sequence = 7;
    feed.Packet(sequence++, 540, false, Fu(0x65, true, false, big));
    for (int i = 0; i < 60; ++i) feed.Packet(sequence++, 540, false, Fu(0x65, false, false, big));
    feed.Packet(sequence++, 540, true, Fu(0x65, false, true, big));
    EXPECT_TRUE(feed.frames.empty());
    feed.Packet(sequence++, 630, true, kIdr);
    EXPECT_EQ(feed.frames.size(), 1u);
}

TEST(Mpeg4Depacketizer, KeyFramesByVopType) {
    Feeder feed(kCodecMp4vEs);
    const Bytes pVop = {0, 0, 1, 0xB6, 0x40, 0x11};
    const Bytes iVop = {0, 0, 1, 0xB6, 0x00, 0x22};
    const Bytes config = {0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB6, 0x00};
    feed.Packet(1, 1, true, pVop);  // no key frame yet: dropped
    feed.Packet(2, 2, false, {config.begin(), config.begin() + 5});
    feed.Packet(3, 2, true, {config.begin() + 5, config.end()});
    feed.Packet(4, 3, true, pVop);
    feed.Packet(5, 4, true, iVop);
    ASSERT_EQ(feed.frames.size(), 3u);
    EXPECT_EQ(feed.frames[0].bytes, config);
    EXPECT_EQ(feed.frames[0].framesSinceKey, 0);
    EXPECT_EQ(feed.frames[1].framesSinceKey, 1);
    EXPECT_EQ(feed.frames[2].framesSinceKey, 0);
}

TEST(Mpeg4Depacketizer, KeyFramesGetTheNewestConfiguration) {
    // Visual object sequence, visual object, video object and layer headers.
    const Bytes sdpConfig = {0, 0, 1, 0xB0, 0x01, 0, 0, 1,    0xB5, 0x09,
                             0, 0, 1, 0x00, 0,    0, 1, 0x20, 0x08, 0x11};
    const Bytes otherLayer = {0, 0, 1, 0x20, 0x08, 0x22};
    const Bytes iVop = {0, 0, 1, 0xB6, 0x00, 0x33};
    const Bytes pVop = {0, 0, 1, 0xB6, 0x40, 0x44};
    const Bytes gov = {0, 0, 1, 0xB3, 0x00, 0x10};
    Feeder feed(kCodecMp4vEs, sdpConfig);
    feed.Packet(1, 1, true, iVop);
    feed.Packet(2, 2, true, pVop);
    feed.Packet(3, 3, true, Cat({gov, iVop}));
    feed.Packet(4, 4, true, Cat({otherLayer, iVop}));  // the camera's own: kept as it is
    feed.Packet(5, 5, true, iVop);
    ASSERT_EQ(feed.frames.size(), 5u);
    EXPECT_EQ(feed.frames[0].bytes, Cat({sdpConfig, iVop}));
    EXPECT_EQ(feed.frames[1].bytes, pVop);
    EXPECT_EQ(feed.frames[2].bytes, Cat({sdpConfig, gov, iVop}));
    EXPECT_EQ(feed.frames[3].bytes, Cat({otherLayer, iVop}));
    EXPECT_EQ(feed.frames[4].bytes, Cat({otherLayer, iVop}));

    // A config without a video object layer header is no configuration.
    Feeder partial(kCodecMp4vEs, {0, 0, 1, 0xB0, 0x01});
    partial.Packet(1, 1, true, iVop);
    ASSERT_EQ(partial.frames.size(), 1u);
    EXPECT_EQ(partial.frames[0].bytes, iVop);
}

// An RTP/JPEG payload: main header (offset, type 1, Q 75, 320x240), then scan bytes.
Bytes JpegPacket(std::size_t offset, const Bytes& scan, int type = 1) {
    Bytes out;
    out.reserve(12 + scan.size());
    for (int b : {0, int(offset >> 16) & 0xFF, int(offset >> 8) & 0xFF, int(offset) & 0xFF, type,
                  75, 40, 30})
        out.push_back(std::uint8_t(b));
    if (type >= 64)
        for (int b : {0x00, 0x10, 0xFF, 0xFF}) out.push_back(std::uint8_t(b));
    out.insert(out.end(), scan.begin(), scan.end());
    return out;
}

TEST(JpegDepacketizer, ReassemblesByOffsetAndDropsIncompleteFrames) {
    Feeder feed(kCodecJpeg);
    feed.Packet(1, 100, true, JpegPacket(4, {9, 9}));  // joined mid-frame: dropped
    feed.Packet(2, 200, false, JpegPacket(0, {1, 2, 3}));
    feed.Packet(3, 200, false, JpegPacket(3, {4, 5}));
    feed.Packet(4, 200, true, JpegPacket(5, {6}));
    ASSERT_EQ(feed.frames.size(), 1u);
    EXPECT_EQ(feed.frames[0].bytes, Cat({JpegPacket(0, {1, 2, 3}), {4, 5, 6}}));
    EXPECT_EQ(feed.frames[0].framesSinceKey, 0);
    // The middle packet lost: no frame.
    feed.Packet(5, 300, false, JpegPacket(0, {1, 2, 3}));
    feed.Packet(7, 300, true, JpegPacket(5, {6}));
    EXPECT_EQ(feed.frames.size(), 1u);
    // Restart headers (types 64-127) are taken off the later packets.
    feed.Packet(8, 400, false, JpegPacket(0, {1, 2}, 65));
    feed.Packet(9, 400, true, JpegPacket(2, {3}, 65));
    ASSERT_EQ(feed.frames.size(), 2u);
    EXPECT_EQ(feed.frames[1].bytes, Cat({JpegPacket(0, {1, 2}, 65), {3}}));
}

// JPEG and MPEG-4 pictures of three packets each: a picture with a hole is
// dropped alone; MPEG-4 starts on an I-VOP and counts the P-VOPs after it.
TEST(PictureDepacketizer, AHoleDropsOnlyItsPicture) {
    struct Case {
        const char* name;
        std::vector<int> lost;
        std::vector<int> jpeg;                  // pictures delivered
        std::vector<std::array<int, 2>> mpeg4;  // pictures and frames since key
    };
    const std::vector<Case> cases = {
        {"nothing lost", {}, {0, 1, 2, 3}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"a middle packet", {4}, {0, 2, 3}, {{0, 0}, {2, 1}, {3, 2}}},
        {"the marker packet", {5}, {0, 2, 3}, {{0, 0}, {2, 1}, {3, 2}}},
        {"the first packet", {6}, {0, 1, 3}, {{0, 0}, {1, 1}, {3, 2}}},
        {"the marker packet and the next first one", {5, 6}, {0, 3}, {{0, 0}, {3, 1}}},
        {"a whole picture", {3, 4, 5}, {0, 2, 3}, {{0, 0}, {2, 1}, {3, 2}}},
        // MPEG-4 never starts on a predicted picture.
        {"a packet of the first picture", {1}, {1, 2, 3}, {}},
    };
    for (const int codec : {kCodecJpeg, kCodecMp4vEs}) {
        std::vector<Bytes> pictures;
        PacketStream stream(65533);
        for (int p = 0; p < 4; ++p) {
            std::vector<Bytes> payloads;
            const std::uint8_t n = std::uint8_t(p);
            if (codec == kCodecJpeg) {
                payloads = {JpegPacket(0, {n, 1, 1}), JpegPacket(3, {n, 2, 2}),
                            JpegPacket(6, {n, 3})};
                pictures.push_back(Cat({payloads[0], {n, 2, 2}, {n, 3}}));
            } else {
                payloads = {{0, 0, 1, 0xB6, p == 0 ? std::uint8_t(0x00) : std::uint8_t(0x40), n},
                            {0x21, n, 0x33},
                            {0x44, n}};
                pictures.push_back(Cat({payloads[0], payloads[1], payloads[2]}));
            }
            stream.Picture(payloads);
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (codec == kCodecJpeg ? " JPEG" : " MPEG-4"));
            Feeder feed(codec);
            stream.FeedTo(&feed, c.lost);
            std::vector<std::array<int, 2>> got;
            for (const auto& frame : feed.frames) {
                const auto found = std::find(pictures.begin(), pictures.end(), frame.bytes);
                ASSERT_NE(found, pictures.end()) << "not a picture as it was sent";
                got.push_back({int(found - pictures.begin()), frame.framesSinceKey});
            }
            std::vector<std::array<int, 2>> expected = c.mpeg4;
            if (codec == kCodecJpeg) {
                expected.clear();
                for (int p : c.jpeg) expected.push_back({p, 0});
            }
            EXPECT_EQ(got, expected);
        }
    }
}

TEST(AudioDepacketizer, EveryPacketIsAFrame) {
    Feeder feed(kCodecPcmu);
    feed.Packet(1, 160, false, Bytes(160, 0xFF));
    feed.Packet(3, 480, true, Bytes(160, 0x7F));  // after a loss, still delivered
    ASSERT_EQ(feed.frames.size(), 2u);
    EXPECT_EQ(feed.frames[1].bytes, Bytes(160, 0x7F));
    EXPECT_EQ(feed.frames[1].framesSinceKey, 0);
}

TEST(JpegRebuild, HeaderLayouts) {
    JpegHeaderBuilder builder;
    Bytes out(4096);
    const Bytes frame = JpegPacket(0, {0xAB, 0xCD});
    ASSERT_TRUE(builder.Rebuild(frame.data(), frame.size(), out.data(), out.size()));
    EXPECT_EQ(builder.HeaderLength(), 623u);
    EXPECT_EQ(builder.TotalLength(), 623u + 2 + 2);
    EXPECT_TRUE(builder.IsFourTwoZero());
    EXPECT_EQ(out[623], 0xAB);
    EXPECT_EQ(out[626], 0xD9);
    JpegPictureInfo info;
    ASSERT_TRUE(ReadJpegFrameInfo(out.data(), builder.TotalLength(), &info));
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 240);
    EXPECT_TRUE(info.fourTwoZero);
    // Q 75: first luminance entry (16 * 50 + 50) / 100 = 8.
    EXPECT_EQ(out[25], 8);

    const Bytes restart = JpegPacket(0, {0xAB}, 65);
    ASSERT_TRUE(builder.Rebuild(restart.data(), restart.size(), out.data(), out.size()));
    EXPECT_EQ(builder.HeaderLength(), 629u);
    EXPECT_EQ(Bytes(out.begin() + 20, out.begin() + 26), (Bytes{0xFF, 0xDD, 0, 4, 0x00, 0x10}));
    EXPECT_TRUE(builder.IsFourTwoZero());  // type 65 is odd: 4:2:0

    // In-band table of 64 bytes: one DQT, every component on table 0.
    Bytes inBand = {0, 0, 0, 0, 0, 255, 40, 30, 0, 0, 0, 64};
    inBand.insert(inBand.end(), 64, 3);
    inBand.push_back(0xEE);
    ASSERT_TRUE(builder.Rebuild(inBand.data(), inBand.size(), out.data(), out.size()));
    EXPECT_EQ(builder.HeaderLength(), 554u);
    EXPECT_EQ(out[554], 0xEE);

    // A zero width byte gives the default size.
    Bytes wide = JpegPacket(0, {1});
    wide[6] = 0;
    ASSERT_TRUE(builder.Rebuild(wide.data(), wide.size(), out.data(), out.size()));
    ASSERT_TRUE(ReadJpegFrameInfo(out.data(), builder.TotalLength(), &info));
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.height, 480);

    const Bytes tiny = {0, 0, 0, 0, 1, 75, 40};
    EXPECT_FALSE(builder.Rebuild(tiny.data(), tiny.size(), out.data(), out.size()));
    Bytes tooLong = {0, 0, 0, 0, 0, 255, 40, 30, 0, 0, 0, 129};
    tooLong.insert(tooLong.end(), 129, 3);
    EXPECT_FALSE(builder.Rebuild(tooLong.data(), tooLong.size(), out.data(), out.size()));
    EXPECT_FALSE(builder.Rebuild(frame.data(), frame.size(), out.data(), 600));  // does not fit
}

TEST(JpegInfo, SamplingAndTruncation) {
    auto picture = [](std::uint8_t sampling) {
        return Bytes{0xFF,     0xD8, 0xFF, 0xDB, 0x00, 0x03, 0x00, 0xFF, 0xC0,
                     0x00,     0x11, 0x08, 0x00, 0xF0, 0x01, 0x40, 0x03, 0x01,
                     sampling, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    };
    JpegPictureInfo info;
    ASSERT_TRUE(ReadJpegFrameInfo(picture(0x22).data(), picture(0x22).size(), &info));
    EXPECT_TRUE(info.fourTwoZero);
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 240);
    ASSERT_TRUE(ReadJpegFrameInfo(picture(0x21).data(), picture(0x21).size(), &info));
    EXPECT_FALSE(info.fourTwoZero);
    const Bytes cut = picture(0x22);
    for (std::size_t size = 0; size < cut.size(); ++size)
        EXPECT_FALSE(ReadJpegFrameInfo(cut.data(), size, &info)) << size;
    const Bytes runaway = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 0x00};
    EXPECT_FALSE(ReadJpegFrameInfo(runaway.data(), runaway.size(), &info));
}

struct ParsedUnit {
    int channel;  // -1 for an RTSP message
    Bytes bytes;
};

std::vector<ParsedUnit> FeedChunks(InterleaveParser* parser, const std::vector<Bytes>& chunks) {
    std::vector<ParsedUnit> units;
    for (const auto& chunk : chunks)
        parser->Feed(
            chunk.data(), chunk.size(),
            [&](int channel, const std::uint8_t* p, std::size_t n) {
                units.push_back({channel, Bytes(p, p + n)});
            },
            [&](std::string_view m) {
                units.push_back({-1, Bytes(m.begin(), m.end())});
            });
    return units;
}

Bytes Frame(int channel, const Bytes& packet) {
    Bytes out;
    out.reserve(4 + packet.size());
    out.push_back('$');
    out.push_back(std::uint8_t(channel));
    out.push_back(std::uint8_t(packet.size() >> 8));
    out.push_back(std::uint8_t(packet.size()));
    out.insert(out.end(), packet.begin(), packet.end());
    return out;
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

TEST(InterleaveParser, FramesAndRepliesAcrossReads) {
    InterleaveParser parser;
    const Bytes packet(6000, 0x42);
    const Bytes stream =
        Cat({Frame(0, packet), Text("RTSP/1.0 200 OK\r\nCSeq: 5\r\nContent-Length: 4\r\n\r\nabcd"),
             Frame(1, {1, 2, 3}), Frame(2, {9})});
    // Every split point of the stream gives the same units.
    for (std::size_t split : {std::size_t(1), std::size_t(3), std::size_t(4), std::size_t(5000),
                              std::size_t(6004), std::size_t(6030), stream.size() - 3}) {
        InterleaveParser p;
        const auto units = FeedChunks(&p, {Bytes(stream.begin(), stream.begin() + long(split)),
                                           Bytes(stream.begin() + long(split), stream.end())});
        ASSERT_EQ(units.size(), 4u) << split;
        EXPECT_EQ(units[0].bytes, packet);
        EXPECT_EQ(units[1].channel, -1);
        EXPECT_EQ(units[1].bytes.back(), 'd');
        EXPECT_EQ(units[2].channel, 1);
        EXPECT_EQ(units[3].bytes, Bytes{9});
        EXPECT_EQ(p.Pending(), 0u);
    }
    // A frame missing its last 3 bytes is kept, not delivered.
    const Bytes frame = Frame(0, {1, 2, 3, 4, 5});
    EXPECT_TRUE(FeedChunks(&parser, {Bytes(frame.begin(), frame.end() - 3)}).empty());
    EXPECT_EQ(FeedChunks(&parser, {Bytes(frame.end() - 3, frame.end())}).size(), 1u);
}

TEST(InterleaveParser, ResynchronisesAfterStrayBytes) {
    InterleaveParser parser;
    const auto units =
        FeedChunks(&parser, {Cat({{0x17, 0x00, 0x99}, Frame(0, {1, 2}), {0x01}, Frame(2, {3})})});
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].bytes, (Bytes{1, 2}));
    EXPECT_EQ(units[1].channel, 2);
    EXPECT_EQ(parser.SkippedBytes(), 4u);
}

TEST(InterleaveParser, HostileLengthsEndCleanly) {
    InterleaveParser parser;
    // A Content-Length beyond what we accept: the headers are dropped, the stream goes on.
    auto units = FeedChunks(
        &parser,
        {Cat({Text("RTSP/1.0 200 OK\r\nContent-Length: 99999999\r\n\r\n"), Frame(0, {7})})});
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].bytes, Bytes{7});
    units = FeedChunks(
        &parser, {Cat({Text("RTSP/1.0 200 OK\r\nContent-Length: -4\r\n\r\n"), Frame(0, {8})})});
    ASSERT_EQ(units.size(), 1u);
    // Random bytes: the buffer stays bounded and nothing breaks.
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        Bytes chunk(4000);
        for (auto& b : chunk) b = std::uint8_t(random());
        FeedChunks(&parser, {chunk});
        EXPECT_LE(parser.Pending(), InterleaveParser::kMaxMessageBytes + 4000);
    }
}

// The parser's work grows with its input: a peer that sends message starts
// whose headers never end costs no more per byte than one that sends no CR
// at all (the search for the end of headers never goes over a byte twice).
TEST(InterleaveParser, WorkIsLinearInTheInput) {
    constexpr std::size_t kInputBytes = 1 << 20;
    constexpr std::size_t kReadBytes = 4096;
    const auto work = [&](const std::string& pattern) {
        InterleaveParser parser;
        std::string read;
        while (read.size() < kReadBytes) read += pattern;
        std::size_t fed = 0;
        std::size_t units = 0;
        while (fed < kInputBytes) {
            parser.Feed(
                reinterpret_cast<const std::uint8_t*>(read.data()), read.size(),
                [&](int, const std::uint8_t*, std::size_t) { ++units; },
                [&](std::string_view) { ++units; });
            fed += read.size();
            EXPECT_LE(parser.Pending(), InterleaveParser::kMaxMessageBytes + kReadBytes + 16);
        }
        EXPECT_EQ(units, 0u);
        return double(parser.ExaminedBytes()) / double(fed);
    };
    const double hostile = work("RTSP/\r\n\r");
    const double plain = work("RTSP/\n\n\n");
    EXPECT_GE(plain, 1.0);
    EXPECT_LE(hostile, plain * 3) << "hostile " << hostile << " plain " << plain;
}

TEST(RtpPacket, HeaderFieldsAndHostileHeaders) {
    Bytes packet = {0x80, 0xE0, 0x12, 0x34, 0, 0, 0, 90, 0xDE, 0xAD, 0xBE, 0xEF, 0x65, 0x01};
    RtpPacket p;
    ASSERT_TRUE(ParseRtpPacket(packet.data(), packet.size(), &p));
    EXPECT_TRUE(p.marker);
    EXPECT_EQ(p.payloadType, 96);
    EXPECT_EQ(p.sequence, 0x1234);
    EXPECT_EQ(p.timestamp, 90u);
    EXPECT_EQ(p.ssrc, 0xDEADBEEF);
    EXPECT_EQ(p.payloadSize, 2u);
    // CSRC and extension words are skipped; padding is taken off.
    Bytes withAll = {0xB1, 0x60, 0,    1, 0, 0, 0, 0, 0, 0,    0,    1, 1, 2, 3,
                     4,    0xBE, 0xDE, 0, 1, 9, 9, 9, 9, 0x41, 0x42, 0, 0, 3};
    ASSERT_TRUE(ParseRtpPacket(withAll.data(), withAll.size(), &p));
    EXPECT_EQ(p.payloadSize, 2u);
    EXPECT_EQ(p.payload[0], 0x41);

    const Bytes hostile[] = {
        {0x80, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0},                             // short
        {0x8F, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2},                    // 15 CSRCs announced
        {0x90, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xBE, 0xDE, 0xFF, 0xFF},  // extension too long
        {0xA0, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x41, 0},                 // padding count 0
        {0xA0, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x41, 9},  // padding beyond the payload
        {0x40, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x41},     // version 1
    };
    for (const auto& h : hostile) EXPECT_FALSE(ParseRtpPacket(h.data(), h.size(), &p));
}

TEST(ReceiverReport, CountsLossAndEchoesTheSenderReport) {
    RtpSourceStats stats;
    RtpPacket p;
    p.ssrc = 0x11223344;
    for (std::uint16_t s : {100, 101, 103, 104}) {  // 102 lost
        p.sequence = s;
        p.timestamp = s * 3000u;
        stats.NoteRtp(p, s * 33, 90000);
    }
    const Bytes sr = {0x80, 200,  0, 6, 0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF,
                      0x00, 0x11, 0, 0, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
    stats.NoteRtcp(sr.data(), sr.size(), 5000);
    const Bytes report = stats.BuildReceiverReport(0x01020304, "host", 5500);
    ASSERT_EQ(report.size(), 32u + 16u);
    EXPECT_EQ(Bytes(report.begin(), report.begin() + 8), (Bytes{0x81, 201, 0, 7, 1, 2, 3, 4}));
    EXPECT_EQ(Bytes(report.begin() + 8, report.begin() + 12), (Bytes{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(report[12], 256 / 5);  // fraction lost: 1 of 5
    EXPECT_EQ(Bytes(report.begin() + 13, report.begin() + 16), (Bytes{0, 0, 1}));  // one lost
    EXPECT_EQ(Bytes(report.begin() + 16, report.begin() + 20), (Bytes{0, 0, 0, 104}));
    EXPECT_EQ(Bytes(report.begin() + 24, report.begin() + 28), (Bytes{0xCC, 0xDD, 0xEE, 0xFF}));
    EXPECT_EQ(Bytes(report.begin() + 28, report.begin() + 32), (Bytes{0, 0, 0x80, 0}));  // 0.5 s
    // SDES with CNAME "host": (4 + 10) / 4 = 3 words after the header.
    EXPECT_EQ(Bytes(report.begin() + 32, report.begin() + 36), (Bytes{0x81, 202, 0, 3}));
    EXPECT_EQ(report[40], 1);
    EXPECT_EQ(report[41], 4);
}

TEST(ReceiverReport, SequenceCyclesAfterWrap) {
    RtpSourceStats stats;
    RtpPacket p;
    p.ssrc = 1;
    for (std::uint16_t s : {65534, 65535, 0, 1}) {
        p.sequence = s;
        stats.NoteRtp(p, 0, 0);
    }
    EXPECT_EQ(stats.ExtendedHighest(), 0x10001u);
    EXPECT_EQ(stats.CumulativeLost(), 0);
}

}  // namespace
}  // namespace streampull
