#pragma once
// A hub for the settings window's tests: it logs every request, answers the
// settings pointers from its own record, keeps the lists of the modules the
// list pages edit, and stands in for the desktop's opener, pickers and
// message boxes.
#include <QColor>
#include <QString>
#include <QUrl>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "hub/messages.h"
#include "panel_context.h"

class DiskManager;

namespace settings {

using Route = std::tuple<std::int32_t, std::int32_t, MsgArg>;  // category, message, p1

// A module's list of fixed-size records, changed by the hub's list verbs.
struct FakeList {
    std::size_t recordBytes = 0;
    std::vector<std::string> records;
    // What a module's own wizard appends for Add with no record.
    std::optional<std::string> wizardResult;

    MsgArg Handle(std::int32_t message, MsgArg p1) {
        const auto at = [&](MsgArg index) -> std::string* {
            if (index < 0 || index >= static_cast<MsgArg>(records.size())) return nullptr;
            return &records[static_cast<std::size_t>(index)];
        };
        const auto copy = [&](MsgArg record) {
            return std::string(reinterpret_cast<const char*>(record), recordBytes);
        };
        switch (message) {
            case OBJ_MSG_GET_ITEM_COUNT:
                return static_cast<MsgArg>(records.size());
            case OBJ_MSG_GET_ITEM:
            case OBJ_MSG_GET_SOURCE:
                return at(p1) != nullptr ? reinterpret_cast<MsgArg>(at(p1)->data()) : 0;
            case OBJ_MSG_DELETE_ITEM:
                if (at(p1) != nullptr) records.erase(records.begin() + p1);
                return 0;
            case OBJ_MSG_CLEAR_ALL:
                records.clear();
                return 0;
            case OBJ_MSG_ADD_ITEM:
                if (p1 != 0)
                    records.push_back(copy(p1));
                else if (wizardResult)
                    records.push_back(*wizardResult);
                return 0;
            case OBJ_MSG_APPEND_ITEM:
            case OBJ_MSG_APPEND_ALARM_RULE:
                records.push_back(copy(p1));
                return 0;
            default:
                return 0;
        }
    }
};

class RecordingHub {
public:
    SettingsRecord record{};
    std::vector<Route> routes;  // every request but the reads of texts, settings and lists
    std::vector<QUrl> opened;
    std::vector<QString> messages;
    std::optional<QColor> pickedColor;
    QString pickedFolder;
    DiskManager* disks = nullptr;
    std::map<std::int32_t, FakeList> lists;  // by the owner's category
    std::string currentUser;                 // who logged in to this run
    // The string tables' answer to a text id; without it there are none.
    std::function<const char*(std::int32_t textId)> texts;
    // Called with each request after it is logged.
    std::function<void(std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2)> onRoute;

    HubCall Call() {
        return [this](std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2) -> MsgArg {
            switch (message) {
                case OBJ_MSG_GET_TEXT:
                    return texts ? reinterpret_cast<MsgArg>(texts(static_cast<std::int32_t>(p2)))
                                 : 0;
                case OBJ_MSG_GET_SETTINGS:
                    return reinterpret_cast<MsgArg>(&record);
                case OBJ_MSG_GET_RECORD_SETTINGS:
                    return reinterpret_cast<MsgArg>(&record.Record);
                case OBJ_MSG_GET_FTP_SETTINGS:
                    return reinterpret_cast<MsgArg>(&record.Ftp);
                case OBJ_MSG_GET_EMAIL_SETTINGS:
                    return reinterpret_cast<MsgArg>(&record.Email);
                case OBJ_MSG_GET_PICTURE_PATH:
                    return reinterpret_cast<MsgArg>(&record.PicturePath);
                case OBJ_MSG_GET_DISK_MANAGER:
                    return reinterpret_cast<MsgArg>(disks);
                case OBJ_MSG_GET_CURRENT_USER:
                    return reinterpret_cast<MsgArg>(currentUser.c_str());
                default:
                    break;
            }
            const auto list = lists.find(category);
            const bool read = message == OBJ_MSG_GET_ITEM_COUNT || message == OBJ_MSG_GET_ITEM ||
                              message == OBJ_MSG_GET_SOURCE;
            if (!read) routes.emplace_back(category, message, p1);
            if (onRoute && !read) onRoute(category, message, p1, p2);
            return list != lists.end() ? list->second.Handle(message, p1) : 0;
        };
    }
    Seams Fakes() {
        Seams seams;
        seams.openUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        seams.pickColor = [this](const QColor&, QWidget*) { return pickedColor; };
        seams.message = [this](QWidget*, const QString& text, const QString&) {
            messages.push_back(text);
        };
        seams.pickFolder = [this](QWidget*, const QString&) { return pickedFolder; };
        return seams;
    }
};

}  // namespace settings
