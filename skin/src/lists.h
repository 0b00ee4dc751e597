#pragma once
// Lists the toolkit draws itself: the drop-down list (a small window of its
// own), the combo box (a text field, a drop button and a list that pops up
// below or above it, with an optional scroll bar) and the list box (a list
// kept embedded in the list box's window).

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "control.h"
#include "description.h"
#include "foundation/registry.h"

namespace skin {

class SkinWindowManager;
class SkinDropList;

constexpr int kItemMaxChars = 79;

struct DropListItem {
    std::int32_t index = 0;
    std::string text;  // at most kItemMaxChars characters
    std::int32_t pictureId = 0;
};

// Style bits of a drop-down list.
constexpr std::int32_t kListFixedWidth = 1;
constexpr std::int32_t kListScrolling = 2;
constexpr std::int32_t kListPictureIndent = 4;

// The list's window: turns Qt's input into the window manager's codes; the
// list and the controls inside it are painted by the manager.
class DropListWidget : public QWidget {
public:
    DropListWidget(SkinWindowManager* manager, QWidget* embeddedIn);
    void Detach() { m_manager = nullptr; }
    bool InEvent() const { return m_eventDepth > 0; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool) override { return false; }

private:
    void Route(std::int32_t code, const QPoint& p);
    SkinWindowManager* m_manager;
    int m_eventDepth = 0;
};

class SkinDropList : public RegisteredObject {
public:
    // Registers under a dynamic id of the control-id table.
    SkinDropList(std::int32_t ownerId, const std::vector<std::string>& items);
    ~SkinDropList() override;

    // Makes the window (hidden; a child of embeddedIn when given). Code 139.
    void CreateWindow(SkinWindowManager* manager, const MenuStyle& style, QWidget* embeddedIn);
    QWidget* Widget() const { return m_widget; }
    bool IsEmbedded() const { return m_embedded; }
    bool IsVisible() const;
    std::int32_t OwnerId() const { return m_ownerId; }

    void SetStyleBits(std::int32_t bits) { m_styleBits = bits; }
    void SetPosition(std::int32_t x, std::int32_t y);
    void SetSize(std::int32_t width, std::int32_t height);
    void SetScrollbar(std::int32_t id, std::int32_t width) {
        m_scrollbarId = id;
        m_scrollbarWidth = width;
    }

    void Show(bool show);
    void Draw(QPainter& painter);
    // Mouse codes of its own window; true when the point lies on the list.
    bool Mouse(QWidget* window, std::int32_t code, std::int32_t x, std::int32_t y);
    bool Key(QWidget* window, std::int32_t virtualKey);
    // The item under a point of the list's window, -1 for none.
    std::int32_t ItemAt(std::int32_t x, std::int32_t y) const;
    void SetCurrent(std::int32_t index);
    std::int32_t Current() const { return m_current; }
    const std::vector<DropListItem>& Items() const { return m_items; }
    // Items that do not fit the list's height.
    std::int32_t HiddenCount() const;
    std::int32_t RowHeight() const;

    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

private:
    void Insert(std::int32_t index, const std::string& text);
    void Renumber();
    void Layout();
    void Redraw();

    std::vector<DropListItem> m_items;
    QPointer<DropListWidget> m_widget;
    MenuStyle m_style;
    std::int32_t m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    std::int32_t m_current = 0;
    std::int32_t m_firstVisible = 0;
    std::int32_t m_visibleCount = -1;
    std::int32_t m_ownerId = 0;
    std::int32_t m_scrollbarId = 0;
    std::int32_t m_scrollbarWidth = 0;
    std::int32_t m_styleBits = 0;
    bool m_highlight = false;
    bool m_embedded = false;
};

class SkinComboBox : public SkinControl {
public:
    SkinComboBox() : SkinControl(Kind::ComboBox) {}
    void ApplyDescription(const ControlRecord& record, const std::string& skinFolder) override;
    void Paint(QPainter& painter) override;
    void MouseMoveInside(std::int32_t x, std::int32_t y) override;
    void LButtonDownInside(std::int32_t x, std::int32_t y) override;
    void LButtonUpInside(std::int32_t x, std::int32_t y) override;
    void LButtonUpOutside(std::int32_t x, std::int32_t y) override;
    void LButtonDownOutside(std::int32_t x, std::int32_t y) override;
    bool Key(QWidget* window, std::int32_t virtualKey) override;
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

    std::int32_t ListId() const { return m_listId; }

private:
    void Select(std::int32_t index, bool notify);
    void Open();
    void Close();

    std::int32_t m_editId = 0;
    std::int32_t m_buttonId = 0;
    std::int32_t m_listId = 0;
    std::int32_t m_scrollId = 0;
    std::int32_t m_selected = 0;
    bool m_dropped = false;
    std::int32_t m_listHeight = 0;
};

class SkinListBox : public SkinControl {
public:
    SkinListBox() : SkinControl(Kind::ListBox) {}
    void ApplyDescription(const ControlRecord& record, const std::string& skinFolder) override;
    void Paint(QPainter& painter) override;
    bool Key(QWidget* window, std::int32_t virtualKey) override;
    // A double click in a list window: reports the row under the pointer
    // when the window is this list box's list.
    bool ListDoubleClick(QWidget* window, std::int32_t x, std::int32_t y);
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;
    std::int32_t ListId() const { return m_listId; }

private:
    void Report();
    void ResetScrollRange();

    std::int32_t m_listId = 0;
    std::int32_t m_scrollId = 0;
    std::int32_t m_selected = 0;
    std::string m_selectedText;
};

// The scroll bar of a list: made from [VScrollbar], placed at the list's
// right edge inside the list's window. Its id, 0 when none was made.
std::int32_t MakeListScrollbar(const ControlRecord& vScrollbar, const std::string& skinFolder,
                               SkinDropList& list, std::int32_t listWidth, std::int32_t listHeight);

}  // namespace skin
