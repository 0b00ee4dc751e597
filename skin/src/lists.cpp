/*
 * Turns Qt window events into window manager calls, keeps lists of text rows with a current row
 * and a scroll position, and builds combo boxes and list boxes on top of them. The parts know each
 * other by id: a list reports a chosen row to its owner with kItemChosen, and the owner steers the
 * list by sending it kList codes. ApplyDescription has to run first, because it makes the parts
 * and stores the ids that the other methods send to. Show computes the layout, and Draw, ItemAt
 * and Key then rely on the visible row count it left behind.
 */
#include "lists.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "codes.h"
#include "controls.h"
#include "edit_box.h"
#include "event_router.h"
#include "skin/control_ids.h"
#include "tab_order.h"
#include "tool_tip.h"
#include "toolkit.h"
#include "window.h"
#include "window_manager.h"

namespace skin {

namespace {
// Owners keep a list's id and look the list up afresh for each use, so callers must handle null,
// which also covers a toolkit without a window manager.
SkinDropList* FindList(std::int32_t id) {
    SkinWindowManager* windows = CurrentToolkit().windows;
    return windows != nullptr ? windows->FindDropList(id) : nullptr;
}
}  // namespace

// ---- the list's window ----

DropListWidget::DropListWidget(SkinWindowManager* manager, QWidget* embeddedIn)
    : QWidget(embeddedIn, embeddedIn != nullptr
                              ? Qt::Widget
                              : Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_manager(manager) {
    // Without tracking, Qt reports moves only while a button is held, and a popup list could not
    // let its current row follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background before a paint, so paintEvent has to cover the whole
    // window. That is why it fills with black once the manager has been detached.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void DropListWidget::paintEvent(QPaintEvent*) {
    // Counts the handlers of this widget now on the stack; a counter rather than a flag, because
    // handlers can nest. InEvent() reads it when the list is destroyed.
    ++m_eventDepth;
    {
        DispatchGuard guard;
        QPainter painter(this);
        if (m_manager != nullptr) {
            m_manager->PaintWindow(this, painter);
        } else {
            painter.fillRect(rect(), Qt::black);
        }
    }
    --m_eventDepth;
}

// Shared path of the mouse handlers. The point is relative to this widget, and after Detach() the
// event is dropped. Double clicks use a manager call of their own, which takes no code.
void DropListWidget::Route(std::int32_t code, const QPoint& p) {
    if (m_manager == nullptr) return;
    ++m_eventDepth;
    {
        DispatchGuard guard;
        if (code == kMouseDoubleClick) {
            m_manager->RouteDoubleClick(this, p.x(), p.y());
        } else {
            m_manager->RouteMouse(this, code, p.x(), p.y());
        }
    }
    // This touches the widget after the routed call has returned, so the widget must still exist
    // even if that call destroyed the list. ~SkinDropList passes InEvent() to DeleteWidget for
    // this case.
    --m_eventDepth;
}

void DropListWidget::mouseMoveEvent(QMouseEvent* event) {
    Route(kMouseMove, event->position().toPoint());
}
void DropListWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) Route(kMousePress, event->position().toPoint());
}
void DropListWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) Route(kMouseRelease, event->position().toPoint());
}
// Qt delivers the second press of a double click here instead of to mousePressEvent, so the
// manager sees press, release, double click, release.
void DropListWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) Route(kMouseDoubleClick, event->position().toPoint());
}

void DropListWidget::keyPressEvent(QKeyEvent* event) {
    if (m_manager == nullptr) return;
    ++m_eventDepth;
    {
        DispatchGuard guard;
        m_manager->RouteKeyEvent(this, event->key(), TypedText(event));
    }
    --m_eventDepth;
}

// ---- the drop-down list ----

SkinDropList::SkinDropList(std::int32_t ownerId, const std::vector<std::string>& items)
    : m_ownerId(ownerId) {
    // An id of 0 means that none could be had. The list then stays unregistered, and the
    // destructor has no id to give back.
    ControlIdTable* ids = CurrentToolkit().idTable;
    const std::int32_t id = ids != nullptr ? ids->AllocateDynamicId() : 0;
    if (id != 0) RegisterAs(id);
    // Inserting at the current size keeps the given order. Insert also shortens the text and
    // numbers the rows.
    for (const std::string& text : items) Insert(static_cast<std::int32_t>(m_items.size()), text);
    m_style.background = Rgb{0, 0, 0};
    m_style.text = Rgb{198, 255, 198};
    m_style.highlightText = Rgb{0, 0, 0};
    m_style.highlightBar = Rgb{198, 255, 198};
    m_style.font = FontStyle{"Microsoft Sans Serif", 14};
}

// The id is read first and given back only after Unregister, so it cannot be handed out again
// while this list is still registered under it.
SkinDropList::~SkinDropList() {
    const std::int32_t id = GetId();
    Unregister();
    ControlIdTable* ids = CurrentToolkit().idTable;
    if (ids != nullptr && id != 0) ids->FreeDynamicId(id);
    // The QPointer is null if Qt has already deleted the window, as happens to an embedded one
    // when its parent goes. Detach comes before deletion so that an event still arriving does not
    // reach the manager.
    if (DropListWidget* widget = m_widget.data()) {
        widget->Detach();
        DeleteWidget(widget, widget->InEvent());
    }
}

// The window stays hidden until Show, which gives it its geometry. A popup has no Qt parent, so
// its deletion rests with the destructor; an embedded window also goes with its parent.
void SkinDropList::CreateWindow(SkinWindowManager* manager, const MenuStyle& style,
                                QWidget* embeddedIn) {
    m_style = style;
    m_embedded = embeddedIn != nullptr;
    m_widget = new DropListWidget(manager, embeddedIn);
    m_widget->setObjectName(QStringLiteral("_SorbaneMenu%1").arg(GetId()));
    m_widget->hide();
}

bool SkinDropList::IsVisible() const {
    return m_widget && m_widget->isVisible();
}

// Coordinates are relative to the parent window for an embedded list and to the screen for a
// popup. They are stored as well, since Show applies them again and the window may not exist yet.
void SkinDropList::SetPosition(std::int32_t x, std::int32_t y) {
    m_x = x;
    m_y = y;
    if (m_widget) m_widget->move(x, y);
}

// Only stores the size; the window takes it at the next Show. Layout then replaces the width
// unless kListFixedWidth is set, and the height unless kListScrolling is set.
void SkinDropList::SetSize(std::int32_t width, std::int32_t height) {
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
}

// The 4 extra pixels leave 2 above the text, which Draw adds to the baseline. Drawing, hit testing
// and picture placement all use this value and must agree on it.
std::int32_t SkinDropList::RowHeight() const {
    return QFontMetrics(SkinQFont(m_style.font)).height() + 4;
}

// Only whole rows count as fitting. With a height of 110, rows of 20 and 8 items, 110 / 20 = 5 fit
// and 3 are hidden. With no more items than fit, the result is 0.
std::int32_t SkinDropList::HiddenCount() const {
    const std::int32_t fit = m_height / std::max(RowHeight(), 1);
    return std::max(static_cast<std::int32_t>(m_items.size()) - fit, 0);
}

// Settles width, height and visible row count from the style bits. Show calls it before it sets
// the window's geometry.
void SkinDropList::Layout() {
    const QFontMetrics metrics(SkinQFont(m_style.font));
    if ((m_styleBits & kListFixedWidth) == 0) {
        std::int32_t widest = 0;
        for (const DropListItem& item : m_items)
            widest = std::max<std::int32_t>(
                widest, metrics.horizontalAdvance(QString::fromUtf8(item.text.c_str())));
        // The 40 covers the 20-pixel text indent that Draw uses for this style and the same space
        // on the right.
        m_width = widest + 40;
    }
    const std::int32_t row = RowHeight();
    if (m_styleBits & kListScrolling) {
        // A scrolling list keeps its height and shows whole rows only: height 110 with rows of 20
        // gives 5. Otherwise the height grows to hold all rows, 10 rows giving 200, and -1 stands
        // for no limit on visible rows.
        m_visibleCount = m_height / std::max(row, 1);
    } else {
        m_height = row * static_cast<std::int32_t>(m_items.size());
        m_visibleCount = -1;
    }
}

// Layout must come first, as it may change the size passed to setGeometry. Before CreateWindow has
// run there is nothing to show and the call does nothing.
void SkinDropList::Show(bool show) {
    if (!m_widget) return;
    if (!show) {
        m_widget->hide();
        return;
    }
    Layout();
    // An empty list without scrolling has a height of 0, so the window is kept at least one pixel
    // in each direction.
    m_widget->setGeometry(m_x, m_y, std::max(m_width, 1), std::max(m_height, 1));
    m_widget->show();
    // Only a popup comes to the front and takes activation. An embedded list leaves both to the
    // window it sits in.
    if (!m_embedded) {
        m_widget->raise();
        m_widget->activateWindow();
        if (CurrentToolkit().windows != nullptr)
            CurrentToolkit().windows->SetForeground(m_widget.data());
    }
    Redraw();
}

// Moves the pictures of the visible rows into place, then asks Qt for a repaint. update() only
// schedules the paint, so several changes in one event need not cost a paint each.
void SkinDropList::Redraw() {
    if (!m_widget) return;
    // Item pictures sit at the left of their rows, inside the list's window.
    SkinWindowManager* windows = CurrentToolkit().windows;
    const std::int32_t row = RowHeight();
    const std::int32_t count = static_cast<std::int32_t>(m_items.size());
    // One past the last row to handle, cut to the item count so that a list scrolled near its end
    // does not read beyond m_items.
    const std::int32_t last =
        m_visibleCount < 0 ? count : std::min(count, m_firstVisible + m_visibleCount);
    for (std::int32_t i = m_firstVisible; i < last && windows != nullptr; ++i) {
        const std::int32_t pictureId = m_items[static_cast<std::size_t>(i)].pictureId;
        SkinControl* picture = pictureId != 0 ? windows->FindControl(pictureId) : nullptr;
        // A picture id may name no control or one of another kind; such a row keeps its text and
        // is passed over here.
        if (picture == nullptr || picture->GetKind() != Kind::Picture) continue;
        // The parent is set before the move because the position is meant inside the list's
        // window. With first visible row 3 and rows of 20, row 5 puts its picture at y = 40.
        picture->OnMessage(kSetParentWindow, reinterpret_cast<MsgArg>(m_widget.data()), 0);
        picture->OnMessage(kMoveTo, 0, (i - m_firstVisible) * row);
    }
    m_widget->update();
}

// Paints the background and the visible rows in the list window's coordinates. The pen and font
// changes are undone by restore, so the caller's painter keeps its state.
void SkinDropList::Draw(QPainter& painter) {
    const auto colour = [](Rgb c) { return QColor(c.r, c.g, c.b); };
    // The real window size is used when there is one, because Show may have made the window a
    // pixel larger than the stored size and Qt does not clear it.
    painter.fillRect(0, 0, m_widget ? m_widget->width() : m_width,
                     m_widget ? m_widget->height() : m_height, colour(m_style.background));
    const QFont font = SkinQFont(m_style.font);
    const QFontMetrics metrics(font);
    painter.save();
    painter.setFont(font);
    const std::int32_t row = RowHeight();
    // The highlight bar stops where the scroll bar begins: a list 200 wide with a 16-pixel bar has
    // rows 184 wide.
    const std::int32_t rowWidth =
        m_width - ((m_styleBits & kListScrolling) != 0 ? m_scrollbarWidth : 0);
    // The picture indent wins over the fixed-width margin, so a list box, which sets both bits,
    // starts its text at 32.
    const std::int32_t textX =
        (m_styleBits & kListPictureIndent) ? 32 : ((m_styleBits & kListFixedWidth) ? 1 : 20);
    const std::int32_t count = static_cast<std::int32_t>(m_items.size());
    const std::int32_t last =
        m_visibleCount < 0 ? count : std::min(count, m_firstVisible + m_visibleCount);
    for (std::int32_t i = m_firstVisible; i < last; ++i) {
        const std::int32_t top = (i - m_firstVisible) * row;
        const bool current = i == m_current;
        if (current) {
            painter.fillRect(0, top, rowWidth, row, colour(m_style.highlightBar));
            if (m_highlight) {
                painter.setPen(QColor(255, 0, 0));
                // QPainter draws an outline one pixel beyond the given width and height, hence the
                // -1 to stay inside the row.
                painter.drawRect(0, top, rowWidth - 1, row - 1);
            }
        }
        painter.setPen(colour(current ? m_style.highlightText : m_style.text));
        // drawText takes the baseline, not the top of the text, so the ascent is added below the
        // 2-pixel gap.
        painter.drawText(textX, top + 2 + metrics.ascent(),
                         QString::fromUtf8(m_items[static_cast<std::size_t>(i)].text.c_str()));
    }
    painter.restore();
}

std::int32_t SkinDropList::ItemAt(std::int32_t x, std::int32_t y) const {
    // Each row owns its first pixel line: rows are [top, top + height).
    if (x < 0 || x > m_width || y < 0) return -1;
    // With first visible row 2 and rows of 20, y = 39 gives r = 1 and item 3, while y = 40 gives r
    // = 2 and item 4. If only 2 rows are visible, the second point yields -1, even if a partial
    // row would have room there.
    const std::int32_t r = y / std::max(RowHeight(), 1);
    if (m_visibleCount >= 0 && r >= m_visibleCount) return -1;
    const std::int32_t item = m_firstVisible + r;
    return item < static_cast<std::int32_t>(m_items.size()) ? item : -1;
}

// An index outside the items is ignored and the old row stays current. The scroll position is left
// alone, so the new row need not be in view.
void SkinDropList::SetCurrent(std::int32_t index) {
    if (index < 0 || index >= static_cast<std::int32_t>(m_items.size())) return;
    m_current = index;
    Redraw();
}

// The two kinds of list differ in how a row becomes current: a popup follows the pointer, an
// embedded list waits for a press. The result tells only whether the point lies on the list, not
// whether a row was hit.
bool SkinDropList::Mouse(QWidget* window, std::int32_t code, std::int32_t x, std::int32_t y) {
    if (!m_widget || window != m_widget.data()) return false;
    const bool inside = x >= 0 && x <= m_width && y >= 0 && y <= m_height;
    const std::int32_t item = ItemAt(x, y);
    switch (code) {
        case kMouseMove:
            if (!m_embedded && item >= 0 && item != m_current) SetCurrent(item);
            break;
        case kMousePress:
            if (m_embedded && item >= 0) SetCurrent(item);
            break;
        case kMouseRelease:
            if (item >= 0) {
                if (!m_embedded) Show(false);
                // A popup hides before its owner hears of the choice. The second value, 1, is what
                // makes a combo box raise its select event in reply to kItemChosen.
                SendToObject(m_ownerId, kItemChosen, m_items[static_cast<std::size_t>(item)].index,
                             1);
            }
            break;
        default:
            break;
    }
    return inside;
}

// True means that the key was used, and this holds for an arrow key at either end of the list too,
// where the row does not change.
bool SkinDropList::Key(QWidget* window, std::int32_t virtualKey) {
    if (!m_widget || window != m_widget.data()) return false;
    const std::int32_t count = static_cast<std::int32_t>(m_items.size());
    switch (virtualKey) {
        case kKeyEnter:
            // Enter is left to the owner to interpret: an open combo box answers with kListChoose,
            // and a list box reports its current row.
            SendToObject(m_ownerId, kEnter, 0, 0);
            return true;
        case kKeyUp:
            if (m_current - 1 >= 0) {
                --m_current;
                // Only a scrolling list has a visible count of 0 or more. When the current row
                // leaves the top, the view follows by one row and the scroll bar is told, with 2
                // for up and 1 for down.
                if (m_visibleCount >= 0 && m_current < m_firstVisible) {
                    --m_firstVisible;
                    SendToObject(m_scrollbarId, kPartChanged, 2, 0);
                }
            }
            Redraw();
            return true;
        case kKeyDown:
            if (m_current + 1 < count) {
                ++m_current;
                // With 5 visible rows from row 0, moving from row 4 to row 5 meets 5 >= 0 + 5, so
                // the view starts at row 1 and row 5 becomes its last.
                if (m_visibleCount >= 0 && m_current >= m_firstVisible + m_visibleCount) {
                    ++m_firstVisible;
                    SendToObject(m_scrollbarId, kPartChanged, 1, 0);
                }
            }
            Redraw();
            return true;
        default:
            return false;
    }
}

// A negative index inserts at the front and one past the end appends. Redrawing and the current
// row are left to the caller.
void SkinDropList::Insert(std::int32_t index, const std::string& text) {
    const std::int32_t count = static_cast<std::int32_t>(m_items.size());
    index = std::clamp(index, 0, count);
    DropListItem item;
    item.text = CutCharacters(text, kItemMaxChars);
    m_items.insert(m_items.begin() + index, item);
    Renumber();
}

// Keeps each item's index equal to its position. kItemChosen sends that index, so this must follow
// an insertion or removal.
void SkinDropList::Renumber() {
    for (std::size_t i = 0; i < m_items.size(); ++i)
        m_items[i].index = static_cast<std::int32_t>(i);
}

MsgArg SkinDropList::OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    // Taken before the switch, so it is the old count once a case has changed the items; the
    // delete case therefore asks m_items again.
    const std::int32_t count = static_cast<std::int32_t>(m_items.size());
    switch (code) {
        case kListRedraw:
            Redraw();
            return 0;
        case kListPlace:
            SetPosition(static_cast<std::int32_t>(p1), static_cast<std::int32_t>(p2));
            return 0;
        case kListScrolled:
            // p2 is the new first row. It is held within the items, and an empty list gives 0.
            m_firstVisible = std::clamp(static_cast<std::int32_t>(p2), 0, std::max(count - 1, 0));
            Redraw();
            return 0;
        case kListShow:
            Show(p1 != 0);
            return 0;
        case kListActivate:
            if (m_widget) m_widget->activateWindow();
            return 0;
        // Keyboard counterpart of releasing the mouse on a row. The range check matters for an
        // empty list, where the current row is 0 and no item exists.
        case kListChoose:
            if (!m_embedded) Show(false);
            if (m_current >= 0 && m_current < count)
                SendToObject(m_ownerId, kItemChosen,
                             m_items[static_cast<std::size_t>(m_current)].index, 1);
            return 0;
        case kListHighlight:
            m_highlight = p1 != 0;
            Redraw();
            return 0;
        case kListInsert:
        case kListAppend: {
            if (p1 == 0) return 0;
            const auto* item = reinterpret_cast<const SkinListItem*>(p1);
            // The text field may be filled to its last byte without a terminator, so the length is
            // bounded by the field's size.
            const std::string text(item->text, strnlen(item->text, sizeof item->text));
            // Appending ignores the item's own index. After either code the current row goes back
            // to the first.
            Insert(code == kListInsert ? item->index : count, text);
            m_current = 0;
            Redraw();
            return 0;
        }
        case kListDelete:
            if (p1 >= 0 && p1 < count) {
                m_items.erase(m_items.begin() + p1);
                Renumber();
                // The current position is kept, so it now names the following item if the deleted
                // row was current or above it. Only when it falls off the end does it return to 0:
                // with 3 rows and row 2 current, a deletion leaves 2 rows and row 0 current.
                if (m_current >= static_cast<std::int32_t>(m_items.size())) m_current = 0;
                Redraw();
            }
            return 0;
        case kListClear:
            m_items.clear();
            m_current = 0;
            m_firstVisible = 0;
            Redraw();
            return 0;
        case kListSetPicture:
            if (p1 >= 0 && p1 < count) {
                m_items[static_cast<std::size_t>(p1)].pictureId = static_cast<std::int32_t>(p2);
                Redraw();
            }
            return 0;
        case kListIsForeground:
            return !m_embedded && IsVisible() && CurrentToolkit().windows != nullptr &&
                           CurrentToolkit().windows->Foreground() == m_widget.data()
                       ? 1
                       : 0;
        case kListKey:
            return Key(reinterpret_cast<QWidget*>(p1), static_cast<std::int32_t>(p2)) ? 1 : 0;
        case kListItemText:
            // The pointer refers to the list's own string and holds only until the items change,
            // so a caller that needs the text longer must copy it. 0 means no such item.
            return p1 >= 0 && p1 < count ? reinterpret_cast<MsgArg>(
                                               m_items[static_cast<std::size_t>(p1)].text.c_str())
                                         : 0;
        case kListSetCurrent:
            SetCurrent(static_cast<std::int32_t>(p1));
            return 0;
        case kListGetCurrent:
            return m_current;
        case kListIsVisible:
            return IsVisible() ? 1 : 0;
        case kListHiddenCount:
            return HiddenCount();
        default:
            return 0;
    }
}

// ---- the list scroll bar ----

std::int32_t MakeListScrollbar(const ControlRecord& vScrollbar, const std::string& skinFolder,
                               SkinDropList& list, std::int32_t listWidth,
                               std::int32_t listHeight) {
    // Call this after the list has its size and window: the range comes from HiddenCount and the
    // scroll bar is parented to the list's window. A result of 0 means nothing was made and the
    // list is unchanged.
    Toolkit& toolkit = CurrentToolkit();
    if (toolkit.images == nullptr || toolkit.windows == nullptr) return 0;
    const std::int32_t id = toolkit.images->GenerateId();
    if (id == 0) return 0;
    // A copy, because the description is shared by the lists that take their scroll bar from it.
    ControlRecord r = vScrollbar;
    const std::int32_t spinHigh = r.spin[0].high;
    // The bar lies between its two spin buttons at the right edge. For a list of 200 by 120 with
    // parts 16 wide and 16 high, all have x = 184; the upper button is at y = 0, the bar at 16
    // with height 88, and the lower button at 104.
    r.x = listWidth - r.w;
    r.y = spinHigh;
    r.h = listHeight - 2 * spinHigh;
    r.spin[0].x = listWidth - r.w;
    r.spin[0].y = 0;
    r.spin[1].x = listWidth - r.w;
    r.spin[1].y = listHeight - spinHigh;
    r.min = 0;
    // At least 1, so the range is not empty when all items fit.
    r.max = std::max(list.HiddenCount(), 1);
    r.tabOrder = 0;
    r.tipId = 0;
    r.direction = 1;
    auto scrollbar = std::make_unique<SkinScrollbar>();
    scrollbar->Create(id, std::string(), 2);
    scrollbar->SetParentWindow(list.Widget());
    scrollbar->SetParentId(list.GetId());
    scrollbar->SetOwnerTag(3);
    scrollbar->SetToolTipsEnabled(false);
    scrollbar->ApplyDescription(r, skinFolder);
    // Gives Key the id to notify and Draw the width to keep free. The scroll bar itself is moved
    // into the manager next, so only its id is used afterwards.
    list.SetScrollbar(id, vScrollbar.w);
    toolkit.windows->AddPart(Kind::Scrollbar, std::move(scrollbar));
    return id;
}

// ---- combo boxes ----

void SkinComboBox::ApplyDescription(const ControlRecord& record, const std::string& skinFolder) {
    // Without an image store or a window manager no part is made and the part ids stay 0. The
    // first item is selected only at the end, since Select writes to the field, the list and the
    // button.
    Toolkit& toolkit = CurrentToolkit();
    if (toolkit.images == nullptr || toolkit.windows == nullptr) return;
    SkinWindowManager& windows = *toolkit.windows;
    m_rect = SkinRect{record.x, record.y, record.w, record.h};
    m_listHeight = record.menuHeight;

    // The text field: the combo's look, no text of its own, no tab stop.
    m_editId = toolkit.images->GenerateId();
    if (m_editId != 0) {
        auto edit = std::make_unique<SkinEditBox>();
        edit->Create(m_editId, std::string(), 0);
        edit->SetParentWindow(m_parentWindow);
        edit->SetOwnerTag(3);
        edit->SetParentId(m_id);
        edit->SetToolTipsEnabled(false);
        edit->SetTextStyle(windows.Description().ctrlText);
        ControlRecord field = record;
        field.tabOrder = 0;
        field.tipId = 0;
        field.name.clear();
        // The combo's Style chooses its scroll bar; the field is a plain one.
        field.style = 0;
        edit->ApplyDescription(field, skinFolder);
        windows.AddPart(Kind::EditBox, std::move(edit));
    }

    // Keeps no more source points than the button has states: 4 points with a status count of 2
    // leave the first 2, and a negative count leaves none.
    std::vector<SrcPoint> corners = record.buttonSrc;
    if (static_cast<std::int32_t>(corners.size()) > record.buttonStatus)
        corners.resize(static_cast<std::size_t>(std::max(record.buttonStatus, 0)));
    m_buttonId = MakePartButton(
        record, skinFolder, m_parentWindow,
        SkinRect{record.buttonX, record.buttonY, record.buttonWidth, record.buttonHigh}, corners, 3,
        m_id);

    const bool withScrollbar = (record.style & 1) != 0;
    // The combo's own id is the list's owner, so kItemChosen and kEnter come back to this object's
    // OnMessage.
    auto list = std::make_unique<SkinDropList>(m_id, record.items);
    list->SetStyleBits(kListFixedWidth | (withScrollbar ? kListScrolling : 0));
    list->SetSize(record.w, record.menuHeight);
    // The list is moved into the manager, so the returned pointer has to be used from here on. No
    // parent window is passed, as the list pops up on its own.
    SkinDropList* added = windows.AddDropList(std::move(list), nullptr);
    m_listId = added->GetId();
    added->SetPosition(record.x, record.y + record.h);
    // Sets the width with no scroll bar yet; MakeListScrollbar replaces both values when it
    // succeeds.
    added->SetScrollbar(0, windows.Description().vScrollbar.w);
    if (withScrollbar) {
        m_scrollId = MakeListScrollbar(windows.Description().vScrollbar, skinFolder, *added,
                                       record.w, record.menuHeight);
    }

    AddRecordImages(record, skinFolder, false);
    if (!record.items.empty()) Select(0, false);
    ApplyRecord(record);
    RegisterToolTip();
}

void SkinComboBox::Paint(QPainter&) {
    // The text field draws the combo's look and the drop button itself.
}

// Asking for the text doubles as the range check: without it nothing changes. The text pointer
// belongs to the list, so it is passed on at once. Callers that act for the program pass notify as
// false, so no event is raised.
void SkinComboBox::Select(std::int32_t index, bool notify) {
    const MsgArg text = SendToObject(m_listId, kListItemText, index, 0);
    if (text == 0) return;  // no such item
    SendToObject(m_editId, kSetText, text, 0);
    SendToObject(m_listId, kListSetCurrent, index, 0);
    SendToObject(m_buttonId, kSetState, 0, 0);
    m_selected = index;
    if (notify) RaiseEvent(kEventComboSelect, index);
}

void SkinComboBox::Open() {
    // The combo's rectangle is relative to its parent window, while a popup is placed on the
    // screen, so the parent's origin is added.
    std::int32_t x = m_rect.x;
    std::int32_t y = m_rect.y + m_rect.height;
    if (m_parentWindow) {
        const QPoint origin = m_parentWindow->geometry().topLeft();
        x += origin.x();
        y += origin.y();
        // Flips the list above the combo if it would run off the bottom. With origin y 600, combo
        // y 100 and height 20, a list 200 high on an 800-high screen would end at 920, so it opens
        // at 600 + 100 - 200 = 500.
        if (y + m_listHeight > SkinScreenSize().height()) y = origin.y() + m_rect.y - m_listHeight;
    }
    m_dropped = true;
    // The position must be sent before kListShow, because showing applies the stored position.
    SendToObject(m_listId, kListPlace, x, y);
    SendToObject(m_listId, kListShow, 1, 0);
    SendToObject(m_buttonId, kFocus, 1, 0);
    SendToObject(m_buttonId, kSetState, 1, 0);
}

// May be called with the list already closed. The button's focus and state are left to the
// callers, which differ: Escape keeps the focus on the button, a click outside removes it.
void SkinComboBox::Close() {
    m_dropped = false;
    SendToObject(m_listId, kListShow, 0, 0);
    if (m_scrollId != 0) SendToObject(m_scrollId, kStopDrag, 0, 0);
}

void SkinComboBox::MouseMoveInside(std::int32_t, std::int32_t) {
    if (m_dropped) ShowToolTip(0, 0, false);
}

void SkinComboBox::LButtonDownInside(std::int32_t, std::int32_t) {
    SendToObject(m_buttonId, kFocus, 1, 0);
}

// The release toggles the list; the press before it only moves the focus to the button.
void SkinComboBox::LButtonUpInside(std::int32_t, std::int32_t) {
    if (!m_dropped) {
        Open();
    } else {
        Close();
    }
}

void SkinComboBox::LButtonUpOutside(std::int32_t, std::int32_t) {
    Close();
    SendToObject(m_buttonId, kFocus, 0, 0);
    SendToObject(m_buttonId, kSetState, 0, 0);
}

void SkinComboBox::LButtonDownOutside(std::int32_t, std::int32_t) {
    Close();
    SendToObject(m_buttonId, kSetState, 0, 0);
    SendToObject(m_buttonId, kFocus, 0, 0);
    SendToObject(m_editId, kKeyboardHover, 0, 0);
    SendToObject(m_buttonId, kRepaint, 0, 0);
}

bool SkinComboBox::Key(QWidget* window, std::int32_t virtualKey) {
    SkinDropList* list = FindList(m_listId);
    return list != nullptr && list->Key(window, virtualKey);
}

MsgArg SkinComboBox::OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    switch (code) {
        case kRepaint:
            SendToObject(m_buttonId, kRepaint, 0, 0);
            return 0;
        case kShow:
            m_shown = p1 != 0;
            SendToObject(m_editId, kShow, p1, 0);
            SendToObject(m_buttonId, kShow, p1, 0);
            return 0;
        case kKeyboardHover:
            SendToObject(m_editId, kKeyboardHover, p1, 0);
            SendToObject(m_buttonId, kKeyboardHover, p1, 0);
            return 0;
        // On an open list Enter takes a round trip: the list sends kEnter here, gets kListChoose
        // back, hides itself and sends kItemChosen for its current row.
        case kEnter:
            if (!m_dropped) {
                Open();
            } else {
                SendToObject(m_listId, kListChoose, 0, 0);
            }
            return 0;
        case kFocus:
            m_focus = p1 != 0;
            SendToObject(m_editId, kKeyboardHover, p1, 0);
            SendToObject(m_buttonId, kFocus, p1, 0);
            return 0;
        // The code is forwarded unchanged, so the list acts on it only where its value equals the
        // matching kList code.
        case kInsertItem:
        case kAppendItem:
        case kDeleteItem:
            return SendToObject(m_listId, code, p1, p2);
        case kClearItems:
            SendToObject(m_listId, kListClear, 0, 0);
            SendToObject(m_editId, kSetText, reinterpret_cast<MsgArg>(""), 0);
            m_selected = 0;
            return 0;
        // Leaves without a choice: m_selected and the field's text stay as they were.
        case kEscape:
            Close();
            SendToObject(m_buttonId, kSetState, 0, 0);
            SendToObject(m_buttonId, kFocus, 1, 0);
            return 0;
        case kIsOwnList:
            return p1 == m_listId ? 1 : 0;
        case kKey:
            return Key(reinterpret_cast<QWidget*>(p1), static_cast<std::int32_t>(p2)) ? 1 : 0;
        // The popup has hidden itself before sending this, so only the flag and the look of the
        // parts are reset here.
        case kItemChosen:
            Select(static_cast<std::int32_t>(p1), p2 != 0);
            SendToObject(m_buttonId, kFocus, 0, 0);
            SendToObject(m_buttonId, kSetState, 0, 0);
            SendToObject(m_editId, kKeyboardHover, 0, 0);
            SendToObject(m_buttonId, kRepaint, 0, 0);
            m_dropped = false;
            return 0;
        // No event is raised for a selection set by message, so a handler of the select event can
        // send this without being called again.
        case kSetSelection:
            Select(static_cast<std::int32_t>(p1), false);
            return 0;
        case kGetSelection:
            return m_selected;
        default:
            return SkinControl::OnMessage(code, p1, p2);
    }
}

// ---- list boxes ----

void SkinListBox::ApplyDescription(const ControlRecord& record, const std::string& skinFolder) {
    Toolkit& toolkit = CurrentToolkit();
    if (toolkit.windows == nullptr) return;
    SkinWindowManager& windows = *toolkit.windows;
    m_rect = SkinRect{record.x, record.y, record.w, record.h};
    const bool withScrollbar = (record.style & 1) != 0;
    auto list = std::make_unique<SkinDropList>(m_id, record.items);
    // Done before the list has a window, so the redraw that kListSetPicture asks for returns at
    // once.
    for (std::size_t i = 0; i < record.items.size(); ++i)
        list->OnMessage(kListSetPicture, static_cast<MsgArg>(i), PIC_PICTURE1);
    list->SetStyleBits(kListFixedWidth | kListPictureIndent | (withScrollbar ? kListScrolling : 0));
    // Leaves a 4-pixel border inside the box's image: a record 200 wide with a menu height of 150
    // gives a list of 192 by 142, placed 4 pixels in from the corner.
    const std::int32_t width = record.w - 8;
    const std::int32_t height = record.menuHeight - 8;
    list->SetSize(width, height);
    SkinDropList* added = windows.AddDropList(std::move(list), m_parentWindow);
    m_listId = added->GetId();
    added->SetPosition(record.x + 4, record.y + 4);
    added->SetScrollbar(0, windows.Description().vScrollbar.w);
    if (withScrollbar) {
        m_scrollId =
            MakeListScrollbar(windows.Description().vScrollbar, skinFolder, *added, width, height);
    }
    AddRecordImages(record, skinFolder, false);
    ApplyRecord(record);
    RegisterToolTip();
    // Shown last, once size, position and scroll bar are settled. Without a parent window the list
    // stays hidden.
    if (m_parentWindow) added->Show(true);
}

void SkinListBox::Paint(QPainter& painter) {
    DrawImage(painter, 0);
}

bool SkinListBox::Key(QWidget* window, std::int32_t virtualKey) {
    SkinDropList* list = FindList(m_listId);
    return list != nullptr && list->Key(window, virtualKey);
}

// False means the double click is not for this box: it came from another window or fell on the
// scroll bar. FindList returning a list also implies that the window manager used below exists.
bool SkinListBox::ListDoubleClick(QWidget* window, std::int32_t x, std::int32_t y) {
    SkinDropList* list = FindList(m_listId);
    if (list == nullptr || list->Widget() != window) return false;
    SkinControl* scrollbar =
        m_scrollId != 0 ? CurrentToolkit().windows->FindControl(m_scrollId) : nullptr;
    if (scrollbar != nullptr && scrollbar->HitTest(x, y)) return false;
    const std::int32_t item = list->ItemAt(x, y);
    // A double click below the last row leaves the current row as it is and still reports it.
    if (item >= 0) list->SetCurrent(item);
    Report();
    return true;
}

// Brings m_selected up to date with the list first. Arrow keys move only the list's row, so until
// Enter the two can differ.
void SkinListBox::Report() {
    m_selected = static_cast<std::int32_t>(SendToObject(m_listId, kListGetCurrent, 0, 0));
    RaiseEvent(kEventListSelect, m_selected);
}

// Returns the scroll bar and the list to the top together, so they agree. With 12 items of which 7
// fit, the range becomes 0 to 5. The list reads its new first row from the second value, 0.
void SkinListBox::ResetScrollRange() {
    if (m_scrollId == 0) return;
    const MsgArg hidden = SendToObject(m_listId, kListHiddenCount, 0, 0);
    SendToObject(m_scrollId, kSetRange, 0, hidden);
    SendToObject(m_scrollId, kSetValue, 0, 0);
    SendToObject(m_listId, kListScrolled, 3, 0);
}

MsgArg SkinListBox::OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    switch (code) {
        case kRepaint:
            SendToObject(m_listId, kListRedraw, 0, 0);
            Repaint();
            return 0;
        case kEnter:
            Report();
            return 0;
        case kFocus:
            m_focus = p1 != 0;
            SendToObject(m_listId, kListHighlight, p1, 0);
            return 0;
        case kInsertItem:
        case kDeleteItem:
        case kSetItemPicture:
            return SendToObject(m_listId, code, p1, p2);
        case kAppendItem: {
            SendToObject(m_listId, kListAppend, p1, 0);
            if (p1 != 0) {
                const auto* item = reinterpret_cast<const SkinListItem*>(p1);
                // The data field carries the row's picture id, 0 for none. The picture goes to the
                // row named by the item's index, which should therefore be the row the appended
                // item gets.
                if (item->data != 0)
                    SendToObject(m_listId, kListSetPicture, item->index, item->data);
            }
            ResetScrollRange();
            return 0;
        }
        case kClearItems:
            SendToObject(m_listId, kListClear, 0, 0);
            ResetScrollRange();
            return 0;
        case kGetSelectedText: {
            const MsgArg text = SendToObject(m_listId, kListItemText, m_selected, 0);
            if (text == 0) return 0;
            // Copied so that the returned pointer outlasts changes to the list; it holds until the
            // next request for the selected text.
            m_selectedText = reinterpret_cast<const char*>(text);
            return reinterpret_cast<MsgArg>(m_selectedText.c_str());
        }
        case kKey:
            return Key(reinterpret_cast<QWidget*>(p1), static_cast<std::int32_t>(p2)) ? 1 : 0;
        // A click only records the row. The select event waits for Enter or a double click, which
        // go through Report.
        case kItemChosen:
            m_selected = static_cast<std::int32_t>(p1);
            return 0;
        case kGetSelection:
            return m_selected;
        default:
            return SkinControl::OnMessage(code, p1, p2);
    }
}

}  // namespace skin
