/*
 * Edits one channel's motion mask over a live preview. The free functions work on the mask's bits
 * and on pixel geometry alone; the dialog joins them to the effects module, whose mask record it
 * fetches through the hub for each edit. A 30 ms timer drives Tick, which takes a frame from the
 * preview and lets ProcessFrame run detection on it and paint mask, result, icon and drag
 * rectangle. Region mode and sensitivity are gathered in m_motion as they change, while the mask's
 * bytes are copied there only in accept.
 */
#include "motion_mask_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "hub/interface_values.h"
#include "hub/messages.h"
#include "lexicon/text_ids.h"
#include "preview_converter.h"

namespace settings {
namespace {

// Counts cells, not stored bits: InvertMask stops here, so storage behind the last cell is not
// flipped.
constexpr int kCells = MotionGrid::kColumns * MotionGrid::kRows;
// Rows 0 to 9 stand for 10 to 100 in steps of 10; SensitivityRow takes its upper limit from this
// count too.
constexpr int kSensitivityRows = 10;
constexpr int kDefaultSensitivityRow = 6;

CameraPreview::Kind PreviewKind(const SourceRecord& source) {
    if (source.Type == SOURCE_IP_CAMERA) return CameraPreview::Kind::kIpCamera;
    if (source.Type == SOURCE_BOARD_INPUT) return CameraPreview::Kind::kBoardInput;
    return CameraPreview::Kind::kCaptureDevice;
}

}  // namespace

// Only cell bytes are written; the grid's Width and Height are left alone, since AddDraggedCells
// needs them to scale a drag.
void LoadMask(MotionGrid& grid, const MotionSettings& settings) {
    std::memcpy(grid.Cells, settings.Block, MotionSettings::kBlockCount);
    std::fill(grid.Cells + MotionSettings::kBlockCount, grid.Cells + MotionGrid::kCellBytes, 0);
}

// Replaces the block alone, so RegionMode and Sensitivity in the settings survive.
void SaveMask(MotionSettings& settings, const MotionGrid& grid) {
    std::memcpy(settings.Block, grid.Cells, MotionSettings::kBlockCount);
}

void CleanMask(MotionGrid& grid) {
    std::fill(std::begin(grid.Cells), std::end(grid.Cells), 0);
}

void InvertMask(MotionGrid& grid) {
    // Cells are packed eight to a byte, lowest bit first: bit 10 lies in byte 1 under the mask 1
    // << 2.
    for (int bit = 0; bit < kCells; ++bit)
        grid.Cells[bit / 8] = static_cast<std::uint8_t>(grid.Cells[bit / 8] ^ (1u << (bit % 8)));
}

void AddDraggedCells(MotionGrid& grid, QPoint start, QPoint end) {
    // Widened to 64 bits before the multiplication, so the product cannot overflow an int. With a
    // grid Width of 640, x = 150 on the 300 pixel wide picture gives 320.
    const auto scaleX = [&](int x) {
        return static_cast<std::int64_t>(x) * grid.Width / kMaskPictureWidth;
    };
    const auto scaleY = [&](int y) {
        return static_cast<std::int64_t>(y) * grid.Height / kMaskPictureHeight;
    };
    const std::int64_t left = scaleX(start.x()), right = scaleX(end.x());
    const std::int64_t top = scaleY(start.y()), bottom = scaleY(end.y());
    const std::int64_t cellWidth = grid.Width / MotionGrid::kColumns;
    const std::int64_t cellHeight = grid.Height / MotionGrid::kRows;
    for (int row = 0; row < MotionGrid::kRows; ++row) {
        if (row * cellHeight < top || (row + 1) * cellHeight > bottom) continue;
        for (int column = 0; column < MotionGrid::kColumns; ++column) {
            // Both edges of the cell must fit. With cells 16 wide and a drag scaled to 20..50,
            // column 1 starts too early at 16, column 2 (32..48) is set, and column 3 ends too
            // late at 64.
            if (column * cellWidth >= left && (column + 1) * cellWidth <= right)
                SetMotionCell(grid, column, row);
        }
    }
    std::fill(std::begin(grid.Unused), std::end(grid.Unused), 0);
}

int SensitivityRow(std::int32_t sensitivity) {
    // The range is tested before dividing: 5 would otherwise give row -1. Values between the steps
    // round down, so 75 gives row 6.
    if (sensitivity < 10 || sensitivity > 10 * kSensitivityRows) return kDefaultSensitivityRow;
    return sensitivity / 10 - 1;
}

QRect MaskCellArea(const QRect& area, int column, int row) {
    // Adding 0.7 before cutting off the fraction moves an edge up from about .3 on: 10.4 becomes
    // 11, 10.2 becomes 10.
    const auto edge = [](int origin, int extent, int index, int count) {
        return static_cast<int>(origin + static_cast<double>(index) * extent / count + 0.7);
    };
    const int left = edge(area.left(), area.width(), column, MotionGrid::kColumns);
    const int right = edge(area.left(), area.width(), column + 1, MotionGrid::kColumns);
    const int top = edge(area.top(), area.height(), row, MotionGrid::kRows);
    const int bottom = edge(area.top(), area.height(), row + 1, MotionGrid::kRows);
    // The far edges are the next cell's near edges, and a QRect built from two corners includes
    // both. The minus 1 therefore makes neighbours meet without sharing a pixel.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// Dots on every fourth pixel of every fourth line, the lines between them
// shifted by two: the picture stays visible under the mask.
void DrawMaskCells(QImage& image, const MotionGrid& grid, QColor colour) {
    // Pixels are written as QRgb straight into the lines, so the image must have a 32-bit format.
    const QRgb pixel = colour.rgb();
    const QRect bounds = image.rect();
    for (int row = 0; row < MotionGrid::kRows; ++row) {
        for (int column = 0; column < MotionGrid::kColumns; ++column) {
            if (!MotionCell(grid, column, row)) continue;
            const QRect cell = MaskCellArea(bounds, column, row) & bounds;
            for (int y = cell.top(); y <= cell.bottom(); ++y) {
                if (y % 4 != 0 && y % 4 != 2) continue;
                const int phase = y % 4;
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = cell.left(); x <= cell.right(); ++x)
                    if (x % 4 == phase) line[x] = pixel;
            }
        }
    }
}

MotionMaskDialog::MotionMaskDialog(const PanelContext& context, std::int32_t channel,
                                   const SourceRecord& source, const MotionSettings& motion,
                                   QWidget* parent)
    : QDialog(parent), m_context(context), m_channel(channel), m_motion(motion) {
    setObjectName("MotionMaskDialog");
    setWindowTitle("Motion Detection Dialog");
    context.SetLocalizedText(this, TXT_MOTION_MASK_CAPTION);
    auto* layout = new QHBoxLayout(this);
    m_picture = Named(new PreviewPicture(this), "ctl4055");
    m_picture->setFixedSize(kMaskPictureWidth, kMaskPictureHeight);
    layout->addWidget(m_picture);
    layout->addLayout(BuildSide());

    // A stored value is brought onto a row first, so Result agrees with the list even if the user
    // touches nothing: 75 becomes 70.
    const int row = SensitivityRow(m_motion.Sensitivity);
    m_motion.Sensitivity = RowSensitivity(row);
    m_sensitivity->setCurrentIndex(row);
    m_regionMode->setChecked(m_motion.RegionMode);
    if (MotionGrid* mask = Mask()) LoadMask(*mask, m_motion);
    // Sent by hand because FollowSettings connects the check box only further down; the setChecked
    // above reaches no handler.
    context.CallHub(OID_VIDEOEFFECT_AGENT, OBJ_MSG_SET_MASK_MODE, channel, m_motion.RegionMode);
    LoadIcon();
    FollowSettings();
    FollowDrags();

    // An IP camera is addressed by its channel, the other kinds by the index in their source
    // record.
    const std::int32_t device = source.Type == SOURCE_IP_CAMERA ? channel : source.Index;
    m_preview = std::make_unique<CameraPreview>(context, PreviewKind(source), device, channel,
                                                CameraPreview::RunningChannel::kGiven);
    // Started last: Tick uses m_preview without a test.
    connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
    m_timer.start(30);
}

// Region mode, Clean, Invert, the sensitivity, OK and Cancel beside the picture.
QVBoxLayout* MotionMaskDialog::BuildSide() {
    auto* side = new QVBoxLayout;
    m_regionMode = Named(new QCheckBox("Region Mode", this), "ctl4066");
    m_context.SetLocalizedText(m_regionMode, TXT_REGION_MODE);
    auto* clean = Named(new QPushButton("Clean", this), "ctl4067");
    m_context.SetLocalizedText(clean, TXT_CLEAN);
    auto* invert = Named(new QPushButton("Invert", this), "ctl4068");
    m_context.SetLocalizedText(invert, TXT_INVERT);
    auto* option = Named(new QGroupBox("Option:", this), "ctl4094");
    m_context.SetLocalizedText(option, TXT_OPTION);
    auto* optionLayout = new QVBoxLayout(option);
    auto* label = Named(new QLabel("Sensitivity", option), "ctl4095");
    m_context.SetLocalizedText(label, TXT_SENSITIVITY);
    m_sensitivity = Named(new QComboBox(option), "ctl4112");
    // Filled before currentIndexChanged is connected. The first item added makes row 0 current,
    // which would otherwise overwrite the stored sensitivity with 10.
    for (int row = 0; row < kSensitivityRows; ++row)
        m_sensitivity->addItem(QString::number(RowSensitivity(row)));
    optionLayout->addWidget(label);
    optionLayout->addWidget(m_sensitivity);
    auto* ok = Named(new QPushButton("OK", this), "ctl1");
    m_context.SetLocalizedText(ok, TXT_OK);
    auto* cancel = Named(new QPushButton("Cancel", this), "ctl2");
    m_context.SetLocalizedText(cancel, TXT_CANCEL);
    for (QWidget* widget : std::initializer_list<QWidget*>{m_regionMode, clean, invert, option})
        side->addWidget(widget);
    side->addStretch();
    side->addWidget(ok);
    side->addWidget(cancel);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(clean, &QPushButton::clicked, this, [this] {
        if (MotionGrid* mask = Mask()) CleanMask(*mask);
    });
    connect(invert, &QPushButton::clicked, this, [this] {
        if (MotionGrid* mask = Mask()) InvertMask(*mask);
    });
    return side;
}

// The icon marking masked cells, its magenta transparent.
void MotionMaskDialog::LoadIcon() {
    QImage icon((QString::fromStdString(m_context.ProgramFolder() / "skins" / "motion_icon.bmp")));
    // Without the file m_icon stays null, and ProcessFrame then draws no icon.
    if (!icon.isNull()) {
        // The conversion gives each pixel 32 bits with an alpha byte; the test below ignores
        // alpha, and writing 0 makes the pixel fully transparent.
        m_icon = icon.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < m_icon.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(m_icon.scanLine(y));
            for (int x = 0; x < m_icon.width(); ++x)
                if ((line[x] & 0xFFFFFF) == 0xFF00FF) line[x] = 0;
        }
    }
}

// Region mode and sensitivity changes, from their shown values on.
void MotionMaskDialog::FollowSettings() {
    connect(m_regionMode, &QCheckBox::toggled, this, [this](bool on) {
        m_motion.RegionMode = on;
        m_context.CallHub(OID_VIDEOEFFECT_AGENT, OBJ_MSG_SET_MASK_MODE, m_channel, on);
    });
    // Nothing is sent to the hub here: ProcessFrame passes the sensitivity with each detection
    // request, so a change counts from the next frame.
    connect(m_sensitivity, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_motion.Sensitivity = RowSensitivity(index); });
}

// A drag over the picture marks the cells it covers.
void MotionMaskDialog::FollowDrags() {
    m_picture->pressed = [this](QPoint point) {
        m_dragging = true;
        m_dragStart = m_dragEnd = point;
    };
    m_picture->moved = [this](QPoint point) {
        const bool inside = m_picture->rect().contains(point);
        m_picture->setCursor(inside ? Qt::CrossCursor : Qt::ArrowCursor);
        // Outside the picture the end point stays at the last place inside, and so does the drawn
        // rectangle.
        if (m_dragging && inside) m_dragEnd = point;
    };
    m_picture->released = [this](QPoint point) { Released(point); };
}

MotionMaskDialog::~MotionMaskDialog() = default;

// Gives the module's own record, or null when the hub answers 0. Callers fetch it anew for each
// use and test it; writing through it edits the mask in place.
MotionGrid* MotionMaskDialog::Mask() const {
    return reinterpret_cast<MotionGrid*>(
        m_context.CallHub(OID_VIDEOEFFECT_AGENT, OBJ_MSG_GET_MOTION_MASK, m_channel));
}

void MotionMaskDialog::Released(QPoint point) {
    if (!m_dragging) return;
    m_dragging = false;
    // Letting go outside the picture drops the drag without marking a cell.
    if (!m_picture->rect().contains(point)) return;
    m_dragEnd = point;
    if (MotionGrid* mask = Mask()) AddDraggedCells(*mask, m_dragStart, m_dragEnd);
}

void MotionMaskDialog::Tick() {
    // The preview is asked first, so it is still ticked while the dialog is hidden; only the
    // detection and drawing are skipped.
    if (m_preview->Tick(m_frame) && isVisible()) ProcessFrame();
}

void MotionMaskDialog::ProcessFrame() {
    // The frame's size is announced before detection is asked for on that frame. Both requests
    // live on the stack and are valid only during their calls.
    ChannelSizeRequest size{m_channel, m_frame.width, m_frame.height};
    m_context.CallHub(OID_VIDEOEFFECT_AGENT, OBJ_MSG_SET_FRAME_SIZE,
                      reinterpret_cast<MsgArg>(&size));
    MotionRequest request{m_channel,      m_frame.pixels.data(),
                          m_frameCounter, m_motion.Sensitivity,
                          m_frame.width,  m_frame.height};
    const MsgArg motion = m_context.CallHub(OID_VIDEOEFFECT_AGENT, OBJ_MSG_DETECT_MOTION_ONLY,
                                            reinterpret_cast<MsgArg>(&request));
    // Any other answer is no verdict, and the icon keeps its last state.
    if (motion == 0 || motion == 1) m_motionSeen = motion == 1;

    const QImage picture = preview::Yuy2ToImage(m_frame.pixels.data(), m_frame.pixels.size(),
                                                m_frame.width, m_frame.height);
    // Narrow frames are enlarged so that dots and icon keep a usable size: 160x120 is drawn as
    // 320x240, while 640x480 stays as it is.
    const QSize canvasSize = m_frame.width < 320 ? QSize(320, 240) : picture.size();
    QImage canvas(canvasSize, QImage::Format_RGB32);
    {
        // The inner block ends this painter before DrawMaskCells writes to the canvas's memory
        // directly.
        QPainter painter(&canvas);
        painter.drawImage(canvas.rect(), picture);
    }
    if (m_motion.RegionMode) {
        if (const MotionGrid* mask = Mask()) DrawMaskCells(canvas, *mask, QColor(0, 255, 0));
        // Drawn after the mask: both use the same dot positions, so red replaces green where a
        // masked cell has motion.
        if (const auto* result = reinterpret_cast<const MotionGrid*>(
                m_context.CallHub(OID_VIDEOEFFECT_AGENT, OBJ_MSG_GET_MOTION_RESULT, m_channel)))
            DrawMaskCells(canvas, *result, QColor(255, 0, 0));
    }
    QPainter painter(&canvas);
    if (m_motionSeen && !m_icon.isNull()) painter.drawImage(0, 0, m_icon);
    if (m_dragging) {
        // The drag is kept in picture-control coordinates and scaled to the canvas: on one 320
        // wide, x = 150 is drawn at 160.
        const double sx = static_cast<double>(canvas.width()) / kMaskPictureWidth;
        const double sy = static_cast<double>(canvas.height()) / kMaskPictureHeight;
        painter.setPen(QColor(0, 255, 0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(QPointF(m_dragStart.x() * sx, m_dragStart.y() * sy),
                                QPointF(m_dragEnd.x() * sx, m_dragEnd.y() * sy)));
    }
    // The painter must let go of the canvas before it is moved away.
    painter.end();
    m_picture->SetImage(std::move(canvas));
    ++m_frameCounter;
}

void MotionMaskDialog::accept() {
    // Must come before QDialog::accept, which runs done and ends the dialog. With no mask record,
    // the block given to the constructor is kept.
    if (const MotionGrid* mask = Mask()) SaveMask(m_motion, *mask);
    QDialog::accept();
}

// Reached from both accept and reject. The timer stops before the preview is closed, so no later
// tick asks a closed preview for a frame.
void MotionMaskDialog::done(int result) {
    m_timer.stop();
    m_preview->Close();
    QDialog::done(result);
}

}  // namespace settings
