// The account page and its dialog against the real account module, bound by
// the hub in the recorder's mode: what the dialog refuses never reaches the
// module, and the passwords that open an account after an edit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "accounts/account_record.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub_in_folder.h"
#include "list_pages.h"
#include "panel_context.h"

namespace fs = std::filesystem;

namespace settings {
namespace {

// What the user types into the edit dialog's boxes before OK (a null name
// leaves the name box as it is).
struct Typing {
    const char* name;
    const char* password;
    const char* confirm;
};

class AccountPageOnRoster : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HubRelay.so", "UG_Roster.so"})
            m_hub.Copy(fs::path(DIST_DIR) / name, name);
        setenv("XDG_CONFIG_HOME", (m_hub.Folder() / "config").c_str(), 1);
        m_hub.Start(kRecorderMode);
        m_context = std::make_unique<PanelContext>(
            [this](std::int32_t category, std::int32_t message, MsgArg p1, MsgArg p2) {
                return Route(category, message, p1, p2);
            },
            Fakes(), m_hub.Folder(), m_hub.Folder() / "config" / "Movara.conf");
        m_page = std::make_unique<AccountPage>(*m_context, nullptr);
        m_page->Reload();
    }
    void TearDown() override {
        m_page.reset();
        m_hub.Stop();
    }
    Seams Fakes() {
        Seams seams;
        seams.message = [this](QWidget*, const QString& text, const QString&) {
            m_messages.push_back(text);
        };
        seams.openUrl = [](const QUrl&) { return true; };
        seams.pickColor = [](const QColor&, QWidget*) { return std::optional<QColor>(); };
        seams.pickFolder = [](QWidget*, const QString&) { return QString(); };
        return seams;
    }
    MsgArg Route(std::int32_t category, std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        return m_hub.Route(category, message, p1, p2);
    }
    bool Opens(const char* name, const char* password) {
        return Route(OID_ACCOUNT_AGENT, OBJ_MSG_CHECK_LOGIN, reinterpret_cast<MsgArg>(name),
                     reinterpret_cast<MsgArg>(password)) == 1;
    }
    MsgArg Count() { return Route(OID_ACCOUNT_AGENT, OBJ_MSG_GET_ITEM_COUNT); }

    // Clicks the page's button; the edit dialog it opens gets each typing in
    // turn (OK after each), and Cancel after the last when it is still open.
    // Returns the messages the dialog showed.
    std::vector<QString> Run(const char* button, std::vector<Typing> typings) {
        m_messages.clear();
        QTimer::singleShot(0, [this, typings] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            for (const Typing& typing : typings) {
                if (typing.name != nullptr)
                    dialog->findChild<QLineEdit*>("ctl1522")->setText(typing.name);
                dialog->findChild<QLineEdit*>("ctl1524")->setText(typing.password);
                dialog->findChild<QLineEdit*>("ctl1525")->setText(typing.confirm);
                dialog->findChild<QPushButton*>("ctl1")->click();
                if (!dialog->isVisible()) return;
            }
            dialog->findChild<QPushButton*>("ctl2")->click();
        });
        m_page->findChild<QPushButton*>(button)->click();
        return m_messages;
    }

    static constexpr std::int32_t kRecorderMode = 2;
    HubInFolder m_hub{"accountpage-"};
    std::unique_ptr<PanelContext> m_context;
    std::unique_ptr<AccountPage> m_page;
    std::vector<QString> m_messages;
};

TEST_F(AccountPageOnRoster, RefusalsNeverReachTheModuleAndEditsChangeOnlyWhatWasTyped) {
    ASSERT_EQ(Count(), 0);
    const QString tooShort("The password needs at least 8 characters.");
    // Add with a password below the rule: refused with the rule's message.
    EXPECT_EQ(Run("ctl4002", {{"guard", "abc", "abc"}}), std::vector<QString>{tooShort});
    EXPECT_EQ(Count(), 0);
    EXPECT_TRUE(Run("ctl4002", {{"guard", "first-pw", "first-pw"}}).empty());
    ASSERT_EQ(Count(), 1);
    EXPECT_TRUE(Opens("guard", "first-pw"));
    m_page->Reload();  // the window is shown again: its snapshot holds "guard"

    // An empty name, the name in use and a confirmation that differs: three
    // refusals, then Cancel. The module has still one account.
    EXPECT_EQ(Run("ctl4002", {{"", "pass-word", "pass-word"},
                              {"guard", "pass-word", "pass-word"},
                              {"other", "pass-word", "word-pass"}})
                  .size(),
              3u);
    EXPECT_EQ(Count(), 1);
    EXPECT_FALSE(Opens("guard", "pass-word"));

    auto* list = m_page->findChild<QTreeWidget*>("ctl4001");
    ASSERT_EQ(list->topLevelItemCount(), 1);
    list->setCurrentItem(list->topLevelItem(0));
    // An edit without a password keeps the old one working.
    EXPECT_TRUE(Run("ctl4003", {{nullptr, "", ""}}).empty());
    EXPECT_TRUE(Opens("guard", "first-pw"));
    // An edit to a password below the rule is refused; the old one works.
    list->setCurrentItem(list->topLevelItem(0));
    EXPECT_EQ(Run("ctl4003", {{nullptr, "short", "short"}}), std::vector<QString>{tooShort});
    EXPECT_FALSE(Opens("guard", "short"));
    EXPECT_TRUE(Opens("guard", "first-pw"));
    // An edit with one makes only the new one work.
    list->setCurrentItem(list->topLevelItem(0));
    EXPECT_TRUE(Run("ctl4003", {{nullptr, "second-pw", "second-pw"}}).empty());
    EXPECT_FALSE(Opens("guard", "first-pw"));
    EXPECT_TRUE(Opens("guard", "second-pw"));

    // Cancel of the window puts the account back as it was shown: the first
    // password opens it again.
    m_page->Restore();
    EXPECT_EQ(Count(), 1);
    EXPECT_TRUE(Opens("guard", "first-pw"));
    EXPECT_FALSE(Opens("guard", "second-pw"));
}

// While no Administrator exists anybody makes accounts; once one exists, a
// run not logged in as an Administrator changes nothing: the page is
// read-only and the module refuses the list verbs sent to it all the same.
TEST_F(AccountPageOnRoster, OnceAnAdministratorExistsOnlyAnAdministratorChangesTheAccounts) {
    EXPECT_TRUE(m_page->MayChangeAccounts());
    AccountRecord boss{};
    boss.Type = ACCOUNT_TYPE_ADMINISTRATOR;
    std::snprintf(boss.Name, sizeof boss.Name, "boss");
    std::snprintf(boss.NewPassword, sizeof boss.NewPassword, "boss-password");
    Route(OID_ACCOUNT_AGENT, OBJ_MSG_ADD_ITEM, reinterpret_cast<MsgArg>(&boss));
    ASSERT_EQ(Count(), 1);

    m_page->Reload();
    EXPECT_FALSE(m_page->MayChangeAccounts());
    for (const char* button : {"ctl4002", "ctl4003", "ctl4004"})
        EXPECT_FALSE(m_page->findChild<QPushButton*>(button)->isEnabled()) << button;

    AccountRecord guard{};
    guard.Type = ACCOUNT_TYPE_USER;
    std::snprintf(guard.Name, sizeof guard.Name, "guard");
    std::snprintf(guard.NewPassword, sizeof guard.NewPassword, "guard-password");
    Route(OID_ACCOUNT_AGENT, OBJ_MSG_ADD_ITEM, reinterpret_cast<MsgArg>(&guard));
    Route(OID_ACCOUNT_AGENT, OBJ_MSG_DELETE_ITEM, 0);
    Route(OID_ACCOUNT_AGENT, OBJ_MSG_CLEAR_ALL);
    auto* stored = reinterpret_cast<AccountRecord*>(Route(OID_ACCOUNT_AGENT, OBJ_MSG_GET_ITEM, 0));
    ASSERT_NE(stored, nullptr);
    stored->Type = ACCOUNT_TYPE_USER;  // an edit in place, then its commit
    Route(OID_ACCOUNT_AGENT, OBJ_MSG_EDIT_ITEM, 0);
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(stored->Type, ACCOUNT_TYPE_ADMINISTRATOR);  // undone
    EXPECT_TRUE(Opens("boss", "boss-password"));
}

}  // namespace
}  // namespace settings
