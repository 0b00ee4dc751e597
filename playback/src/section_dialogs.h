#pragma once
// The section dialogs: the tree of recorded sections by day, hour and minute
// with the section's facts, key-frame previews of its four channels and the
// switch to an imported folder (the recorder), and the plain section list
// (the viewing station).

#include <QDialog>
#include <QImage>
#include <array>
#include <vector>

#include "dialog_context.h"
#include "section_model.h"

class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace replay_ui {

// A picture stretched over the whole widget; black without one.
class PicturePane : public QWidget {
public:
    explicit PicturePane(QWidget* parent = nullptr) : QWidget(parent) {}
    void SetPicture(QImage picture);
    const QImage& Picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
};

class SectionTreeDialog : public QDialog {
public:
    explicit SectionTreeDialog(DialogContext& context, QWidget* parent = nullptr);

    // The section chosen (index in the store as the dialog left it open),
    // -1 when the store has none.
    std::int32_t Chosen() const { return m_chosen; }
    bool Importing() const { return m_importing; }

    void SelectSection(std::int32_t section);  // as a click on its tree item
    void UseLocal();
    void UseImport();
    // Opens the store on the folder of a section list file ("….sct").
    void Import(const QString& path);
    void Browse();
    void Search();
    void accept() override;

    QTreeWidget* Tree() const { return m_tree; }
    const std::vector<playback::SectionListEntry>& Entries() const;
    std::int32_t Selected() const { return m_selected; }
    const PicturePane* Preview(int channel) const { return m_previews[channel]; }

private:
    QGroupBox* BuildInfoGroup();
    QGroupBox* BuildSourceGroup();
    QGroupBox* BuildPathGroup();
    QGroupBox* BuildPreviewGroup();
    QHBoxLayout* BuildButtons();
    void RebuildTree();
    void ItemSelected(QTreeWidgetItem* item);
    void ShowSection(std::int32_t section);
    void LoadPreviews();

    DialogContext& m_context;
    bool m_importing = false;
    std::vector<playback::SectionListEntry> m_imported;
    std::int32_t m_selected = 0;
    std::int32_t m_chosen = -1;
    QTreeWidget* m_tree = nullptr;
    QLabel* m_date = nullptr;
    QLabel* m_duration = nullptr;
    QLabel* m_channels = nullptr;
    QRadioButton* m_local = nullptr;
    QRadioButton* m_import = nullptr;
    QLineEdit* m_path = nullptr;
    QPushButton* m_browse = nullptr;
    std::array<PicturePane*, 4> m_previews{};
};

class SectionListDialog : public QDialog {
public:
    explicit SectionListDialog(DialogContext& context, QWidget* parent = nullptr);

    // The chosen row, -1 when none.
    std::int32_t Chosen() const { return m_chosen; }
    bool RowsDeleted() const { return m_rowsDeleted; }
    void DeleteSelected();
    void accept() override;
    QTreeWidget* List() const { return m_list; }

private:
    void Refill();

    DialogContext& m_context;
    QTreeWidget* m_list = nullptr;
    std::int32_t m_chosen = -1;
    bool m_rowsDeleted = false;
};

// The section dialog of the host's mode: 0 nothing chosen, 1 a section
// selected for playback, 2 a moment chosen in the time search and every
// channel positioned there.
std::int32_t OpenPlaylist(DialogContext& context);

}  // namespace replay_ui
