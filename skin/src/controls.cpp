/*
 * Turns description records into working buttons, check boxes, pictures, texts, animations,
 * sliders, scroll bars and progress bars. An ApplyDescription registers the images, stores the
 * rectangle through ApplyRecord and sets up what the kind needs besides. Mouse hooks and messages
 * then change a few state fields and ask for a repaint, and Paint later turns those fields into an
 * image index. Sliders and progress bars keep value and pixel position together in m_range and
 * report when it has a change to hand out. A scroll bar is a slider with two part buttons, whose
 * clicks come back to it as kPartChanged messages.
 */
#include "controls.h"

#include <QPainter>

#include "codes.h"
#include "tab_order.h"
#include "toolkit.h"
#include "window_manager.h"

namespace skin {

namespace {
// Returns a moved copy, so the caller's record keeps its own coordinates.
ControlRecord Shifted(const ControlRecord& record, std::int32_t dx, std::int32_t dy) {
    ControlRecord shifted = record;
    shifted.x += dx;
    shifted.y += dy;
    return shifted;
}
}  // namespace

// ---- buttons ----

void SkinButton::ApplyDescription(const ControlRecord& record, const std::string& skinFolder) {
    ControlRecord shifted = Shifted(record, m_offsetX, m_offsetY);
    AddRecordImages(shifted, skinFolder, true);
    // The record's style replaces the one given to Create, so a caller that wants another style
    // must set it afterwards, as MakePartButton does.
    m_style = record.style;
    ApplyRecord(shifted);
    // Comes after ApplyRecord, which fills the rectangle and record the tool tip is built from.
    RegisterToolTip();
}

void SkinButton::SetState(std::int32_t state) {
    // Mouse moves arrive in quick succession; leaving early avoids a repaint for each of them.
    if (state == m_state) return;
    m_state = state;
    Repaint();
}

void SkinButton::DrawCaption(QPainter& painter, std::int32_t image) {
    if (m_text.empty()) return;
    // Styles 3 and 4 get an outline on images 1 and 2. Style 3 also switches from font 0 to font 2
    // there, while style 4 keeps font 0.
    const bool big = m_style == 3 || m_style == 4;
    int slot = 0;
    bool outline = false;
    if (big && (image == 1 || image == 2)) {
        outline = true;
        if (m_style == 3) slot = 2;
    }
    const FontStyle& font = m_textStyle.fonts[slot];
    std::int32_t width = 0, height = 0;
    MeasureSkinText(m_text, font, &width, &height);
    std::int32_t x = 0, y = 0;
    TextOrigin(&x, &y, width, height);
    // The caption moves one pixel right and down with the pressed image, which makes it seem to
    // sink.
    if (image == 2) {
        ++x;
        ++y;
    }
    // Images 0 to 3 have a colour of their own; a higher index wraps by three, so image 5 would
    // use colour 2.
    const Rgb colour = m_textStyle.colours[image >= 0 && image < 4 ? image : image % 3];
    DrawSkinText(painter, x, y, m_text, font, colour, outline ? &m_textStyle.outline : nullptr);
}

void SkinButton::Paint(QPainter& painter) {
    // Flags override m_state in the order not shown, latched, focused. m_state itself is not
    // changed, so the mouse state appears again once the flags are cleared.
    std::int32_t image = m_state;
    if (!m_shown) {
        image = 3;
    } else if (m_latched) {
        image = 2;
    } else if (m_focus) {
        image = 1;
    }
    DrawImage(painter, image);
    // Other styles draw no caption, among them style 2, which part buttons use.
    if (m_style == 1 || m_style == 3 || m_style == 4) DrawCaption(painter, image);
}

void SkinButton::MouseMoveInside(std::int32_t, std::int32_t) {
    if (!m_shown) {
        SetState(3);
    } else if (m_pressed) {
        SetState(2);
        ShowToolTip(0, 0, false);
    } else if (m_state != 1) {
        // Raised on the change into state 1, so further moves inside the button do not repeat the
        // hover event.
        RaiseEvent(kEventHover, 0);
        SetState(1);
    }
}

void SkinButton::LButtonDownInside(std::int32_t, std::int32_t) {
    if (!m_shown) return;
    m_pressed = true;
    m_state = 2;
    Repaint();
    ShowToolTip(0, 0, false);
}

void SkinButton::LButtonUpInside(std::int32_t, std::int32_t) {
    if (!m_shown) return;
    m_pressed = false;
    m_state = 1;
    ShowToolTip(0, 0, false);
    Repaint();
    // Sent last, when the button is already released and in state 1, so a handler that queries or
    // changes it finds it settled.
    RaiseEvent(kEventClick, 0);
}

void SkinButton::MouseMoveOutside(std::int32_t, std::int32_t) {
    // A held button keeps its pressed look while the pointer is away; the release decides whether
    // it was a click.
    if (m_pressed || !m_shown) return;
    SetState(0);
}

// Letting go outside ends the press without a click event.
void SkinButton::LButtonUpOutside(std::int32_t, std::int32_t) {
    if (!m_shown) return;
    m_pressed = false;
    m_state = 0;
    Repaint();
}

void SkinButton::SetLatched(bool latched) {
    m_latched = latched;
    Repaint();
}

MsgArg SkinButton::OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    switch (code) {
        case kSetState:
            SetLatched(p1 != 0);
            return 0;
        case kGetState:
            return m_latched ? 1 : 0;
        case kKeyboardHover:
            // Keyboard hover gives the same look and event as the mouse, but m_pressed is left
            // alone.
            if (p1 != 0) {
                m_state = 1;
                RaiseEvent(kEventHover, 0);
            } else {
                m_state = 0;
            }
            Repaint();
            return 0;
        case kEnter:
            RaiseEvent(kEventClick, 0);
            return 0;
        case kFocus:
            // Focus changes what Paint picks, not m_state, so losing it brings back the earlier
            // look.
            m_focus = p1 != 0;
            Repaint();
            return 0;
        default:
            return SkinControl::OnMessage(code, p1, p2);
    }
}

// ---- check boxes ----

void SkinCheckBox::ApplyDescription(const ControlRecord& record, const std::string& skinFolder) {
    // Check boxes do not take the window offset.
    AddRecordImages(record, skinFolder, true);
    // The start position is used by TextOrigin for alignment 0 alone.
    m_startPos = record.startPos;
    m_align = record.alignText;
    ApplyRecord(record);
    RegisterToolTip();
}

// Images 0, 1 and 2 are normal, hover and pressed while unchecked; adding 3 gives the checked set,
// and 6 is the look when not shown. Focus shows the hover image of the current set, 1 or 4, even
// during a press.
void SkinCheckBox::Paint(QPainter& painter) {
    std::int32_t image = m_state;
    if (!m_shown) {
        image = 6;
    } else if (m_focus) {
        image = m_latched ? 4 : 1;
    }
    DrawImage(painter, image);
    if (m_style == 1 && !m_text.empty()) {
        std::int32_t width = 0, height = 0;
        MeasureSkinText(m_text, m_textStyle.fonts[0], &width, &height);
        std::int32_t x = 0, y = 0;
        TextOrigin(&x, &y, width, height);
        // Images 3-6 (checked, not shown) take the colour of the matching unchecked image.
        const Rgb colour = m_textStyle.colours[image < 3 ? image : (image == 6 ? 3 : image - 3)];
        DrawSkinText(painter, x, y, m_text, m_textStyle.fonts[0], colour);
    }
}

// Picks the image from the checked state, so a held unchecked box shows 2 and a held checked one
// 5. Unlike a button, it raises no hover event.
void SkinCheckBox::MouseMoveInside(std::int32_t, std::int32_t) {
    if (!m_shown) {
        SetState(6);
    } else if (m_pressed) {
        SetState(m_latched ? 5 : 2);
        ShowToolTip(0, 0, false);
    } else {
        SetState(m_latched ? 4 : 1);
    }
}

void SkinCheckBox::LButtonDownInside(std::int32_t, std::int32_t) {
    if (!m_shown) return;
    m_pressed = true;
    m_state = m_latched ? 5 : 2;
    Repaint();
    ShowToolTip(0, 0, false);
}

void SkinCheckBox::LButtonUpInside(std::int32_t, std::int32_t) {
    if (!m_shown) return;
    m_pressed = false;
    const bool wasChecked = m_latched;
    SetLatched(!wasChecked);
    // SetLatched has just set the plain state 0 or 3, but the pointer is still on the box, so the
    // hover state must be set after it. An unchecked box goes 2 on press, 3 in SetLatched, then 4
    // here.
    m_state = wasChecked ? 1 : 4;
    Repaint();
    ShowToolTip(0, 0, false);
    RaiseEvent(kEventClick, 0);
}

void SkinCheckBox::MouseMoveOutside(std::int32_t, std::int32_t) {
    if (m_pressed || !m_shown) return;
    // Returns to the plain image of the current set: 3 when checked, otherwise 0.
    SetState(m_latched ? 3 : 0);
}

void SkinCheckBox::LButtonUpOutside(std::int32_t, std::int32_t) {
    if (!m_shown) return;
    m_pressed = false;
    m_state = m_latched ? 3 : 0;
    Repaint();
}

// Group handling is for boxes with a TabOrder, since ApplyRecord fills m_tabEntry for those alone.
// Unchecking sends no group message.
void SkinCheckBox::SetLatched(bool checked) {
    m_state = checked ? 3 : 0;
    // The other members of a single-selection group are unchecked first.
    if (checked && m_tabEntry.tabOrder > 0)
        SendToObject(kTabOrderManagerId, kSingleSelection, reinterpret_cast<MsgArg>(&m_tabEntry),
                     0);
    // Assigned after the group message, so the new value stands whatever the message did to this
    // flag.
    m_latched = checked;
    Repaint();
}

MsgArg SkinCheckBox::OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    switch (code) {
        case kKeyboardHover:
            m_state = p1 != 0 ? (m_latched ? 4 : 1) : (m_latched ? 3 : 0);
            Repaint();
            return 0;
        case kEnter: {
            // Same steps in the same order as a mouse release, so Enter toggles the box and raises
            // a click too.
            const bool wasChecked = m_latched;
            SetLatched(!wasChecked);
            m_state = wasChecked ? 1 : 4;
            Repaint();
            RaiseEvent(kEventClick, 0);
            return 0;
        }
        case kGetHighlight:
            return IsHighlighted() ? 1 : 0;
        default:
            return SkinButton::OnMessage(code, p1, p2);
    }
}

// ---- pictures ----

void SkinPicture::ApplyDescription(const ControlRecord& record, const std::string& skinFolder) {
    ControlRecord shifted = Shifted(record, m_offsetX, m_offsetY);
    AddRecordImages(shifted, skinFolder, true);
    ApplyRecord(shifted);
}

void SkinPicture::Paint(QPainter& painter) {
    if (!m_parentWindow) return;
    // The window's own bitmap is always painted first, so a hidden picture
    // with one image leaves only the window bitmap.
    if (!m_shown) {
        // Status is the number of images, so a separate hidden look at index 1 exists from 2
        // upwards.
        if (m_record.status >= 2) DrawImage(painter, 1);
        return;
    }
    DrawImage(painter, 0);
}

// Repaint reads m_rect at the moment of the call, so one request is needed before the change and
// one after. Without the first, the picture would remain visible at its old place.
void SkinPicture::MoveTo(std::int32_t x, std::int32_t y) {
    Repaint();  // the old place
    m_rect.x = x;
    m_rect.y = y;
    Repaint();
}

MsgArg SkinPicture::OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    switch (code) {
        case kMoveTo:
            MoveTo(static_cast<std::int32_t>(p1), static_cast<std::int32_t>(p2));
            return 0;
        case kSetParentWindow:
            SetParentWindow(reinterpret_cast<QWidget*>(p1));
            return 0;
        default:
            return SkinControl::OnMessage(code, p1, p2);
    }
}

// ---- texts ----

void SkinText::ApplyDescription(const ControlRecord& record, const std::string& skinFolder) {
    ControlRecord shifted = Shifted(record, m_offsetX, m_offsetY);
    AddRecordImages(shifted, skinFolder, false);
    // The description serves as the caption here, replacing the text from Create, so tool tips,
    // which would repeat it, are switched off below.
    m_text = record.description;
    ApplyRecord(shifted);
    m_align = record.alignText;
    m_toolTips = false;
    m_font = FontStyle{record.fontName, record.fontSize};
    m_colour = record.textColour;
}

void SkinText::Paint(QPainter& painter) {
    DrawImage(painter, 0);
    std::int32_t width = 0, height = 0;
    MeasureSkinText(m_text, m_font, &width, &height);
    std::int32_t x = 0, y = 0;
    TextOrigin(&x, &y, width, height);
    painter.save();
    // Cuts text that is larger than the control. Centred text that is too wide loses both ends, as
    // TextOrigin starts it left of the rectangle.
    painter.setClipRect(m_rect.x, m_rect.y, m_rect.width, m_rect.height);
    DrawSkinText(painter, x, y, m_text, m_font, m_colour);
    painter.restore();
}

void SkinText::SetText(const std::string& text) {
    m_text = text;
    Repaint();
}

MsgArg SkinText::OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    switch (code) {
        case kSetText:
            SetText(p1 == 0 ? std::string() : std::string(reinterpret_cast<const char*>(p1)));
            return 0;
        case kGetText:
            // Points into m_text, so the caller must copy it before the next SetText or the end of
            // the control.
            return reinterpret_cast<MsgArg>(m_text.c_str());
        default:
            return SkinControl::OnMessage(code, p1, p2);
    }
}

// ---- animations ----

void SkinAnimation::ApplyDescription(const ControlRecord& record, const std::string& skinFolder) {
    AddRecordImages(record, skinFolder, false);
    ApplyRecord(record);
    // Each Status image is one frame, with indexes from 0 to the count minus 1.
    m_frameCount = record.status;
}

void SkinAnimation::Paint(QPainter& painter) {
    DrawImage(painter, m_frame);
}

MsgArg SkinAnimation::OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    switch (code) {
        case kSetFrame:
            // Used directly as the image index in Paint; the sender sets the pace and the order of
            // the frames.
            m_frame = static_cast<std::int32_t>(p1);
            Repaint();
            return 0;
        case kGetFrameCount:
            return m_frameCount;
        default:
            return SkinControl::OnMessage(code, p1, p2);
    }
}

// ---- sliders ----

void SkinSlider::ApplyDescription(const ControlRecord& record, const std::string& skinFolder) {
    m_range.SetDirection(record.direction);
    m_range.SetRange(record.min, record.max);
    ControlRecord shifted = Shifted(record, m_offsetX, m_offsetY);
    // Direction 1 is vertical. The track holds positions of the thumb's top or left edge, so the
    // thumb's length is taken off the end: x = 50, w = 200 and barWidth = 20 give a track from 50
    // to 230.
    if (record.direction == 1) {
        m_range.SetTrack(shifted.y, shifted.y + shifted.h - record.barHigh);
    } else {
        m_range.SetTrack(shifted.x, shifted.x + shifted.w - record.barWidth);
    }
    m_range.SetValue(record.min);
    m_range.SetPixelPos(m_range.GetTrackStart());
    // Track images never use the key colour; thumb images do when Mask is set.
    AddRecordImages(shifted, skinFolder, false);
    SkinImageService* images = CurrentToolkit().images;
    // The track images already use m_id with indexes from 0, so the thumb needs a key of its own.
    // With key 0 the thumb is neither registered nor drawn.
    m_thumbKey = images != nullptr ? images->GenerateId() : 0;
    if (m_thumbKey != 0) {
        AddImages(record.barSrc, SkinFilePath(skinFolder, record.fileName), shifted.x, shifted.y,
                  record.barWidth, record.barHigh, record.mask, record.maskColour, m_thumbKey);
    }
    m_thumb = SkinRect{shifted.x, shifted.y, record.barWidth, record.barHigh};
    m_anchorX = shifted.x;
    m_anchorY = shifted.y;
    ApplyRecord(shifted);
    RegisterToolTip();
}

// Ends a drag from outside the mouse path: the value stays as it is and no track-end event is
// raised.
void SkinSlider::StopDrag() {
    m_dragging = false;
    m_thumbState = 0;
    Repaint();
}

void SkinSlider::Paint(QPainter& painter) {
    DrawImage(painter, 0);
    SkinImageService* images = CurrentToolkit().images;
    if (images != nullptr && m_thumbKey != 0) {
        // Thumb images are 0 at rest, 1 under the pointer, 2 while dragged and 3 when the slider
        // is not shown.
        images->Draw(painter, m_thumbKey, m_shown ? m_thumbState : 3, m_thumb.x, m_thumb.y);
    }
}

bool SkinSlider::TrackThumb(std::int32_t x, std::int32_t y) {
    const bool vertical = m_range.GetDirection() == 1;
    std::int32_t wantedX, wantedY;
    // A drag moves the thumb by the pointer's distance from the anchor: thumb 60, anchor 65 and
    // pointer 72 want 67. Without a drag the thumb is centred on the pointer, so a width of 20 and
    // a pointer at 100 want 90.
    if (m_dragging) {
        wantedX = m_thumb.x + (x - m_anchorX);
        wantedY = m_thumb.y + (y - m_anchorY);
    } else {
        wantedX = x - m_thumb.width / 2;
        wantedY = y - m_thumb.height / 2;
    }
    const std::int32_t low = m_range.GetTrackStart();
    const std::int32_t high = m_range.GetTrackEnd();
    // The anchor follows the pointer but stops at the track ends: on a track from 50 to 230, a
    // pointer at 300 leaves it at 230, so the overshoot is not carried into the next move. The min
    // and max are needed because a thumb longer than the slider puts the end before the start, and
    // std::clamp requires ordered bounds.
    if (vertical) {
        m_anchorY = std::clamp(y, std::min(low, high), std::max(low, high));
    } else {
        m_anchorX = std::clamp(x, std::min(low, high), std::max(low, high));
    }
    return m_range.Track(wantedX, wantedY);
}

// Here the pixel position leads: the thumb takes it first, then the value is worked out from it,
// and the report comes after that so it carries the new value. SetValue goes the other way.
void SkinSlider::SyncThumb() {
    Repaint();
    if (m_range.GetDirection() == 1) {
        m_thumb.y = m_range.GetPixelPos();
    } else {
        m_thumb.x = m_range.GetPixelPos();
    }
    m_range.ValueFromPixel();
    ReportChange();
    Repaint();
}

void SkinSlider::ReportChange() {
    if (!m_range.TakeChange()) return;
    if (m_ownerTag != 0) {
        // Sent directly because RaiseEvent passes nothing but clicks to an owner and would lose
        // the value.
        SendToObject(m_parentId, kPartChanged, m_ownerTag, m_range.GetValue());
    } else {
        RaiseEvent(kEventValueChanged, m_range.GetValue());
    }
}

// Moves the thumb to match a value and raises no event, so a kSetValue message is silent; Step
// adds the report itself.
void SkinSlider::SetValue(std::int32_t v) {
    m_range.SetValue(v);
    Repaint();
    if (m_range.GetDirection() == 1) {
        m_thumb.y = m_range.GetPixelPos();
    } else {
        m_thumb.x = m_range.GetPixelPos();
    }
    Repaint();
}

// The direction is the tag of a scroll bar's part button: 1 turns a value of 5 into 6, 2 turns it
// into 4, and others are ignored.
void SkinSlider::Step(std::int32_t direction) {
    if (direction == 1) {
        SetValue(m_range.GetValue() + 1);
    } else if (direction == 2) {
        SetValue(m_range.GetValue() - 1);
    } else {
        return;
    }
    ReportChange();
}

void SkinSlider::Drag(std::int32_t x, std::int32_t y) {
    const std::int32_t before = m_thumbState;
    const bool moved = TrackThumb(x, y);
    if (moved) SyncThumb();
    m_thumbState = 2;
    // SyncThumb has asked for a repaint before the state became 2; this covers a drag step that
    // changes the look without moving the thumb.
    if (moved || before != m_thumbState) Repaint();
}

void SkinSlider::MouseMoveInside(std::int32_t x, std::int32_t y) {
    if (m_dragging) {
        Drag(x, y);
        return;
    }
    const std::int32_t state = IsOnThumb(x, y) ? 1 : 0;
    if (state != m_thumbState) {
        m_thumbState = state;
        Repaint();
    }
}

void SkinSlider::LButtonDownInside(std::int32_t x, std::int32_t y) {
    // A press beside the thumb starts no drag and moves nothing yet, but it still raises the
    // track-begin event.
    if (IsOnThumb(x, y)) {
        m_anchorX = x;
        m_anchorY = y;
        m_dragging = true;
        m_thumbState = 2;
        Repaint();
    }
    RaiseEvent(kEventTrackBegin, m_range.GetValue());
}

void SkinSlider::LButtonUpInside(std::int32_t x, std::int32_t y) {
    // TrackThumb must run while m_dragging still has its old value. After a drag it adds the last
    // bit of movement; after a press beside the thumb it brings the thumb's centre to the pointer.
    if (TrackThumb(x, y)) SyncThumb();
    m_thumbState = IsOnThumb(x, y) ? 1 : 0;
    Repaint();
    m_dragging = false;
    RaiseEvent(kEventTrackEnd, m_range.GetValue());
}

void SkinSlider::MouseMoveOutside(std::int32_t x, std::int32_t y) {
    // A drag goes on when the pointer leaves the rectangle, so the user need not stay exactly on
    // the slider.
    if (m_dragging) {
        Drag(x, y);
        return;
    }
    if (m_thumbState != 0) {
        m_thumbState = 0;
        Repaint();
    }
}

void SkinSlider::LButtonUpOutside(std::int32_t, std::int32_t) {
    m_thumbState = 0;
    Repaint();
    // A release that belongs to a press elsewhere must not report a track end. The thumb stays
    // where the last move put it.
    if (m_dragging) {
        m_dragging = false;
        RaiseEvent(kEventTrackEnd, m_range.GetValue());
    }
}

MsgArg SkinSlider::OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    switch (code) {
        case kSetValue:
            SetValue(static_cast<std::int32_t>(p1));
            return 0;
        case kPartChanged:
            // Comes from a part button; p1 is its owner tag, which Step reads as the direction.
            Step(static_cast<std::int32_t>(p1));
            return 0;
        case kSetRange:
            m_range.SetRange(static_cast<std::int32_t>(p1), static_cast<std::int32_t>(p2));
            return 0;
        case kGetThumbPos:
            // Copied into a member so the returned address outlives this call. The point is
            // refreshed on each request and does not follow the thumb in between.
            m_thumbPoint = SkinPoint{m_thumb.x, m_thumb.y};
            return reinterpret_cast<MsgArg>(&m_thumbPoint);
        default:
            return SkinControl::OnMessage(code, p1, p2);
    }
}

// ---- scroll bars ----

std::int32_t MakePartButton(const ControlRecord& owner, const std::string& skinFolder,
                            QWidget* window, const SkinRect& rect,
                            const std::vector<SrcPoint>& corners, std::int32_t ownerTag,
                            std::int32_t parentId) {
    // Builds a button that belongs to another control and returns its id, or 0 when a service is
    // absent or no id could be generated.
    Toolkit& toolkit = CurrentToolkit();
    if (toolkit.images == nullptr || toolkit.windows == nullptr) return 0;
    const std::int32_t id = toolkit.images->GenerateId();
    if (id == 0) return 0;
    auto button = std::make_unique<SkinButton>();
    button->Create(id, std::string(), 2);
    button->SetParentWindow(window);
    button->SetParentId(parentId);
    button->SetOwnerTag(ownerTag);
    // Must come before ApplyDescription, which would otherwise register a tool tip for the part.
    button->SetToolTipsEnabled(false);
    ControlRecord record;
    record.x = rect.x;
    record.y = rect.y;
    record.w = rect.width;
    record.h = rect.height;
    record.status = static_cast<std::int32_t>(corners.size());
    record.src = corners;
    record.fileName = owner.fileName;
    button->ApplyDescription(record, skinFolder);
    // ApplyDescription has just overwritten the style with that of the fresh record, so it is set
    // again.
    button->SetStyle(2);
    // Ownership moves to the window manager here; afterwards the part is reached by its id.
    toolkit.windows->AddPart(Kind::Button, std::move(button));
    return id;
}

void SkinScrollbar::ApplyDescription(const ControlRecord& record, const std::string& skinFolder) {
    SkinSlider::ApplyDescription(record, skinFolder);
    for (int i = 0; i < 2; ++i) {
        const SpinRecord& spin = record.spin[i];
        std::vector<SrcPoint> corners = spin.src;
        // Status limits how many corners are used: four corners with a status of 3 leave three
        // images, and a negative status leaves none.
        if (static_cast<std::int32_t>(corners.size()) > spin.status)
            corners.resize(static_cast<std::size_t>(std::max(spin.status, 0)));
        // The first button gets tag 2 and the second tag 1. With a value of 10, a click on the
        // second sends kPartChanged with 1 to m_id, and Step makes it 11.
        m_spinIds[i] = MakePartButton(record, skinFolder, m_parentWindow,
                                      SkinRect{spin.x, spin.y, spin.width, spin.high}, corners,
                                      i == 0 ? 2 : 1, m_id);
    }
}

MsgArg SkinScrollbar::OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    switch (code) {
        case kStopDrag:
            StopDrag();
            return 0;
        case kGetThumbPos:
            // A scroll bar gives out no thumb point; callers get 0 instead of an address.
            return 0;
        default:
            return SkinSlider::OnMessage(code, p1, p2);
    }
}

// ---- progress bars ----

void SkinProgress::ApplyDescription(const ControlRecord& record, const std::string& skinFolder) {
    m_range.SetRange(record.min, record.max);
    // The track covers the full width, as there is no thumb to subtract: x = 10 and w = 100 give
    // 10 to 110.
    m_range.SetTrack(record.x, record.x + record.w);
    m_range.SetValue(record.min);
    AddRecordImages(record, skinFolder, false);
    SkinImageService* images = CurrentToolkit().images;
    // The border is a second picture of the same size, under its own key because the fill already
    // holds index 0 of m_id.
    m_borderKey = images != nullptr ? images->GenerateId() : 0;
    if (m_borderKey != 0) {
        ImageRecord border;
        border.path = SkinFilePath(skinFolder, record.fileName);
        border.drawX = record.x;
        border.drawY = record.y;
        border.srcX = record.borderSrcX;
        border.srcY = record.borderSrcY;
        border.width = record.w;
        border.height = record.h;
        border.controlId = m_id;
        AddImage(0, border, m_borderKey);
    }
    ApplyRecord(record);
    RegisterToolTip();
}

void SkinProgress::Report() {
    if (m_range.TakeChange()) RaiseEvent(kEventValueChanged, m_range.GetValue());
}

void SkinProgress::Track(std::int32_t x, std::int32_t y) {
    // Nothing is reported or repainted unless the pixel position moved. The value must be taken
    // from the pixel before Report reads it.
    if (!m_range.Track(x, y)) return;
    m_range.ValueFromPixel();
    Report();
    Repaint();
}

void SkinProgress::LButtonDownInside(std::int32_t, std::int32_t) {
    // The press alone does not change the value; the next move or the release does.
    if (TakesMouse()) m_dragging = true;
}

void SkinProgress::MouseMoveInside(std::int32_t x, std::int32_t y) {
    if (m_dragging) Track(x, y);
}

void SkinProgress::MouseMoveOutside(std::int32_t x, std::int32_t y) {
    if (m_dragging) Track(x, y);
}

void SkinProgress::LButtonUpInside(std::int32_t x, std::int32_t y) {
    if (!m_dragging) return;
    // Takes the release point as the final position, so a press and release without a move in
    // between also sets the value.
    Track(x, y);
    m_dragging = false;
}

// Keeps the value from the last move.
void SkinProgress::LButtonUpOutside(std::int32_t, std::int32_t) {
    m_dragging = false;
}

bool SkinProgress::Key(QWidget* window, std::int32_t virtualKey) {
    if (window != m_parentWindow || !m_focus) return false;
    std::int32_t value = m_range.GetValue();
    if (virtualKey == kKeyLeft) {
        // At a limit the key still counts as taken, though nothing changes: with a range of 0 to
        // 10, Right at 10 returns true without an event.
        if (value <= m_range.GetMin()) return true;
        --value;
    } else if (virtualKey == kKeyRight) {
        if (value >= m_range.GetMax()) return true;
        ++value;
    } else {
        return false;
    }
    // The fill follows the value; taking the value back from the pixel would
    // undo a step smaller than one pixel.
    m_range.SetValue(value);
    Report();
    Repaint();
    return true;
}

void SkinProgress::Paint(QPainter& painter) {
    SkinImageService* images = CurrentToolkit().images;
    if (images == nullptr) return;
    if (m_borderKey != 0) images->Draw(painter, m_borderKey, 0);
    // The fill is the left part of the image: a track start of 10 and a pixel position of 35 draw
    // a strip 25 wide. The border goes first, so the strip lies on top of it.
    const std::int32_t fill = m_range.GetPixelPos() - m_range.GetTrackStart();
    if (fill > 0) images->Draw(painter, m_id, 0, m_rect.x, m_rect.y, fill, m_rect.height);
    if (m_focus) {
        painter.save();
        painter.setPen(QColor(255, 0, 0));
        // Qt draws a one-pixel outline one pixel wider and higher than the size given, so 1 is
        // taken off to stay inside the control.
        painter.drawRect(m_rect.x, m_rect.y, m_rect.width - 1, m_rect.height - 1);
        painter.restore();
    }
}

MsgArg SkinProgress::OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    switch (code) {
        case kSetValue:
            // Sets the value without reporting it, so the sender gets no change event from this
            // call.
            m_range.SetValue(static_cast<std::int32_t>(p1));
            Repaint();
            return 0;
        case kFocus:
            m_focus = p1 != 0;
            Repaint();
            return 0;
        case kKey:
            // p1 carries the window and p2 the virtual key; the answer is 1 when the key was
            // taken.
            return Key(reinterpret_cast<QWidget*>(p1), static_cast<std::int32_t>(p2)) ? 1 : 0;
        case kRepaint:
        case kShow:
        case kGetRect:
            return SkinControl::OnMessage(code, p1, p2);
        default:
            return 0;  // a progress bar keeps no caption
    }
}

}  // namespace skin
