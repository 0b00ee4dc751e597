#pragma once
// The Record page: the recording codec, frame rate, quality and type, the
// storage paths and reserved space of the recording store, the automatic
// backup folder and the manual backup.
#include <QGroupBox>
#include <cstdint>

#include "panel_context.h"
#include "settings_page.h"

class DiskManager;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace settings {

// The storage paths of the recording store with their drives' space, and
// Add and Delete, which change the store at once. A folder on a file system
// already listed is refused with `refusal`.
class StorageList : public QGroupBox {
public:
    // `refusal`: what a second folder on a listed disk is told; with
    // `refusalTextId` it is the string tables' text of that id, `refusal`
    // only when they have none.
    StorageList(const PanelContext& context, QString refusal, QWidget* parent,
                std::int32_t refusalTextId = 0);
    void Fill();
    void Retranslate();

private:
    DiskManager* Disks() const;
    // Every title and cell whole, no column narrower than its given width.
    void FitColumns();
    void Add();
    void Delete();

    const PanelContext& m_context;
    QString m_refusal;
    std::int32_t m_refusalTextId;
    QTreeWidget* m_list;
    QPushButton* m_add;
    QPushButton* m_delete;
    QGridLayout* m_layout;

    friend class RecordPage;
};

class RecordPage : public SettingsPage {
public:
    static constexpr int kMaxReserveGb = 4096;

    RecordPage(const PanelContext& context, QWidget* parent);

    void Reload() override;
    void Apply() override;
    bool Applies() const override { return true; }
    // A retention outside 1 to kMaxReserveGb GB, or an automatic backup
    // folder that is not a full path.
    QString Refusal() const override;
    void Retranslate() override;
    // The automatic backup folder box from the settings again.
    void ReloadBackupFolder();

private:
    RecordSettings* Settings() const;
    DiskManager* Disks() const;
    void ChooseBackupFolder();
    // Whether the Retention field asks for a change of the reserve, and one
    // in range. A field left as it was shown changes nothing (a reserve set
    // below 1 GB in DiskInfo.txt is shown cut to whole gigabytes).
    bool RetentionChanged() const;
    bool RetentionInRange() const;

    const PanelContext& m_context;

    QGroupBox* m_videoGroup;
    QLabel* m_encoderLabel;
    QComboBox* m_encoder;
    QLabel* m_frameRateLabel;
    QComboBox* m_frameRate;
    QLabel* m_qualityLabel;
    QComboBox* m_quality;
    QLabel* m_typeLabel;
    QComboBox* m_type;
    QCheckBox* m_deNoise;
    StorageList* m_storage;
    QLabel* m_retentionLabel;
    QLineEdit* m_retention;
    QString m_retentionShown;
    QGroupBox* m_backupGroup;
    QGroupBox* m_autoGroup;
    QLineEdit* m_backupFolder;
    QPushButton* m_browse;
    QGroupBox* m_manualGroup;
    QPushButton* m_run;
};

}  // namespace settings
