#pragma once
// The event router turns control events into calls of the host's callback;
// the cursor manager switches between the arrow and the skin's cursors; the
// control-id table turns names into numbers and hands out drop-down list ids.

#include <QCursor>
#include <QWidget>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>

#include "control.h"
#include "foundation/registry.h"

namespace skin {

class SkinEventRouter : public RegisteredObject {
public:
    SkinEventRouter();
    ~SkinEventRouter() override;
    // One host call per event (kDeliverEvent).
    void Deliver(const SkinEvent& event);
    // A hot key's command id (kDeliverHotKey).
    void DeliverHotKey(std::int32_t commandId);
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;
};

class SkinCursorManager : public RegisteredObject {
public:
    // Loads "cursor/Hand.cur" and "cursor/edit.cur" of the skin folder; a
    // missing or broken file leaves that cursor empty (no cursor is shown).
    explicit SkinCursorManager(const std::string& skinFolder);
    ~SkinCursorManager() override;
    // 0 arrow, 1 hand, 2 edit cursor for the window. The mouse is not grabbed:
    // the window keeps the pointer while a button is held anyway.
    void Select(QWidget* window, std::int32_t index);
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

private:
    std::optional<QCursor> m_cursors[3];
};

class ControlIdTable : public RegisteredObject {
public:
    ControlIdTable();
    ~ControlIdTable() override;
    // The lowest free dynamic id, 0 when all 4096 are taken.
    std::int32_t AllocateDynamicId();
    // Ids outside the dynamic block are ignored.
    void FreeDynamicId(std::int32_t id);
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

private:
    std::bitset<4096> m_taken;
};

// A cursor picture file as a QCursor; empty when it cannot be read.
std::optional<QCursor> LoadCursorFile(const std::string& path);

}  // namespace skin
