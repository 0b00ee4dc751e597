#pragma once
// The Record page: the recording codec, frame rate, quality and type, the
// storage paths and reserved space of the recording store, the automatic
// backup folder and the manual backup.
#include <cstdint>

#include "panel_context.h"
#include "settings_page.h"

class DiskManager;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace settings {

class RecordPage : public SettingsPage {
public:
    static constexpr int kMaxReserveGb = 4096;

    RecordPage(const PanelContext& context, QWidget* parent);

    void Reload() override;
    void Apply() override;
    bool Applies() const override { return true; }
    void Retranslate() override;
    // The automatic backup folder box from the settings again.
    void ReloadBackupFolder();

private:
    RecordSettings* Settings() const;
    DiskManager* Disks() const;
    void FillStorage();
    void AddStorage();
    void DeleteStorage();
    void ChooseBackupFolder();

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
    QGroupBox* m_storageGroup;
    QTreeWidget* m_storage;
    QPushButton* m_add;
    QPushButton* m_delete;
    QLabel* m_retentionLabel;
    QLineEdit* m_retention;
    QGroupBox* m_backupGroup;
    QGroupBox* m_autoGroup;
    QLineEdit* m_backupFolder;
    QPushButton* m_browse;
    QGroupBox* m_manualGroup;
    QPushButton* m_run;
};

}  // namespace settings
