/*
 * Stands in for the two things the alarm engine asks of its surroundings, the time and the other
 * modules, so that tests can run it without a recorder. A test sets the clock by hand, prepares
 * the hub's answers in its public fields, drives the engine and then searches the journal. Send
 * fills in an answer by message, copies text the message points to, records it and then calls the
 * test's hook. Frame requests and picture saving share the width and height fields, so setting
 * those changes the pictures that come out.
 */
#pragma once
// A clock the test sets and a hub that records what the alarm module sends
// and answers as the other modules would.
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "alarm_engine.h"
#include "hub/effects_records.h"
#include "hub/messages.h"
#include "hub/output_records.h"
#include "hub/settings_record.h"
#include "store/store_records.h"
#include "test_support/files.h"

namespace alarms {

class TestClock : public AlarmClock {
public:
    AlarmClockTime Now() const override { return now; }
    std::uint32_t TickMs() const override { return tick; }
    // The date stays 16 December 2026. The tick is given separately and does not follow from the
    // time, so a test can move either one alone.
    void Set(int hour, int minute, int second, std::uint32_t tickMs) {
        now = AlarmClockTime{2026,
                             12,
                             3,
                             16,
                             static_cast<std::uint16_t>(hour),
                             static_cast<std::uint16_t>(minute),
                             static_cast<std::uint16_t>(second),
                             0};
        tick = tickMs;
    }
    AlarmClockTime now{2026, 12, 3, 16, 12, 0, 0, 0};
    std::uint32_t tick = 1000;
};

// The parameters are kept as raw values. Where they were pointers, what they point to may be gone
// once Send has returned, so tests read "text", which is a copy.
struct Sent {
    std::int32_t category;
    std::int32_t message;
    MsgArg p1;
    MsgArg p2;
    std::string text;  // a text the message carried
};

// Answers as the recorder's modules would; every message is journalled.
class TestHub : public AlarmHub {
public:
    MsgArg Send(std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2) override {
        Sent sent{category, message, p1, p2, {}};
        MsgArg answer = 0;
        switch (message) {
            case OBJ_MSG_LOG_EVENT_RECORD:
                // The value comes first, then the text, as in "3 FTP Upload successful"; the tests
                // compare the joined line.
                sent.text = std::to_string(reinterpret_cast<const EventLogRecord*>(p2)->Value) +
                            " " + reinterpret_cast<const EventLogRecord*>(p2)->Text;
                break;
            case OBJ_MSG_LOG_EVENT_TEXT:
                sent.text = reinterpret_cast<const char*>(p2);
                break;
            case OBJ_MSG_ADD_BOOKMARK:
                sent.text = reinterpret_cast<const BookmarkRecord*>(p1)->mark;
                break;
            case OBJ_MSG_GET_PICTURE_PATH:
                // The answer points into the string itself, so it holds until a test changes
                // pictureFolder.
                answer = reinterpret_cast<MsgArg>(pictureFolder.c_str());
                break;
            case OBJ_MSG_GET_REFERENCE_FRAME:
                answer = GiveReference(static_cast<int>(p1),
                                       *reinterpret_cast<ReferenceFrameRequest*>(p2));
                break;
            case OBJ_MSG_SAVE_FRAME_JPEG:
                sent.text = reinterpret_cast<const char*>(p1);
                answer = SaveJpeg(sent.text, *reinterpret_cast<const Yuy2FrameRecord*>(p2));
                break;
            case OBJ_MSG_GET_FTP_SETTINGS:
                answer = ftpSettings;
                break;
            case OBJ_MSG_GET_EMAIL_SETTINGS:
                answer = emailSettings;
                break;
            case OBJ_MSG_IS_WAV_STOPPED:
                // Answers are used up in order; with none left the answer is 0.
                if (!wavStopped.empty()) {
                    answer = wavStopped.front();
                    wavStopped.pop_front();
                }
                break;
        }
        // Recorded before the hook runs, so a hook that looks at the journal finds the message it
        // was called for.
        journal.push_back(sent);
        if (onSend) onSend(sent);
        return answer;
    }

    // As the effects module: the size always, the picture only into a buffer
    // that holds it.
    MsgArg GiveReference(int channel, ReferenceFrameRequest& request) {
        // The size is filled in even when the answer is -1, which lets a caller ask first and then
        // come back with a buffer of the right length. At 64 x 48 and 2 bytes a pixel that is 6144
        // bytes.
        request.width = width;
        request.height = height;
        const std::size_t size = static_cast<std::size_t>(width) * height * 2;
        if (request.pixels == nullptr || request.capacityBytes < size) return -1;
        // The channel is added to the pattern, so pictures of different channels differ and a
        // mix-up can be seen.
        for (std::size_t i = 0; i < size; ++i)
            request.pixels[i] = static_cast<std::uint8_t>(i * 7 + channel);
        return 0;
    }

    // As the output module, but the "JPEG" is the raw picture.
    MsgArg SaveJpeg(const std::string& path, const Yuy2FrameRecord& frame) {
        // Refuses before writing, so a failed save leaves an existing file as it was.
        if (!jpegWorks) return -1;
        testsupport::WriteBytes(
            path, std::string(reinterpret_cast<const char*>(frame.pixels),
                              static_cast<std::size_t>(frame.width) * frame.height * 2));
        return 0;
    }

    // Gives copies in the order sent; they stay valid when the journal is cleared.
    std::vector<Sent> Of(std::int32_t message) const {
        std::vector<Sent> found;
        for (const Sent& s : journal)
            if (s.message == message) found.push_back(s);
        return found;
    }

    std::vector<Sent> journal;
    std::deque<MsgArg> wavStopped;
    std::string pictureFolder;
    int width = 64;
    int height = 48;
    bool jpegWorks = true;
    // Each holds the address of a settings record owned by the test, or 0 for none.
    MsgArg ftpSettings = 0;  // answers of the settings agent
    MsgArg emailSettings = 0;
    std::function<void(const Sent&)> onSend;
};

}  // namespace alarms
