#pragma once
// What the playback dialogs share: the engine (store requests, previews,
// the chosen moment), the route to the other parts, the texts of the string
// tables and the way a modal dialog is run (tests run it their own way).

#include <QDialog>
#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "foundation/containers.h"
#include "foundation/msg_arg.h"
#include "playback_engine.h"

class QWidget;

namespace replay_ui {

using Route = std::function<MsgArg(std::int32_t, std::int32_t, MsgArg, MsgArg)>;

struct DialogContext {
    playback::PlaybackEngine* engine = nullptr;
    Route route;
    // Runs a dialog modally; its result code.
    std::function<int(QDialog&)> run = [](QDialog& dialog) { return dialog.exec(); };
    // Asks the user for a section list file; empty when cancelled.
    std::function<QString(QWidget* parent)> pickSectionList;

    MsgArg Store(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) const {
        return engine->StoreRequest(message, p1, p2);
    }
    MsgArg Call(std::int32_t category, std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) const {
        return route ? route(category, message, p1, p2) : 0;
    }
    MsgArg Host(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) const;
    // The text of the string tables; empty when they know no such id.
    QString Text(std::int32_t textId) const;
    // The text, or the English one when the string tables give none.
    QString TextOr(std::int32_t textId, const char* english) const;
    // A control's (or a dialog's) text from the string tables.
    void Localize(QWidget* widget, std::int32_t textId) const;
};

// A frame the store answered, copied with its payload (the store's own is
// overwritten by its next answer).
struct FrameCopy {
    StoreFrame record{};
    std::vector<std::uint8_t> payload;
    StoreFrame Frame() const {
        StoreFrame frame = record;
        frame.payload = payload.data();
        return frame;
    }
};
// The frame the store answers to (message, p1, p2), copied; none when it
// answers none.
std::optional<FrameCopy> CopyFrame(const DialogContext& context, std::int32_t message, MsgArg p1,
                                   MsgArg p2 = 0);
// The frame decoded with the engine's preview decoder, as an image of its
// own size; a null image when it does not decode.
QImage DecodeToImage(const DialogContext& context, const FrameCopy& frame);

// The records of a list the store answered (items T*), copied.
template <typename T>
std::vector<T> CopyListItems(MsgArg answer) {
    std::vector<T> items;
    auto* list = reinterpret_cast<IndexedList*>(answer);
    if (list == nullptr) return items;
    const std::int32_t count = list->GetCount();
    for (std::int32_t i = 0; i < count; ++i) {
        if (const auto* item = static_cast<const T*>(list->GetAt(static_cast<std::uint32_t>(i))))
            items.push_back(*item);
    }
    return items;
}

// "%04d/%02d/%02d %02d:%02d:%02d" of a time.
QString FormatTime(const StoreTime& time);

}  // namespace replay_ui
