/*
 * Shows the records of a hub agent as rows of a list and lets the user add, edit and delete them;
 * three pages adapt this to schedules, alarm rules and accounts. Add, Edit and Delete do the
 * common checks, hand over to AddRecord, EditRecord or DeleteRecord, which a page may replace, and
 * then call Refill to read everything again. The agent owns the records, and the row number is
 * sent to it as the record index. The page itself keeps only a byte copy taken by Reload, which
 * ChangedSinceShown compares with and Restore puts back.
 */
#include "list_pages.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "account_dialog.h"
#include "accounts/account_record.h"
#include "hotline_dialog.h"
#include "hub/alarm_records.h"
#include "hub/fixed_text.h"
#include "hub/messages.h"
#include "hub/schedule_records.h"
#include "lexicon/text_ids.h"
#include "lexicon/widget_text.h"

namespace settings {

// The columns parameter has been moved from by the time the body runs, so the body must read
// m_columns. The button row is a member because derived pages insert their own widget into it.
ListPage::ListPage(const PanelContext& context, QWidget* parent, const ListOwner& owner,
                   std::vector<ListColumn> columns)
    : SettingsPage(parent), m_context(context), m_owner(owner), m_columns(std::move(columns)) {
    auto* layout = new QVBoxLayout(this);
    m_list = Named(new QTreeWidget(this), "ctl4001");
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setColumnCount(static_cast<int>(m_columns.size()));
    QStringList titles;
    for (std::size_t column = 0; column < m_columns.size(); ++column) {
        titles.push_back(m_columns[column].title);
        // Width 0, used for the last column of each page, sets nothing here; that column stretches
        // over the remaining space.
        if (m_columns[column].width > 0)
            m_list->setColumnWidth(static_cast<int>(column), m_columns[column].width);
    }
    m_list->setHeaderLabels(titles);
    m_list->header()->setStretchLastSection(true);
    layout->addWidget(m_list);
    m_buttons = new QHBoxLayout;
    m_add = Named(new QPushButton("Add", this), "ctl4002");
    m_edit = Named(new QPushButton("Edit", this), "ctl4003");
    m_delete = Named(new QPushButton("Delete", this), "ctl4004");
    m_buttons->addStretch();
    m_buttons->addWidget(m_add);
    m_buttons->addWidget(m_edit);
    m_buttons->addWidget(m_delete);
    layout->addLayout(m_buttons);
    connect(m_add, &QPushButton::clicked, this, [this] { Add(); });
    connect(m_edit, &QPushButton::clicked, this, [this] { Edit(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { Delete(); });
}

int ListPage::Count() const {
    return static_cast<int>(m_context.CallHub(m_owner.category, OBJ_MSG_GET_ITEM_COUNT));
}

// The pointer leads to the agent's record and may be null. Fetch it again after anything that can
// change the list, as AccountPage::EditRecord does.
void* ListPage::Record(int index) const {
    return reinterpret_cast<void*>(m_context.CallHub(m_owner.category, OBJ_MSG_GET_ITEM, index));
}

// Copies each record as recordBytes raw bytes. The explicit length matters: zeros inside the
// record do not end the string, so a copy can later be compared or sent back whole.
std::vector<std::string> ListPage::Records() const {
    std::vector<std::string> records;
    const int count = Count();
    for (int index = 0; index < count; ++index) {
        if (const void* record = Record(index))
            records.emplace_back(static_cast<const char*>(record), m_owner.recordBytes);
    }
    return records;
}

// Rebuilds the rows from the agent, even when the user cancelled the edit that led here. The items
// are created with the list as parent, which owns them and deletes them at the next clear.
void ListPage::Refill() {
    m_list->clear();
    const int count = Count();
    for (int index = 0; index < count; ++index) {
        const void* record = Record(index);
        if (record == nullptr) continue;
        new QTreeWidgetItem(m_list, RowTexts(record));
    }
    // Gives Edit and Delete a row to work on at once. The earlier selection is not kept.
    if (m_list->topLevelItemCount() > 0) m_list->setCurrentItem(m_list->topLevelItem(0));
    FitColumns();
    // Runs after each refill, so a page can react to the new contents; AccountPage works out the
    // user's rights again here.
    Refilled();
}

// Called after new rows and after new titles, since either can change the room a column needs.
void ListPage::FitColumns() {
    std::vector<int> widths;
    for (const ListColumn& column : m_columns) widths.push_back(column.width);
    lexicon::FitColumns(m_list, m_list->header(), widths);
}

void ListPage::SetEditable(bool editable) {
    for (QPushButton* button : {m_add, m_edit, m_delete}) button->setEnabled(editable);
}

// Sets the starting point for ChangedSinceShown and Restore. Add, Edit and Delete call Refill
// instead, so the snapshot keeps the state from before the user's changes.
void ListPage::Reload() {
    m_snapshot = Records();
    Refill();
}

void ListPage::Entered() {
    m_list->setFocus();
}

// Compares in order, so the same records in another sequence count as a change. ForComparison
// alters the bytes it is given, hence the copies: the snapshot has to stay intact for Restore.
bool ListPage::Same(const std::vector<std::string>& a, const std::vector<std::string>& b) const {
    if (a.size() != b.size()) return false;
    for (std::size_t index = 0; index < a.size(); ++index) {
        std::string left = a[index];
        std::string right = b[index];
        ForComparison(left);
        ForComparison(right);
        if (left != right) return false;
    }
    return true;
}

bool ListPage::ChangedSinceShown() const {
    return !Same(m_snapshot, Records());
}

// Clears the agent's list and adds the copies back in their old order. With three records in the
// snapshot, one deleted and two added since, the four present go and the three old ones return. An
// unchanged list is left alone. The copies go out as taken, without the blanking done for
// comparison.
void ListPage::Restore() {
    if (!ChangedSinceShown()) return;
    m_context.CallHub(m_owner.category, OBJ_MSG_CLEAR_ALL);
    for (std::string& copy : m_snapshot)
        m_context.CallHub(m_owner.category, m_owner.restoreVerb,
                          reinterpret_cast<MsgArg>(copy.data()));
    Refill();
}

// The limit is the highest count allowed: with a limit of 8, a seventh record still leads to
// AddRecord, but with 8 present the user gets the message.
void ListPage::Add() {
    if (Count() >= m_owner.limit) {
        QString text = m_context.Text(m_owner.limitTextId, m_owner.limitFallback);
        // Plain replacement, so a translated text is not used as a format string. For accounts the
        // fallback becomes "Maximum 10 user accounts!!".
        text.replace("%d", QString::number(m_owner.limit));
        m_context.Desktop().message(this, text, m_context.Text(TXT_WRONG, "Wrong"));
        return;
    }
    AddRecord();
    Refill();
}

// Sends 0 where AccountPage::AddRecord sends the address of a filled record with the same message.
void ListPage::AddRecord() {
    m_context.CallHub(m_owner.category, OBJ_MSG_ADD_ITEM, 0);
}

void ListPage::Edit() {
    QTreeWidgetItem* item = m_list->currentItem();
    // An item can be current without being selected, for instance after it was deselected; nothing
    // is edited then.
    if (item == nullptr || !item->isSelected()) return;
    EditRecord(m_list->indexOfTopLevelItem(item));
    Refill();
}

void ListPage::EditRecord(int row) {
    m_context.CallHub(m_owner.category, OBJ_MSG_EDIT_ITEM, row);
}

void ListPage::Delete() {
    QTreeWidgetItem* item = m_list->currentItem();
    // Same guard as in Edit, so a row that is not highlighted is not deleted.
    if (item == nullptr || !item->isSelected()) return;
    DeleteRecord(m_list->indexOfTopLevelItem(item));
    Refill();
}

void ListPage::DeleteRecord(int row) {
    m_context.CallHub(m_owner.category, OBJ_MSG_DELETE_ITEM, row);
}

// Renews the titles and buttons only; the row texts are made in Refill. The columns are fitted
// again because the new titles may differ in length.
void ListPage::Retranslate() {
    for (std::size_t column = 0; column < m_columns.size(); ++column)
        m_context.SetLocalizedColumn(m_list, static_cast<int>(column), m_columns[column].textId);
    m_context.SetLocalizedText(m_add, TXT_ADD);
    m_context.SetLocalizedText(m_edit, TXT_EDIT);
    m_context.SetLocalizedText(m_delete, TXT_DELETE);
    FitColumns();
}

// ---------------------------------------------------------------- schedules

SchedulePage::SchedulePage(const PanelContext& context, QWidget* parent)
    : ListPage(context, parent,
               ListOwner{OID_SCHEDULE_AGENT, sizeof(ScheduleRecord), 8, TXT_MAX_SCHEDULES,
                         "Maximum %d Schedules!!", OBJ_MSG_APPEND_ITEM},
               {{TXT_NAME, "Name", 80},
                {TXT_CYCLE_TYPE, "Cycle Type", 80},
                {TXT_JOB, "Job", 100},
                {TXT_START_TIME, "Start Time", 120},
                {TXT_END_TIME, "End Time", 0}}) {
    setObjectName("SchedulePage");
}

// The texts must follow the column order given in the constructor. A Cycle or Job value not listed
// leaves its cell empty, but the row still appears.
QStringList SchedulePage::RowTexts(const void* record) const {
    const auto& schedule = *static_cast<const ScheduleRecord*>(record);
    QString cycle;
    switch (schedule.Cycle) {
        case SCHEDULE_ONCE:
            cycle = m_context.Text(TXT_ONCE, "Once");
            break;
        case SCHEDULE_DAILY:
            cycle = m_context.Text(TXT_DAILY, "Daily");
            break;
        case SCHEDULE_WEEKLY:
            cycle = m_context.Text(TXT_WEEKLY, "Weekly");
            break;
        default:
            break;
    }
    QString job;
    switch (schedule.Job) {
        case JOB_START_RECORD:
            job = m_context.Text(TXT_RECORD, "Record");
            break;
        case JOB_START_NETWORK:
            job = m_context.Text(TXT_NETWORK, "Network");
            break;
        case JOB_BACKUP:
            job = m_context.Text(TXT_BACKUP, "Backup");
            break;
        case JOB_REBOOT:
            job = m_context.Text(TXT_REBOOT, "Reboot");
            break;
        case JOB_SHUTDOWN:
            job = m_context.Text(TXT_SHUTDOWN, "Shutdown");
            break;
        default:
            break;
    }
    // Pads with zeros to a fixed width: 7 March 2024, 8:05 becomes "2024/03/07 08:05". The full
    // date appears for daily and weekly schedules too.
    const auto time = [](const ScheduleTime& t) {
        return QString::asprintf("%04d/%02d/%02d %02d:%02d", t.Year, t.Month, t.Day, t.Hour,
                                 t.Minute);
    };
    return {FieldString(schedule.Name), cycle, job, time(schedule.Start), time(schedule.End)};
}

// ------------------------------------------------------------------ alarms

AlarmPage::AlarmPage(const PanelContext& context, QWidget* parent)
    : ListPage(context, parent,
               ListOwner{OID_ALARM_AGENT, sizeof(AlarmRule), 8, TXT_MAX_ALARMS,
                         "Maximum %d Alarms!!", OBJ_MSG_APPEND_ALARM_RULE},
               {{TXT_NAME, "Name", 80},
                {TXT_DESCRIPTION, "Description", 120},
                {TXT_CONDITIONS, "Conditions", 80},
                {TXT_ACTIONS, "Actions", 0}}) {
    setObjectName("AlarmPage");
    m_hotline = Named(new QPushButton("Hotline", this), "ctl4072");
    // Position 0 is left of the stretch, so this button sits at the left edge while Add, Edit and
    // Delete stay at the right.
    m_buttons->insertWidget(0, m_hotline);
    connect(m_hotline, &QPushButton::clicked, this, [this] {
        // Built anew for each click, so it reads the current settings each time. As a local it is
        // destroyed before the page, its parent, could delete it.
        HotlineDialog hotline(m_context, this);
        hotline.exec();
    });
}

void AlarmPage::Retranslate() {
    ListPage::Retranslate();
    m_context.SetLocalizedText(m_hotline, TXT_HOTLINE);
}

QStringList AlarmPage::RowTexts(const void* record) const {
    const auto& rule = *static_cast<const AlarmRule*>(record);
    // The actions the rule keeps a trace of, in this order; its e-mail and
    // FTP transfers are not listed.
    const struct {
        // A pointer to member lets one loop read a different flag of the rule for each entry. With
        // Bookmark and Sound set, the cell reads "BookMark , Sound".
        std::uint8_t AlarmRule::*on;
        std::int32_t textId;
        const char* fallback;
    } kActions[] = {
        {&AlarmRule::Bookmark, TXT_ALARM_ROW_BOOKMARK, "BookMark"},
        {&AlarmRule::Snapshot, TXT_ALARM_ROW_JPEG, "Jpeg"},
        {&AlarmRule::Sound, TXT_ALARM_ROW_SOUND, "Sound"},
    };
    QStringList actions;
    for (const auto& action : kActions)
        if (rule.*action.on != 0) actions.push_back(m_context.Text(action.textId, action.fallback));
    // Two outcomes only: any type other than motion is shown as a lost signal.
    const QString condition = rule.EventType == ALARM_TYPE_MOTION
                                  ? m_context.Text(TXT_ALARM_MOTION, "Motion")
                                  : m_context.Text(TXT_ALARM_ROW_LOSE_SIGNAL, "Lose Signal");
    return {FieldString(rule.Name), FieldString(rule.Description), condition, actions.join(" , ")};
}

// The alarm module marks a rule active, and notes when it fired and when it
// was last logged, while it runs: no edit of the user's.
void AlarmPage::ForComparison(std::string& bytes) const {
    // The size check keeps the copy inside the string. The bytes go through a real AlarmRule
    // because a string's buffer promises no alignment for one.
    if (bytes.size() != sizeof(AlarmRule)) return;
    AlarmRule rule;
    std::memcpy(&rule, bytes.data(), sizeof rule);
    rule.TriggerTick = 0;
    rule.Active = 0;
    rule.LastLogTick = 0;
    std::memcpy(bytes.data(), &rule, sizeof rule);
}

// ---------------------------------------------------------------- accounts

AccountPage::AccountPage(const PanelContext& context, QWidget* parent)
    : ListPage(context, parent,
               ListOwner{OID_ACCOUNT_AGENT, sizeof(AccountRecord), 10, TXT_MAX_ACCOUNTS,
                         "Maximum %d user accounts!!", OBJ_MSG_ADD_ITEM},
               {{TXT_CLASS, "Class", 80},
                {TXT_NAME, "Name", 100},
                {TXT_DESCRIPTION, "Description", 0}}) {
    setObjectName("AccountPage");
    m_readOnly = Named(new QLabel("Only an Administrator can change the accounts.", this),
                       "AccountsReadOnly");
    m_buttons->insertWidget(0, m_readOnly);
    // Starts hidden; Refilled shows it when the user may not change accounts.
    m_readOnly->hide();
}

void AccountPage::Retranslate() {
    ListPage::Retranslate();
    m_context.SetLocalizedText(m_readOnly, TXT_ACCOUNTS_ADMIN_ONLY);
}

// True if the current user's name belongs to an administrator, or if there is no administrator at
// all. With administrators A and B and B logged on, A only sets the flag and B then returns true.
// Without a current user the answer depends on the flag alone. The comparison stops at the size of
// Name, so a name that fills the field needs no terminator.
bool AccountPage::MayChangeAccounts() const {
    const auto* current = reinterpret_cast<const char*>(
        m_context.CallHub(OID_ACCOUNT_AGENT, OBJ_MSG_GET_CURRENT_USER));
    bool administratorExists = false;
    for (int index = 0; index < Count(); ++index) {
        const auto* account = static_cast<const AccountRecord*>(Record(index));
        if (account == nullptr || account->Type != ACCOUNT_TYPE_ADMINISTRATOR) continue;
        administratorExists = true;
        if (current != nullptr && std::strncmp(account->Name, current, sizeof account->Name) == 0)
            return true;
    }
    // Without this case, a list holding only users, or nothing, would leave nobody able to create
    // the first administrator.
    return !administratorExists;
}

// Looks for another administrator besides this row. With administrators in rows 0 and 2 the answer
// for row 0 is false; once row 2 is gone it is true. A null record or a plain user gives false.
bool AccountPage::IsLastAdministrator(int row) const {
    const auto* target = static_cast<const AccountRecord*>(Record(row));
    if (target == nullptr || target->Type != ACCOUNT_TYPE_ADMINISTRATOR) return false;
    for (int index = 0; index < Count(); ++index) {
        const auto* account = static_cast<const AccountRecord*>(Record(index));
        if (index != row && account != nullptr && account->Type == ACCOUNT_TYPE_ADMINISTRATOR)
            return false;
    }
    return true;
}

void AccountPage::RefuseLastAdministrator() {
    m_context.Desktop().message(
        this,
        m_context.Text(TXT_LAST_ADMINISTRATOR,
                       "The last Administrator cannot be deleted or made a User."),
        m_context.Text(TXT_WRONG, "Wrong"));
}

// Deleting or editing an account can change the rights of the current user, so the buttons and the
// notice are set again after each refill.
void AccountPage::Refilled() {
    const bool editable = MayChangeAccounts();
    SetEditable(editable);
    m_readOnly->setVisible(!editable);
}

// Checks the rights again at the moment of deletion, since the buttons only reflect the state at
// the last refill.
void AccountPage::DeleteRecord(int row) {
    if (!MayChangeAccounts()) return;
    if (IsLastAdministrator(row)) {
        RefuseLastAdministrator();
        return;
    }
    ListPage::DeleteRecord(row);
}

QStringList AccountPage::RowTexts(const void* record) const {
    const auto& account = *static_cast<const AccountRecord*>(record);
    QString type;
    if (account.Type == ACCOUNT_TYPE_ADMINISTRATOR)
        type = m_context.Text(TXT_ADMINISTRATOR, "Administrator");
    if (account.Type == ACCOUNT_TYPE_USER) type = m_context.Text(TXT_USER, "User");
    return {type, FieldString(account.Name), FieldString(account.Explain)};
}

// The names of the owner's accounts but `except`.
QStringList AccountPage::OtherNames(const void* except) const {
    QStringList names;
    for (int index = 0; index < Count(); ++index) {
        const auto* account = static_cast<const AccountRecord*>(Record(index));
        // Compares addresses, not names, so `except` must be a pointer obtained from Record; a
        // copy of the account would not match. Null leaves no account out.
        if (account != nullptr && account != except) names.push_back(FieldString(account->Name));
    }
    return names;
}

// A new account starts zeroed and as a plain user, and reaches the agent only if the dialog is
// accepted.
void AccountPage::AddRecord() {
    if (!MayChangeAccounts()) return;
    AccountRecord fresh{};
    fresh.Type = ACCOUNT_TYPE_USER;
    EditAccountDialog dialog(m_context, this, fresh, true, OtherNames(nullptr));
    if (dialog.exec() != QDialog::Accepted) return;
    AccountRecord edited = dialog.Result();
    m_context.CallHub(OID_ACCOUNT_AGENT, OBJ_MSG_ADD_ITEM, reinterpret_cast<MsgArg>(&edited));
    // Wiped only after the call, because the agent is given the address of this very copy.
    WipeAccountPassword(edited);
}

// The target pointer is both the source of the dialog's values and the place the result is written
// to. It is compared with a fresh Record(row) after the dialog closes, as exec runs an event loop
// in which other messages can arrive.
void AccountPage::EditRecord(int row) {
    auto* target = static_cast<AccountRecord*>(Record(row));
    if (target == nullptr || !MayChangeAccounts()) return;
    EditAccountDialog dialog(m_context, this, *target, false, OtherNames(target));
    if (dialog.exec() != QDialog::Accepted) return;
    // The list may have changed while the dialog was open.
    if (Record(row) != target) return;
    AccountRecord edited = dialog.Result();
    // Must come before the copy below: IsLastAdministrator reads the stored record, and once that
    // said User it would answer false and let the last administrator go.
    if (edited.Type != ACCOUNT_TYPE_ADMINISTRATOR && IsLastAdministrator(row)) {
        WipeAccountPassword(edited);
        RefuseLastAdministrator();
        return;
    }
    // Overwrites the agent's record in place, then reports the row, so the new contents are
    // already there when the message arrives. The local copy's password is wiped on this path as
    // on the refused one.
    std::memcpy(target, &edited, sizeof edited);
    WipeAccountPassword(edited);
    m_context.CallHub(OID_ACCOUNT_AGENT, OBJ_MSG_EDIT_ITEM, row);
}

}  // namespace settings
