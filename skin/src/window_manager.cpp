#include "window_manager.h"

#include <QPainter>
#include <QPalette>

#include "controls.h"
#include "event_router.h"
#include "image_service.h"
#include "skin/control_ids.h"
#include "toolkit.h"

namespace skin {

namespace {

// The order in which the kinds are created.
constexpr Kind kBuildOrder[] = {Kind::Window,   Kind::Button,   Kind::Slider,    Kind::Scrollbar,
                                Kind::Progress, Kind::Text,     Kind::CheckBox,  Kind::Picture,
                                Kind::EditBox,  Kind::ComboBox, Kind::Animation, Kind::ListBox};
// Pictures first so they lie under the other controls.
constexpr Kind kPaintOrder[] = {Kind::Picture, Kind::Slider,    Kind::Scrollbar, Kind::Progress,
                                Kind::Text,    Kind::CheckBox,  Kind::EditBox,   Kind::ComboBox,
                                Kind::Button,  Kind::Animation, Kind::ListBox};
// The kinds that take mouse input, in the order they are asked.
constexpr Kind kMouseOrder[] = {Kind::Button,   Kind::Slider,  Kind::Scrollbar, Kind::Progress,
                                Kind::CheckBox, Kind::EditBox, Kind::ComboBox};

struct KindTraits {
    bool windowOffset;
    bool setParentId;
    bool toolTips;
};

KindTraits TraitsOf(Kind kind) {
    switch (kind) {
        case Kind::Button:
            return {true, true, true};
        case Kind::Slider:
            return {true, true, true};
        case Kind::Scrollbar:
            return {false, true, true};
        case Kind::Progress:
            return {false, true, true};
        case Kind::Text:
            return {true, true, false};
        case Kind::CheckBox:
            return {false, true, true};
        case Kind::Picture:
            return {true, true, false};
        case Kind::EditBox:
            return {false, true, true};
        case Kind::ComboBox:
            return {false, false, true};
        case Kind::Animation:
            return {false, true, false};
        case Kind::ListBox:
            return {false, false, true};
        default:
            return {false, false, false};
    }
}

std::unique_ptr<SkinControl> MakeControl(Kind kind) {
    switch (kind) {
        case Kind::Button:
            return std::make_unique<SkinButton>();
        case Kind::CheckBox:
            return std::make_unique<SkinCheckBox>();
        case Kind::Slider:
            return std::make_unique<SkinSlider>();
        case Kind::Progress:
            return std::make_unique<SkinProgress>();
        case Kind::Text:
            return std::make_unique<SkinText>();
        case Kind::Picture:
            return std::make_unique<SkinPicture>();
        case Kind::Animation:
            return std::make_unique<SkinAnimation>();
        default:
            return std::make_unique<SkinPlainControl>(kind);
    }
}

}  // namespace

SkinWindowManager::SkinWindowManager() {
    RegisterAs(kWindowManagerId);
}

SkinWindowManager::~SkinWindowManager() {
    Unregister();
    Teardown();
    // The host's display window is the host's: take it out before the
    // windows (and their children) go.
    if (m_display) {
        m_display->hide();
        m_display->setParent(nullptr);
    }
    for (auto& child : m_childWindows) DeleteWidget(child.data(), false);
}

void SkinWindowManager::SetPaths(const std::string& folder, const std::string& fileName) {
    m_folder = folder;
    m_fileName = fileName;
}

void SkinWindowManager::CreateKind(Kind kind) {
    const KindTraits traits = TraitsOf(kind);
    auto& table = m_tables[static_cast<int>(kind)];
    for (const ControlRecord& record : m_description.Of(kind)) {
        if (kind == Kind::Window) {
            auto window = std::make_unique<SkinWindow>();
            window->CreateWindow(m_factory, record.id, record.description, kAppWindow);
            window->ApplyDescription(record, m_folder);
            if (record.id != WIN_MAIN && window->Widget() != nullptr) window->Widget()->hide();
            table.push_back(std::move(window));
            continue;
        }
        std::unique_ptr<SkinControl> control = MakeControl(kind);
        const bool caption = kind == Kind::Button || kind == Kind::CheckBox;
        std::int32_t style = 0;
        if (kind == Kind::Button || kind == Kind::CheckBox || kind == Kind::Progress)
            style = record.style;
        if (kind == Kind::Slider || kind == Kind::Scrollbar) style = 2;
        if (kind == Kind::EditBox) style = record.style;
        control->Create(record.id, caption ? record.name : std::string(), style);
        control->SetToolTipsEnabled(traits.toolTips);
        SkinWindow* window = FindWindowById(record.parentId);
        control->SetParentWindow(window != nullptr ? window->Widget() : nullptr);
        if (traits.windowOffset && window != nullptr)
            control->SetOffset(window->OffsetX(), window->OffsetY());
        if (traits.setParentId) control->SetParentId(record.parentId);
        const bool buttonStyle =
            (kind == Kind::Button && (record.style == 3 || record.style == 4)) ||
            kind == Kind::CheckBox;
        control->SetTextStyle(buttonStyle ? m_description.textButton : m_description.ctrlText);
        control->ApplyDescription(record, m_folder);
        if (kind == Kind::EditBox) control->SetText(record.name);
        table.push_back(std::move(control));
    }
}

void SkinWindowManager::Build(QWidget* display) {
    if (display != nullptr) m_display = display;
    m_description = m_cache.Get(m_folder + "/" + m_fileName);
    for (Kind kind : kBuildOrder) CreateKind(kind);

    // Factory windows that no window of this description uses are hidden.
    m_factory.ForEach([this](SkinWindowWidget* widget) {
        if (FindWindowByWidget(widget) == nullptr) widget->hide();
    });
    EmbedDisplay();
    QWidget* main = MainWindow();
    if (main != nullptr) {
        main->show();
        main->raise();
        main->activateWindow();
    }
    m_up = true;
    SetInterfaceUp(true);
}

void SkinWindowManager::EmbedDisplay() {
    if (!m_display) return;
    SkinWindow* main = FindWindowById(WIN_MAIN);
    const DisplayRect& d = m_description.display;
    std::int32_t width = d.width;
    std::int32_t height = d.height;
    if (main != nullptr && (main->GetRecord().style == 2 || main->GetRecord().style == 3)) {
        // The bar fills the bottom of the screen; the display takes the area above it.
        const QSize screen = SkinScreenSize();
        width = screen.width();
        height = screen.height() - main->BitmapHeight() + main->GetRecord().y - main->OffsetY();
    }
    QWidget* parent = main != nullptr ? main->Widget() : nullptr;
    if (m_display->parentWidget() != parent) m_display->setParent(parent);
    m_display->setGeometry(d.x, d.y, std::max(width, 0), std::max(height, 0));
    m_display->show();
}

void SkinWindowManager::Teardown() {
    m_up = false;
    SetInterfaceUp(false);
    ++m_generation;
    for (auto& table : m_tables) {
        for (auto& control : table) {
            // Out of the registry now, so that the next build's controls are
            // found; freed when the dispatch in progress (if any) returns.
            control->Unregister();
            RetireObject(std::move(control));
        }
        table.clear();
    }
    m_description = SkinDescription();
    m_childWindows.erase(std::remove_if(m_childWindows.begin(), m_childWindows.end(),
                                        [](const QPointer<QWidget>& w) { return w.isNull(); }),
                         m_childWindows.end());
}

void SkinWindowManager::ChangeSkin(const std::string& folder) {
    Teardown();
    if (CurrentToolkit().images != nullptr) CurrentToolkit().images->Clear();
    m_folder = folder;
    Build(nullptr);
}

void SkinWindowManager::LoadUiFile(const std::string& fileName) {
    if (!m_up) return;
    Teardown();
    if (CurrentToolkit().images != nullptr) CurrentToolkit().images->Clear();
    m_fileName = fileName;
    Build(nullptr);
}

void SkinWindowManager::Repaint(QWidget* window) {
    if (!m_up) return;
    for (const auto& w : Table(Kind::Window)) {
        auto* skinned = static_cast<SkinWindow*>(w.get());
        if (skinned->Widget() != nullptr && (window == nullptr || skinned->Widget() == window)) {
            skinned->Widget()->update();
        }
    }
}

void SkinWindowManager::PaintWindow(QWidget* window, QPainter& painter) {
    if (!m_up) {
        painter.fillRect(window->rect(), Qt::black);
        return;
    }
    bool painted = false;
    for (const auto& w : Table(Kind::Window)) {
        auto* skinned = static_cast<SkinWindow*>(w.get());
        if (skinned->Widget() == window) {
            skinned->Paint(painter);
            painted = true;
        }
    }
    if (!painted) painter.fillRect(window->rect(), Qt::black);
    for (Kind kind : kPaintOrder) {
        for (const auto& control : Table(kind)) {
            if (control->GetParentWindow() == window) control->Paint(painter);
        }
    }
}

void SkinWindowManager::RouteMouse(QWidget* window, std::int32_t code, std::int32_t x,
                                   std::int32_t y) {
    if (!m_up) return;
    DispatchGuard guard;
    const std::uint64_t generation = m_generation;
    bool claimed = false;
    for (Kind kind : kMouseOrder) {
        // A snapshot: a callback may tear the tables down under us. Retired
        // objects stay alive until the guard ends; the walk stops at once.
        std::vector<SkinControl*> snapshot;
        for (const auto& control : Table(kind)) snapshot.push_back(control.get());
        for (SkinControl* control : snapshot) {
            if (generation != m_generation) return;
            if (control->HandleMouse(window, code, x, y)) {
                claimed = true;
                if (code == kMouseRelease) break;
            }
        }
    }
    if (generation != m_generation) return;
    if (!claimed && (code == kMousePress || code == kMouseRelease)) {
        std::vector<SkinControl*> windows;
        for (const auto& w : Table(Kind::Window)) windows.push_back(w.get());
        for (SkinControl* w : windows) {
            if (generation != m_generation) return;
            w->HandleMouse(window, code, x, y);
        }
    }
    if (code == kMouseMove && CurrentToolkit().cursors != nullptr) {
        CurrentToolkit().cursors->Select(window, claimed ? 1 : 0);
    }
}

void SkinWindowManager::RouteKey(QWidget* window, std::int32_t virtualKey) {
    if (!m_up) return;
    DispatchGuard guard;
    // A key typed in a child window belongs to WIN_MAIN.
    if (IsChildWindow(window)) window = MainWindow();
    const std::uint64_t generation = m_generation;
    for (Kind kind : {Kind::EditBox, Kind::ComboBox, Kind::ListBox, Kind::Progress}) {
        std::vector<SkinControl*> snapshot;
        for (const auto& control : Table(kind)) snapshot.push_back(control.get());
        for (SkinControl* control : snapshot) {
            if (generation != m_generation) return;
            if (control->GetParentWindow() == window) control->Key(window, virtualKey);
        }
    }
}

void SkinWindowManager::Tick(QWidget* window) {
    if (!m_up) return;
    for (const auto& control : Table(Kind::EditBox)) control->Tick(window);
}

void SkinWindowManager::WindowPositionChanged(QWidget* window) {
    if (!m_up || FindWindowByWidget(window) == nullptr) return;
    if (CurrentToolkit().router != nullptr) {
        CurrentToolkit().router->Deliver(SkinEvent{window, 0, kEventWindowPos, 0});
    }
}

SkinWindow* SkinWindowManager::FindWindowByWidget(const QWidget* widget) const {
    for (const auto& w : Table(Kind::Window)) {
        auto* skinned = static_cast<SkinWindow*>(w.get());
        if (skinned->Widget() == widget) return skinned;
    }
    return nullptr;
}

SkinWindow* SkinWindowManager::FindWindowById(std::int32_t id) const {
    if (id == 0) return nullptr;
    for (const auto& w : Table(Kind::Window)) {
        if (w->GetId() == id) return static_cast<SkinWindow*>(w.get());
    }
    return nullptr;
}

QWidget* SkinWindowManager::MainWindow() const {
    SkinWindow* main = FindWindowById(WIN_MAIN);
    return main != nullptr ? main->Widget() : nullptr;
}

QWidget* SkinWindowManager::WindowById(std::int32_t id) const {
    SkinWindow* window = FindWindowById(id);
    return window != nullptr ? window->Widget() : nullptr;
}

QWidget* SkinWindowManager::CreateChildWindow(std::int32_t left, std::int32_t top,
                                              std::int32_t right, std::int32_t bottom) {
    QWidget* main = MainWindow();
    if (main == nullptr || right < left || bottom < top) return nullptr;
    auto* child = new QWidget(main);
    child->setObjectName(QStringLiteral("_MChildWin%1").arg(m_childCount++));
    QPalette palette = child->palette();
    palette.setColor(QPalette::Window, QColor(200, 200, 200));
    child->setPalette(palette);
    child->setAutoFillBackground(true);
    child->setGeometry(left, top, right - left, bottom - top);
    child->show();
    m_childWindows.emplace_back(child);
    return child;
}

bool SkinWindowManager::IsChildWindow(const QWidget* window) const {
    for (const auto& child : m_childWindows) {
        if (child.data() == window) return true;
    }
    return false;
}

MsgArg SkinWindowManager::OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    switch (code) {
        case 100:
            Build(reinterpret_cast<QWidget*>(p1));
            return 0;
        case 101:
            Teardown();
            return 0;
        case 102:
            Repaint(reinterpret_cast<QWidget*>(p2));
            return 0;
        case 114:
            return reinterpret_cast<MsgArg>(m_folder.c_str());
        case 129:
            return reinterpret_cast<MsgArg>(MainWindow());
        case 130:
            return m_up && MainWindow() != nullptr && MainWindow()->isVisible() ? 1 : 0;
        case 133:
            m_display = reinterpret_cast<QWidget*>(p1);
            return 0;
        default:
            return 0;
    }
}

}  // namespace skin
