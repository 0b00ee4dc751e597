/*
 * Declares the controls as subclasses of SkinControl that take their settings from a ControlRecord
 * in ApplyDescription, draw themselves through a Paint override and answer messages in OnMessage.
 * Check boxes extend buttons and scroll bars extend sliders, so those pairs share the state fields
 * and helpers kept protected in the parent. Sliders, scroll bars and progress bars keep their
 * value in a RangeModel and read it back from there. Small buttons that belong to a larger control
 * are separate controls made by MakePartButton, and the owner refers to them by id.
 */
#pragma once
// The control kinds built on SkinControl: buttons and check boxes, pictures,
// texts, animations, sliders, scroll bars and progress bars. Edit boxes are
// in edit_box.h, lists and combo boxes in lists.h.

#include "control.h"
#include "range_model.h"

namespace skin {

// Keeps a number for the state and two separate flags, pressed and latched, so a button can be
// latched without being held down.
class SkinButton : public SkinControl {
public:
    // The kind is a parameter so that a derived control can register under its own kind, as
    // SkinCheckBox does.
    explicit SkinButton(Kind kind = Kind::Button) : SkinControl(kind) {}
    void ApplyDescription(const ControlRecord& record, const std::string& skinFolder) override;
    void Paint(QPainter& painter) override;
    void MouseMoveInside(std::int32_t x, std::int32_t y) override;
    void LButtonDownInside(std::int32_t x, std::int32_t y) override;
    void LButtonUpInside(std::int32_t x, std::int32_t y) override;
    void MouseMoveOutside(std::int32_t x, std::int32_t y) override;
    void LButtonUpOutside(std::int32_t x, std::int32_t y) override;
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

    std::int32_t GetState() const { return m_state; }
    bool IsPressed() const { return m_pressed; }
    // Virtual because a check box overrides it; a call through a SkinButton pointer reaches the
    // check box version.
    virtual void SetLatched(bool latched);
    bool IsLatched() const { return m_latched; }
    // True in states 1 and 4, and in any state while m_focus is set, so losing the pointer does
    // not end the highlight of a focused button.
    bool IsHighlighted() const { return m_state == 1 || m_state == 4 || m_focus; }

protected:
    void SetState(std::int32_t state);
    void DrawCaption(QPainter& painter, std::int32_t image);
    std::int32_t m_state = 0;
    bool m_pressed = false;
    bool m_latched = false;
};

// Replaces the painting, mouse handling and latching of a button but keeps its fields.
// IsHighlighted is not virtual, so states 1 and 4 must keep their meaning here too.
class SkinCheckBox : public SkinButton {
public:
    SkinCheckBox() : SkinButton(Kind::CheckBox) {}
    void ApplyDescription(const ControlRecord& record, const std::string& skinFolder) override;
    void Paint(QPainter& painter) override;
    void MouseMoveInside(std::int32_t x, std::int32_t y) override;
    void LButtonDownInside(std::int32_t x, std::int32_t y) override;
    void LButtonUpInside(std::int32_t x, std::int32_t y) override;
    void MouseMoveOutside(std::int32_t x, std::int32_t y) override;
    void LButtonUpOutside(std::int32_t x, std::int32_t y) override;
    void SetLatched(bool checked) override;
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;
};

class SkinPicture : public SkinControl {
public:
    SkinPicture() : SkinControl(Kind::Picture) {}
    void ApplyDescription(const ControlRecord& record, const std::string& skinFolder) override;
    void Paint(QPainter& painter) override;
    void MoveTo(std::int32_t x, std::int32_t y);
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;
};

class SkinText : public SkinControl {
public:
    SkinText() : SkinControl(Kind::Text) {}
    void ApplyDescription(const ControlRecord& record, const std::string& skinFolder) override;
    void Paint(QPainter& painter) override;
    void SetText(const std::string& text) override;
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

private:
    FontStyle m_font;
    // A grey that holds until another colour is assigned.
    Rgb m_colour{100, 100, 100};
};

class SkinAnimation : public SkinControl {
public:
    SkinAnimation() : SkinControl(Kind::Animation) {}
    void ApplyDescription(const ControlRecord& record, const std::string& skinFolder) override;
    void Paint(QPainter& painter) override;
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

private:
    std::int32_t m_frame = 0;
    // Starts at 0, so code that wraps m_frame by this count has to rule out 0 first.
    std::int32_t m_frameCount = 0;
};

// The value lives in m_range and the place of the thumb in m_thumb. A change to one has to be
// carried to the other, or the picture and GetValue disagree.
class SkinSlider : public SkinControl {
public:
    explicit SkinSlider(Kind kind = Kind::Slider) : SkinControl(kind) {}
    void ApplyDescription(const ControlRecord& record, const std::string& skinFolder) override;
    void Paint(QPainter& painter) override;
    void MouseMoveInside(std::int32_t x, std::int32_t y) override;
    void LButtonDownInside(std::int32_t x, std::int32_t y) override;
    void LButtonUpInside(std::int32_t x, std::int32_t y) override;
    void MouseMoveOutside(std::int32_t x, std::int32_t y) override;
    void LButtonUpOutside(std::int32_t x, std::int32_t y) override;
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

    void SetValue(std::int32_t v);
    std::int32_t GetValue() const { return m_range.GetValue(); }
    void StopDrag();

protected:
    // Tests against the thumb rectangle and not the whole control, so m_thumb must be up to date
    // before a press is judged.
    bool IsOnThumb(std::int32_t x, std::int32_t y) const { return HitTest(x, y, &m_thumb); }
    bool TrackThumb(std::int32_t x, std::int32_t y);
    void SyncThumb();
    void ReportChange();
    void Step(std::int32_t direction);
    void Drag(std::int32_t x, std::int32_t y);

    RangeModel m_range;
    std::int32_t m_thumbState = 0;
    bool m_dragging = false;
    std::int32_t m_thumbKey = 0;
    // Empty at first; IsOnThumb has no real area to test until a rectangle is stored here.
    SkinRect m_thumb{0, 0, 0, 0};
    std::int32_t m_anchorX = 0;
    std::int32_t m_anchorY = 0;
    SkinPoint m_thumbPoint{0, 0};
};

// A slider with two spin buttons; a click on spin 0 steps down, on spin 1 up.
class SkinScrollbar : public SkinSlider {
public:
    SkinScrollbar() : SkinSlider(Kind::Scrollbar) {}
    void ApplyDescription(const ControlRecord& record, const std::string& skinFolder) override;
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

private:
    // Index 0 is the spin that steps down, index 1 the one that steps up. 0 is also what
    // MakePartButton returns when it made no button.
    std::int32_t m_spinIds[2] = {0, 0};
};

// Has its own RangeModel and drag flag instead of deriving from SkinSlider, so changes to slider
// dragging do not reach it. It also overrides Key.
class SkinProgress : public SkinControl {
public:
    SkinProgress() : SkinControl(Kind::Progress) {}
    void ApplyDescription(const ControlRecord& record, const std::string& skinFolder) override;
    void Paint(QPainter& painter) override;
    void LButtonDownInside(std::int32_t x, std::int32_t y) override;
    void MouseMoveInside(std::int32_t x, std::int32_t y) override;
    void MouseMoveOutside(std::int32_t x, std::int32_t y) override;
    void LButtonUpInside(std::int32_t x, std::int32_t y) override;
    void LButtonUpOutside(std::int32_t x, std::int32_t y) override;
    bool Key(QWidget* window, std::int32_t virtualKey) override;
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;
    std::int32_t GetValue() const { return m_range.GetValue(); }

private:
    // Tests bit 0 of the style alone: styles 1 and 3 take the mouse, styles 0 and 2 do not.
    bool TakesMouse() const { return (m_style & 1) != 0; }
    void Track(std::int32_t x, std::int32_t y);
    // Event type 2 when the value differs from the one last reported.
    void Report();

    RangeModel m_range;
    std::int32_t m_borderKey = 0;
    bool m_dragging = false;
};

// Builds a button that belongs to another control (spin and drop buttons):
// a generated id, style 2, the images from the given corners of the owner's
// bitmap without mask, owner tag and parent id; handed to the window manager,
// which keeps it with the other buttons. Its id, 0 when none could be made.
std::int32_t MakePartButton(const ControlRecord& owner, const std::string& skinFolder,
                            QWidget* window, const SkinRect& rect,
                            const std::vector<SrcPoint>& corners, std::int32_t ownerTag,
                            std::int32_t parentId);

}  // namespace skin
