/*
 * Gets texts, frames and time strings for the playback dialogs. Texts arrive through the route as
 * UTF-8 pointers; a frame passes from CopyFrame, which detaches it from the store, to
 * DecodeToImage.
 */
#include "dialog_context.h"

#include <QWidget>

#include "hub/messages.h"
#include "lexicon/widget_text.h"
#include "preview_converter.h"

namespace replay_ui {

MsgArg DialogContext::Host(std::int32_t message, MsgArg p1, MsgArg p2) const {
    return Call(OID_HOST_AGENT, message, p1, p2);
}

QString DialogContext::Text(std::int32_t textId) const {
    const auto* text = reinterpret_cast<const char*>(
        Call(OID_STRINGTABLE_AGENT, OBJ_MSG_GET_TEXT, 0, static_cast<MsgArg>(textId)));
    return text != nullptr ? QString::fromUtf8(text) : QString();
}

QString DialogContext::TextOr(std::int32_t textId, const char* english) const {
    // An unknown id and an empty table entry both arrive here as an empty string, so both fall
    // back.
    const QString text = Text(textId);
    return text.isEmpty() ? QString::fromUtf8(english) : text;
}

void DialogContext::Localize(QWidget* widget, std::int32_t textId) const {
    if (widget != nullptr) lexicon::SetWidgetText(widget, Text(textId));
}

std::optional<FrameCopy> CopyFrame(const DialogContext& context, std::int32_t message, MsgArg p1,
                                   MsgArg p2) {
    return context.engine->WithStore([&]() -> std::optional<FrameCopy> {
        const auto* frame = reinterpret_cast<const StoreFrame*>(context.Store(message, p1, p2));
        if (frame == nullptr) return std::nullopt;
        FrameCopy copy;
        copy.record = *frame;
        // Cleared so that the copy never carries the store's pointer; Frame() points it at the
        // copied bytes on each call.
        copy.record.payload = nullptr;
        if (frame->payload != nullptr)
            copy.payload.assign(frame->payload, frame->payload + frame->record.payloadLength);
        return copy;
    });
}

QImage DecodeToImage(const DialogContext& context, const FrameCopy& frame) {
    if (frame.payload.empty()) return {};
    std::vector<std::uint8_t> picture;
    // DecodePreview sizes the buffer itself and answers a negative code for a side outside 1 to
    // 8192.
    if (context.engine->DecodePreview(frame.Frame(), picture) < 0) return {};
    return preview::Yuy2ToImage(picture.data(), picture.size(), frame.record.record.width,
                                frame.record.record.height);
}

QString FormatTime(const StoreTime& time) {
    // Milliseconds are dropped and short fields zero-padded: month 3 gives 03.
    return QString::asprintf("%04d/%02d/%02d %02d:%02d:%02d", time.year, time.month, time.day,
                             time.hour, time.minute, time.second);
}

}  // namespace replay_ui
