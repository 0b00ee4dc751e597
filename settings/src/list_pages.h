#pragma once
// The pages that list what other modules own: the schedules, the alarm rules
// and the accounts. Add, Edit and Delete reach the owning module at once
// through the hub's list verbs; a copy of the list taken when the window is
// shown is put back by Cancel, but only when the list has changed since.
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

#include "panel_context.h"
#include "settings_page.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace settings {

struct ListColumn {
    std::int32_t textId;
    const char* title;
    int width;  // 0: the rest
};

struct ListOwner {
    std::int32_t category;      // the module that owns the records
    std::size_t recordBytes;    // one record
    std::int32_t limit;         // at most this many records
    std::int32_t limitTextId;   // "Maximum %d ...!!", formatted with the limit
    const char* limitFallback;  // its English text
    std::int32_t restoreVerb;   // appends one copy when the list is put back
};

class ListPage : public SettingsPage {
public:
    ListPage(const PanelContext& context, QWidget* parent, const ListOwner& owner,
             std::vector<ListColumn> columns);

    // The snapshot, then the list.
    void Reload() override;
    void Retranslate() override;
    void Entered() override;

    // Rebuilds the rows from the owner's records; the first row is selected.
    void Refill();
    // Cancel of the window: the snapshot is put back when the owner's list
    // differs from it (contents or order).
    void Restore();
    bool ChangedSinceShown() const;

    // The owner's records, one byte copy each, asked by index.
    std::vector<std::string> Records() const;

protected:
    virtual QStringList RowTexts(const void* record) const = 0;
    virtual void AddRecord();
    virtual void EditRecord(int row);
    virtual void DeleteRecord(int row);
    // After every refill: the page may change what its buttons allow.
    virtual void Refilled() {}
    // Add, Edit and Delete on or off.
    void SetEditable(bool editable);
    // The part of a record the user edits: fields the owner changes by
    // itself while it runs are cleared before records are compared.
    virtual void ForComparison(std::string&) const {}
    // The owner's record at the index, or null.
    void* Record(int index) const;
    int Count() const;

    const PanelContext& m_context;
    QTreeWidget* m_list;
    QHBoxLayout* m_buttons;

private:
    void Add();
    void Edit();
    void Delete();
    // Every title and cell whole, no column narrower than its given width.
    void FitColumns();
    bool Same(const std::vector<std::string>& a, const std::vector<std::string>& b) const;

    ListOwner m_owner;
    std::vector<ListColumn> m_columns;
    QPushButton* m_add;
    QPushButton* m_edit;
    QPushButton* m_delete;
    std::vector<std::string> m_snapshot;
};

class SchedulePage : public ListPage {
public:
    SchedulePage(const PanelContext& context, QWidget* parent);

protected:
    QStringList RowTexts(const void* record) const override;
};

class AlarmPage : public ListPage {
public:
    AlarmPage(const PanelContext& context, QWidget* parent);
    void Retranslate() override;

protected:
    QStringList RowTexts(const void* record) const override;
    void ForComparison(std::string& bytes) const override;

private:
    QPushButton* m_hotline;
};

// Only an Administrator changes the accounts (or anybody while no
// Administrator account exists); for a User the page is read-only. The last
// Administrator can be neither deleted nor made a User. The account module
// refuses the same; the page says why.
class AccountPage : public ListPage {
public:
    AccountPage(const PanelContext& context, QWidget* parent);
    void Retranslate() override;

    // True when the user of this run may change the accounts.
    bool MayChangeAccounts() const;

protected:
    QStringList RowTexts(const void* record) const override;
    void AddRecord() override;
    void EditRecord(int row) override;
    void DeleteRecord(int row) override;
    void Refilled() override;

private:
    QStringList OtherNames(const void* except) const;
    // True when the account at row is the list's only Administrator.
    bool IsLastAdministrator(int row) const;
    void RefuseLastAdministrator();

    QLabel* m_readOnly;
};

}  // namespace settings
