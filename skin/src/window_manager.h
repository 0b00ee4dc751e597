#pragma once
// Owns everything a description file builds: the skinned windows and every
// control, one table per kind. Builds and tears down the interface, embeds the
// host's display window, paints each window with its controls, routes mouse
// and key input to the controls, forwards the host's requests to them, and
// makes plain child windows for the host.

#include <QPointer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control.h"
#include "description.h"
#include "foundation/registry.h"
#include "lists.h"
#include "window.h"

class QPainter;

namespace skin {

class SkinWindowManager : public RegisteredObject {
public:
    SkinWindowManager();
    ~SkinWindowManager() override;

    void SetPaths(const std::string& folder, const std::string& fileName);
    const std::string& FileName() const { return m_fileName; }
    void SetDisplayWindow(QWidget* window) { m_display = window; }

    // Builds from "<folder>/<file>" and embeds the display window.
    void Build(QWidget* display);
    // Retires every window object and control (their widgets stay with the factory).
    void Teardown();
    // Tear down, forget the cached pictures, take the new folder or file, build again.
    void ChangeSkin(const std::string& folder);
    void LoadUiFile(const std::string& fileName);
    bool IsUp() const { return m_up; }

    // Repaints one window (null: every window).
    void Repaint(QWidget* window);
    void PaintWindow(QWidget* window, QPainter& painter);
    void RouteMouse(QWidget* window, std::int32_t code, std::int32_t x, std::int32_t y);
    // A double click in a list's window goes to the list boxes.
    void RouteDoubleClick(QWidget* window, std::int32_t x, std::int32_t y);
    // Key presses go to edit boxes, combo boxes, list boxes and progress
    // bars of the key's window, then to the window's tab ring.
    void RouteKey(QWidget* window, std::int32_t virtualKey);
    // Typed text goes to the edit boxes.
    void RouteChar(QWidget* window, const QString& text);
    // A Qt key event: its virtual key and its text.
    void RouteKeyEvent(QWidget* window, int qtKey, const QString& text);
    // A synthetic key press (SKIN_MSG_SEND_KEY): in the window of the first
    // visible drop-down list, else in WIN_MAIN.
    void SendKey(std::int32_t virtualKey);
    // Blinks the carets of the window's edit boxes; false when none of them
    // holds the focus.
    bool Tick(QWidget* window);
    void WindowPositionChanged(QWidget* window);

    QWidget* MainWindow() const;
    QWidget* WindowById(std::int32_t id) const;
    QWidget* CreateChildWindow(std::int32_t left, std::int32_t top, std::int32_t right,
                               std::int32_t bottom);
    bool IsChildWindow(const QWidget* window) const;

    const SkinDescription& Description() const { return m_description; }
    const std::vector<std::unique_ptr<SkinControl>>& Table(Kind kind) const {
        return m_tables[static_cast<int>(kind)];
    }

    // Parts that controls build for themselves (spin and drop buttons, text
    // fields, list scroll bars) join the tables of their kind.
    void AddPart(Kind kind, std::unique_ptr<SkinControl> control);
    // Gives the list the menu style and its window; the manager keeps it.
    SkinDropList* AddDropList(std::unique_ptr<SkinDropList> list, QWidget* embeddedIn);
    SkinControl* FindControl(std::int32_t id) const;
    SkinDropList* FindDropList(std::int32_t id) const;
    // The window that was pressed or shown last among ours: an open
    // drop-down list is modal while it is the foreground window.
    void SetForeground(QWidget* window) { m_foreground = window; }
    QWidget* Foreground() const { return m_foreground; }

    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

private:
    void CreateKind(Kind kind);
    SkinWindow* FindWindowByWidget(const QWidget* widget) const;
    SkinWindow* FindWindowById(std::int32_t id) const;
    void EmbedDisplay();

    std::string m_folder = "./skins/new";
    std::string m_fileName = "UIInfo.txt";
    QPointer<QWidget> m_display;
    bool m_up = false;
    std::uint64_t m_generation = 0;  // grows at every teardown: routing stops when it changes
    DescriptionCache m_cache;
    SkinDescription m_description;
    std::array<std::vector<std::unique_ptr<SkinControl>>, kKindCount> m_tables;
    std::vector<std::unique_ptr<SkinDropList>> m_dropLists;
    QPointer<QWidget> m_foreground;
    std::vector<QPointer<QWidget>> m_childWindows;
    std::unique_ptr<QObject> m_childKeyFilter;
    int m_childCount = 0;
    WindowFactory m_factory{this};
};

}  // namespace skin
