#pragma once
// The picture of one capture device: frame size, analogue standard, and
// brightness, contrast, saturation and hue, with a live preview. Slider
// moves reach the device at once; Cancel puts the given values back.
#include <QDialog>
#include <QTimer>
#include <array>
#include <cstdint>
#include <memory>

#include "camera_preview.h"
#include "panel_context.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace settings {

// The values of a source that the dialog edits.
struct CameraPicture {
    std::int32_t Index = 0;  // the device
    std::int32_t Brightness = 50;
    std::int32_t Contrast = 50;
    std::int32_t Saturation = 50;
    std::int32_t Hue = 50;
    std::int32_t Sel = 0;     // frame-size row
    std::int32_t SelVS = -1;  // analogue standard row, -1 none
    bool Audio_Enable = false;
    std::int32_t Audio_CompressedMode = 0;
};

CameraPicture PictureOf(const SourceRecord& source);
void SetPicture(SourceRecord& source, const CameraPicture& picture);

class CameraPictureDialog : public QDialog {
public:
    // `boardInput`: a capture-board input, else a capture device.
    CameraPictureDialog(const PanelContext& context, bool boardInput, const CameraPicture& given,
                        QWidget* parent);
    ~CameraPictureDialog() override;

    // The given values, or the chosen ones after OK.
    const CameraPicture& Result() const { return m_result; }
    void Tick();

    void accept() override;
    void reject() override;
    void done(int result) override;

private:
    // The widgets the constructor's steps share beyond the members.
    struct Parts {
        QLabel* size = nullptr;
        QLabel* standard = nullptr;
        std::array<QLabel*, 4> levels{};
        QGroupBox* audio = nullptr;
        QPushButton* defaults = nullptr;
        QPushButton* ok = nullptr;
        QPushButton* cancel = nullptr;
    };
    Parts BuildLayout();
    void AddLevels(QGridLayout* grid, Parts& parts);
    void ShowCamera(bool boardInput, const Parts& parts);
    void Localize(const Parts& parts);
    void Connect(const Parts& parts);
    void SendLevel(int slider, int value);
    void Defaults();

    const PanelContext& m_context;
    std::int32_t m_category;
    CameraPicture m_given;
    CameraPicture m_result;
    std::unique_ptr<CameraPreview> m_preview;
    PreviewFrame m_frame;
    PreviewPicture* m_picture;
    QComboBox* m_sizes;
    QComboBox* m_standards;
    QSlider* m_sliders[4];
    QLineEdit* m_values[4];
    QCheckBox* m_audio;
    QTimer m_timer;
};

}  // namespace settings
