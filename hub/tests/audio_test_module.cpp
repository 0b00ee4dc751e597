// An audio module for the audio agent's tests: it writes one line per
// message to the journal file named by MOVARA_TEST_JOURNAL, with the fields
// of the records it is given and the bytes of the sound it is asked to
// play, and lets the test hand a captured block to the hub.
#include <cstdio>
#include <string>

#include "foundation/export.h"
#include "hub/audio_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "test_journal.h"

namespace {

OutletCallbackRecord* g_hub = nullptr;

std::string Hex(const std::uint8_t* data, MsgArg length) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (MsgArg i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

MsgArg Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) {
    std::string line = "SN " + std::to_string(message);
    switch (message) {
        case SN_MSG_SET_PLAY_FORMAT:
        case SN_MSG_SET_CAPTURE_FORMAT: {
            const auto* f = reinterpret_cast<const AudioFormatRecord*>(p1);
            line += " " + std::to_string(f->channels) + " " + std::to_string(f->sampleRate) + " " +
                    std::to_string(f->bitsPerSample);
            break;
        }
        case SN_MSG_SET_PLAY_BUFFERS:
        case SN_MSG_SET_CAPTURE_BUFFERS: {
            const auto* b = reinterpret_cast<const AudioBufferSpec*>(p1);
            line += " " + std::to_string(b->bytes) + " " + std::to_string(b->count);
            break;
        }
        case SN_MSG_QUEUE_PLAY_DATA:
            line +=
                " " + std::to_string(p2) + " " + Hex(reinterpret_cast<const std::uint8_t*>(p1), p2);
            break;
        default:
            line += " " + std::to_string(p1) + " " + std::to_string(p2);
    }
    Journal(line);
    return message == SN_MSG_IS_WAV_STOPPED ? 1 : 0;
}

}  // namespace

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    first->dispatcher = Dispatch;
    g_hub = second;
    return first;
}

// Hands a captured block to the hub, as the capture thread does.
MOVARA_EXPORT MsgArg TestCapture(const std::uint8_t* data, std::int32_t bytes) {
    if (g_hub == nullptr || g_hub->callback == nullptr) return -100;
    const AudioCapturedBlock block{data, bytes};
    return g_hub->callback(SN_MSG_CAPTURED_BLOCK, reinterpret_cast<MsgArg>(&block), 0);
}
