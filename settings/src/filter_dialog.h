#pragma once
// The picture filters of one channel (Mirror, Invert, De-Noise) with a live
// preview that shows the ticked filters at once.
#include <QDialog>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "camera_preview.h"
#include "panel_context.h"

class QCheckBox;

namespace settings {

class FilterDialog : public QDialog {
public:
    FilterDialog(const PanelContext& context, std::int32_t channel, const SourceRecord& source,
                 const FilterFlags& flags, QWidget* parent);
    ~FilterDialog() override;

    // The flags as given, or as ticked after OK.
    const FilterFlags& Result() const { return m_flags; }
    void Tick();
    const QImage& Picture() const;

    void accept() override;
    void done(int result) override;

private:
    void ProcessFrame();

    const PanelContext& m_context;
    FilterFlags m_flags;
    std::unique_ptr<CameraPreview> m_preview;
    PreviewFrame m_frame;
    PreviewPicture* m_picture;
    QCheckBox* m_mirror;
    QCheckBox* m_invert;
    QCheckBox* m_denoise;
    QTimer m_timer;
    std::int32_t m_frameCounter = 0;
};

}  // namespace settings
