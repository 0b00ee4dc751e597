#pragma once
// The bookmark dialog (the store's bookmarks: add, edit, delete, and the
// jump to one), its edit dialog, and the volume pop-up of the playback sound.

#include <QDialog>
#include <vector>

#include "dialog_context.h"
#include "store/store_records.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSlider;
class QTableWidget;

namespace replay_ui {

class BookmarkEditDialog : public QDialog {
public:
    BookmarkEditDialog(const DialogContext& context, const BookmarkRecord& record,
                       QWidget* parent = nullptr);
    // The record with the edited mark, cut to fit its field.
    BookmarkRecord Edited() const;
    QLineEdit* MarkEdit() const { return m_mark; }

private:
    BookmarkRecord m_record;
    QLineEdit* m_mark = nullptr;
};

class BookmarkDialog : public QDialog {
public:
    explicit BookmarkDialog(DialogContext& context, QWidget* parent = nullptr);

    void Refill();
    void AddBookmark();
    void DeleteSelected();
    void EditSelected();
    void accept() override;

    // The position in the section found for the chosen bookmark (0 none).
    std::uint32_t Position() const { return m_position; }
    QTableWidget* List() const { return m_list; }
    QPushButton* OkButton() const { return m_ok; }

private:
    void SelectionChanged();
    // Every title and cell whole, no column narrower than its given width.
    void FitColumns();
    std::vector<BookmarkRecord> ReadBookmarks();

    DialogContext& m_context;
    QTableWidget* m_list = nullptr;
    QPushButton* m_ok = nullptr;
    std::vector<bool> m_alive;
    std::uint32_t m_position = 0;
};

// The bookmark dialog and, after OK on a bookmark the store finds, the jump
// of every channel to its moment.
void RunBookmarkDialog(DialogContext& context);

class VolumePopup : public QDialog {
public:
    // Its bottom-left corner at (x, y).
    VolumePopup(const DialogContext& context, int x, int y, QWidget* parent = nullptr);
    QSlider* Slider() const { return m_slider; }
    QCheckBox* Mute() const { return m_mute; }

private:
    void SliderReleased();

    const DialogContext& m_context;
    QSlider* m_slider = nullptr;
    QCheckBox* m_mute = nullptr;
};

}  // namespace replay_ui
