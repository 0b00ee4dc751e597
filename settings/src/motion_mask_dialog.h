#pragma once
// The motion mask editor of one channel: the live picture with the mask in
// green and the cells where the effects module sees motion in red, a motion
// icon while motion is detected, and the mask edited by dragging, Clean and
// Invert. The mask is edited in the effects module itself, so detection
// follows the edit at once; the caller keeps or puts back the result.
#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "camera_preview.h"
#include "hub/effects_records.h"
#include "panel_context.h"

class QCheckBox;
class QComboBox;
class QVBoxLayout;

namespace settings {

// The picture control's size, onto which drags are measured.
inline constexpr int kMaskPictureWidth = 300;
inline constexpr int kMaskPictureHeight = 225;

// The settings' mask into the effects module's record and back; the two
// bytes after the 150 of the settings carry no cells and are cleared.
void LoadMask(MotionGrid& grid, const MotionSettings& settings);
void SaveMask(MotionSettings& settings, const MotionGrid& grid);
void CleanMask(MotionGrid& grid);
void InvertMask(MotionGrid& grid);

// Adds every cell whose picture rectangle lies wholly inside the dragged
// rectangle (picture-control coordinates, scaled onto the grid's width and
// height), then clears the detector's second grid; Width and Height stay.
void AddDraggedCells(MotionGrid& grid, QPoint start, QPoint end);

// The sensitivity list's row for a stored sensitivity (row 6, "70", for one
// outside 10-100) and the sensitivity of a row.
int SensitivityRow(std::int32_t sensitivity);
inline std::int32_t RowSensitivity(int row) {
    return 10 * row + 10;
}

// The area of cell (column, row) in a picture of `area`.
QRect MaskCellArea(const QRect& area, int column, int row);
// Draws the set cells of the grid as a dot pattern in the colour.
void DrawMaskCells(QImage& image, const MotionGrid& grid, QColor colour);

class MotionMaskDialog : public QDialog {
public:
    // `motion` is the dialog's result; `source` says what to preview.
    MotionMaskDialog(const PanelContext& context, std::int32_t channel, const SourceRecord& source,
                     const MotionSettings& motion, QWidget* parent);
    ~MotionMaskDialog() override;

    const MotionSettings& Result() const { return m_motion; }
    void Tick();

    void accept() override;
    void done(int result) override;

private:
    QVBoxLayout* BuildSide();
    void LoadIcon();
    void FollowSettings();
    void FollowDrags();
    MotionGrid* Mask() const;
    void ProcessFrame();
    void Released(QPoint point);

    const PanelContext& m_context;
    std::int32_t m_channel;
    MotionSettings m_motion;
    std::unique_ptr<CameraPreview> m_preview;
    PreviewFrame m_frame;
    PreviewPicture* m_picture;
    QCheckBox* m_regionMode;
    QComboBox* m_sensitivity;
    QImage m_icon;
    QTimer m_timer;
    bool m_motionSeen = false;
    std::int32_t m_frameCounter = 0;
    bool m_dragging = false;
    QPoint m_dragStart;
    QPoint m_dragEnd;
};

}  // namespace settings
