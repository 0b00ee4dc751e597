// The login and first-run dialogs on Qt's offscreen platform, alone and as
// the account manager runs them.
#include "login_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "manager_fixture.h"
#include "test_support/qt_pool.h"

namespace {

// A string table that knows a few ids; "" for others, as the string-table
// module answers, and null for the password label, as an unbound one does.
const char* SomeTexts(std::uint32_t id) {
    // Each kind of answer a lookup can give has a case here: a text, null and the empty string, so
    // one dialog built on this table meets them all.
    switch (id) {
        case TXT_LOGIN:
            return "Anmeldung";
        case TXT_USER_NAME:
            return "Benutzer:";
        case TXT_PASSWORD:
            return nullptr;
        default:
            return "";
    }
}

// Finds a widget by object name at any depth below the parent. A wrong name or a wrong widget type
// gives null, and the failure message then names the widget that was sought.
template <typename T>
T* Child(QWidget* parent, const char* name) {
    T* child = parent->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

void Click(QWidget* parent, const char* name) {
    QTest::mouseClick(Child<QPushButton>(parent, name), Qt::LeftButton);
}

// Acts on modal windows as they come up: each step handles one window; a
// window that is still open after its step waits for the next step.
class ModalScript {
public:
    using Step = std::function<void(QWidget* modal)>;
    // Build the script before the call that blocks in a dialog: the timer ticks only while an
    // event loop runs, and the dialog's own loop is what drives the steps. The connection holds
    // this object's address, so the script must outlive that call.
    explicit ModalScript(std::deque<Step> steps) : m_steps(std::move(steps)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
        m_timer.start(5);
    }
    std::size_t StepsLeft() const { return m_steps.size(); }

private:
    void Tick() {
        QWidget* modal = QApplication::activeModalWidget();
        // Without a visible modal window the step stays queued for a later tick, so a script may
        // start well before its first window appears.
        if (modal == nullptr || !modal->isVisible() || m_steps.empty()) return;
        // The step leaves the queue before it runs. If it lets events through, a nested tick then
        // finds the next step rather than running this one twice.
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        step(modal);
    }
    std::deque<Step> m_steps;
    QTimer m_timer;
};

TEST(LoginDialog, TakesItsTextsByIdWithEnglishInPlaceOfMissingOnes) {
    LoginDialog dialog(SomeTexts);
    EXPECT_EQ(dialog.windowTitle(), "Anmeldung");
    EXPECT_EQ(Child<QLabel>(&dialog, "ctl1013")->text(), "Benutzer:");
    // Null from the table gives the English label, just as the empty string does for the two
    // buttons below.
    EXPECT_EQ(Child<QLabel>(&dialog, "ctl1014")->text(), "Password:");
    EXPECT_EQ(Child<QPushButton>(&dialog, "ctl1")->text(), "OK");
    EXPECT_EQ(Child<QPushButton>(&dialog, "ctl2")->text(), "Cancel");
    EXPECT_EQ(Child<QLineEdit>(&dialog, "ctl1001")->echoMode(), QLineEdit::Password);
}

TEST(LoginDialog, OpensWithTheFocusInTheNameBoxAndTakesTheStoredLengthOnly) {
    LoginDialog dialog(nullptr);
    dialog.show();
    // Focus within the dialog is checked below, so the window is made active explicitly instead of
    // relying on the platform to do it.
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* name = Child<QLineEdit>(&dialog, "ctl1000");
    auto* password = Child<QLineEdit>(&dialog, "ctl1001");
    EXPECT_EQ(dialog.focusWidget(), name);

    // Of 45 typed characters the box keeps 39 and drops the rest.
    QTest::keyClicks(name, QString(45, 'n'));
    EXPECT_EQ(name->text(), QString(39, 'n'));
    for (int n = 0; n < 25; ++n) {  // "é": two bytes each in UTF-8
        // The event carries the character as its text and goes straight to the box, since key
        // clicks type ASCII only.
        QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(0x00E9)));
        QApplication::sendEvent(password, &key);
    }
    // The 25 presses offer 50 bytes, but 19 characters stay, which is 38 bytes. A twentieth would
    // make 40, so the limit counts encoded bytes and no character is cut in half.
    EXPECT_EQ(password->text(), QString(19, QChar(0x00E9)));

    TypedCredentials typed{};
    dialog.TakeCredentials(typed);
    EXPECT_EQ(std::string(typed.name), std::string(39, 'n'));
    EXPECT_EQ(std::string(typed.password).size(), 38u);
    // Taking the credentials also empties the password box.
    EXPECT_TRUE(password->text().isEmpty());
}

// Runs the manager's login with the real Qt prompt. The step makers below record what they see in
// the two vectors, which a test compares after Login returns.
class DialogLogin : public ManagerFixture<QtLoginPrompt> {
protected:
    void AddAccount(AccountManager& manager, const char* name, const char* password) {
        AccountRecord record = UserRecord(name, password);
        manager.Add(&record);
    }
    // Types into the login dialog and presses OK; notes where the focus was.
    ModalScript::Step Type(const char* name, const char* password) {
        // The lambda copies the two pointers and not the characters, so callers pass literals,
        // which last until the step runs.
        return [=, this](QWidget* modal) {
            ASSERT_EQ(modal->objectName(), "dlg6000");
            auto* nameBox = Child<QLineEdit>(modal, "ctl1000");
            // Noted before any typing, because the later key clicks and the button click may move
            // the focus.
            m_focusInName.push_back(modal->focusWidget() == nameBox);
            QTest::keyClicks(nameBox, name);
            QTest::keyClicks(Child<QLineEdit>(modal, "ctl1001"), password);
            Click(modal, "ctl1");
        };
    }
    // Notes the warning box and closes it.
    ModalScript::Step Warning() {
        return [this](QWidget* modal) {
            // The cast gives null when a login dialog is up instead, so a script also checks that
            // warnings and dialogs alternate as listed.
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr) << modal->objectName().toStdString();
            m_warnings.push_back((box->windowTitle() + " / " + box->text()).toStdString());
            EXPECT_EQ(box->icon(), QMessageBox::Warning);
            // Closing the box ends its modal loop and lets the login go on to its next try or its
            // result.
            box->button(QMessageBox::Ok)->click();
        };
    }

    std::vector<bool> m_focusInName;
    std::vector<std::string> m_warnings;
};

TEST_F(DialogLogin, ThreeWrongTriesShowThreeWarningsAndRefuse) {
    auto manager = Open();
    AddAccount(*manager, "clerk", "pw-clerk");
    // The tries are a wrong password, the right password with the name in another case, and empty
    // boxes. Each counts as a failure, and after the third the login ends.
    ModalScript script({Type("clerk", "wrong"), Warning(), Type("Clerk", "pw-clerk"), Warning(),
                        Type("", ""), Warning()});
    EXPECT_EQ(manager->Login(), 0);
    EXPECT_EQ(script.StepsLeft(), 0u);
    // The comparison covers the length too: exactly three dialogs opened, each with the focus in
    // the name box.
    EXPECT_EQ(m_focusInName, std::vector<bool>(3, true));
    const std::string warning = "Login failed! / Wrong user name or password!";
    EXPECT_EQ(m_warnings, std::vector<std::string>(3, warning));
    EXPECT_STREQ(manager->CurrentUserName(), "");
}

TEST_F(DialogLogin, TheRightNameAndPasswordLogIn) {
    auto manager = Open();
    AddAccount(*manager, "clerk", "pw-clerk");
    // The first password differs in its last letter only; one failed try does not stop the next
    // from succeeding.
    ModalScript script({Type("clerk", "pw-clerx"), Warning(), Type("clerk", "pw-clerk")});
    EXPECT_EQ(manager->Login(), 1);
    EXPECT_EQ(script.StepsLeft(), 0u);
    EXPECT_EQ(m_warnings.size(), 1u);
    EXPECT_STREQ(manager->CurrentUserName(), "clerk");
}

TEST_F(DialogLogin, CancelEndsTheLoginAtOnce) {
    auto manager = Open();
    AddAccount(*manager, "clerk", "pw-clerk");
    // The second step is a trap that must stay unused, which is why one step is expected to be
    // left at the end.
    ModalScript script({[](QWidget* modal) { Click(modal, "ctl2"); },
                        [](QWidget*) { ADD_FAILURE() << "a second dialog"; }});
    EXPECT_EQ(manager->Login(), 0);
    // Gives the 5 ms timer about ten ticks to catch a window that comes up late.
    QTest::qWait(50);
    EXPECT_EQ(script.StepsLeft(), 1u);
}

TEST_F(DialogLogin, WithoutAnAccountTheOffscreenPlatformGoesOnAndSaysNoAdministratorExists) {
    // The environment may select another platform, and the expectations below hold for this one
    // only.
    ASSERT_EQ(QGuiApplication::platformName(), "offscreen");
    EXPECT_FALSE(m_prompt.HasDisplay());
    ModalScript script({[](QWidget*) { ADD_FAILURE() << "a dialog was shown"; }});
    EXPECT_EQ(Open()->Login(), 1);
    QTest::qWait(20);
    ASSERT_EQ(m_traces.size(), 1u);
    EXPECT_NE(m_traces[0].find("no administrator account exists"), std::string::npos);
    // Going on without an account must not create the account file either.
    EXPECT_FALSE(std::filesystem::exists(m_folder / "Account.uas"));
}

// Fills the first-run dialog and presses OK.
void FillAdministrator(QWidget* dialog, const char* name, const char* password,
                       const char* confirm) {
    // A refused dialog stays open with its old text, and inserting would add to it, so a second
    // fill starts by emptying the boxes.
    for (const char* box : {"adminName", "adminPassword", "adminConfirm"})
        Child<QLineEdit>(dialog, box)->clear();
    // As typed, through the boxes' validators; also characters beyond ASCII,
    // which key clicks cannot type.
    Child<QLineEdit>(dialog, "adminName")->insert(QString::fromUtf8(name));
    Child<QLineEdit>(dialog, "adminPassword")->insert(QString::fromUtf8(password));
    Child<QLineEdit>(dialog, "adminConfirm")->insert(QString::fromUtf8(confirm));
    Click(dialog, "ctl1");
}

TEST(AdministratorDialog, RefusesAMismatchedConfirmationAShortPasswordAndABadName) {
    // The string tables' text of the password rule, in the language chosen.
    const TextLookup texts = [](std::uint32_t id) -> const char* {
        // Null for other ids makes the dialog fall back to its own texts, so only the password
        // rule can match the expected one.
        return id == TXT_ACCOUNT_PASSWORD_SHORT ? "\xE5\xAF\x86\xE7\xA0\x81 %d" : nullptr;
    };
    // The same text with the placeholder replaced by the minimum length, 8.
    const QString shortText = QString::fromUtf8("\xE5\xAF\x86\xE7\xA0\x81 8");
    // Seven characters in 14 bytes: a check that counted bytes would accept it, one that counts
    // characters refuses it.
    const char* sevenTwoByte = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    // A case that is not accepted must show some problem text; tooShort says whether that text is
    // the password rule.
    struct Case {
        const char* what;
        const char* name;
        const char* password;
        const char* confirm;
        bool accepted;
        bool tooShort;
    };
    const Case cases[] = {
        {"confirmation differs", "boss", "long-enough-1", "long-enough-2", false, false},
        {"password too short", "boss", "short-7", "short-7", false, true},
        {"seven characters of two bytes", "boss", sevenTwoByte, sevenTwoByte, false, true},
        {"no name", "  ", "long-enough-1", "long-enough-1", false, false},
        {"name starting with a blank", " boss", "long-enough-1", "long-enough-1", false, false},
        {"eight characters and confirmed", "boss", "eight-ch", "eight-ch", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new dialog for each case, so no result or problem text carries over.
        AdministratorDialog dialog(texts);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        FillAdministrator(&dialog, c.name, c.password, c.confirm);
        // Refusal leaves the dialog open for correction; acceptance closes it.
        EXPECT_EQ(dialog.isVisible(), !c.accepted);
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
        const QString problem = Child<QLabel>(&dialog, "adminProblem")->text();
        EXPECT_EQ(problem.isEmpty(), c.accepted);
        EXPECT_EQ(problem == shortText, c.tooShort) << problem.toStdString();
    }
}

TEST(AdministratorDialog, ThePromptReturnsTheConfirmedAdministratorOrCancel) {
    QtLoginPrompt prompt(nullptr);
    {
        // Both steps meet the same window: the first confirmation ends in a wrong letter and is
        // refused, so the dialog is still up at a later tick and the second step corrects it.
        ModalScript script(
            {[](QWidget* modal) { FillAdministrator(modal, "boss", "long-enough", "long-enougj"); },
             [](QWidget* modal) {
                 FillAdministrator(modal, "boss", "long-enough", "long-enough");
             }});
        TypedCredentials typed{};
        ASSERT_TRUE(prompt.AskAdministrator(typed));
        EXPECT_STREQ(typed.name, "boss");
        EXPECT_STREQ(typed.password, "long-enough");
        EXPECT_EQ(script.StepsLeft(), 0u);
    }
    // The block above has ended the first script, so only this one watches for windows.
    ModalScript script({[](QWidget* modal) { Click(modal, "ctl2"); }});
    TypedCredentials typed{};
    EXPECT_FALSE(prompt.AskAdministrator(typed));
}

}  // namespace

int main(int argc, char** argv) {
    // The last argument 0 keeps a platform already set in the environment. This must come before
    // the application object, which reads the variable when it is built.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The tests run first, as the argument; the pool threads are ended afterwards, while the
    // application object still exists.
    return testsupport::EndQtPoolThreads(RUN_ALL_TESTS());
}
