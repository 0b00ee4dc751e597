#pragma once
// Finds the IP cameras of the local network through the stream agent's
// camera finder, lists them, and builds the stream address of the chosen
// camera in the chosen format.
#include <QDialog>
#include <QStringList>
#include <vector>

#include "hub/finder_records.h"
#include "panel_context.h"

class QComboBox;
class QPushButton;

namespace settings {

class SettingsListCtrl;

// The streams a camera's detail offers, as rows of the format list.
enum class StreamKind { Pull, H264, Mpeg4, Mjpeg, Live, Default };

struct FormatChoices {
    QStringList rows;
    std::vector<StreamKind> kinds;  // one per row
    int initialRow = -1;            // -1: none selected
    bool enabled = false;
};

FormatChoices FormatChoicesOf(const CamDetail& detail);

// The address of the camera's stream in format row `row`; empty when the
// camera's IP address is not a dotted IPv4 address, the row names no stream,
// or the stream is neither a path ("/...") nor an address pattern
// "rtsp://%s/..." or "http://%s/..." of the camera's vendor file.
QString StreamAddress(const CamItem& item, const CamDetail& detail, int row);

class SearchIpCameraDialog : public QDialog {
public:
    SearchIpCameraDialog(const PanelContext& context, QWidget* parent = nullptr);
    ~SearchIpCameraDialog() override;

    // The address built at OK; empty before.
    const QString& Address() const { return m_address; }
    bool Searching() const { return m_searching; }

    // Runs the finder and lists what it found; nothing while a search runs.
    void Search();
    // Lets the finder run again, then searches.
    void Refresh();

private:
    void ShowFormats(int row);
    void Accept();

    const PanelContext& m_context;
    SettingsListCtrl* m_list;
    QComboBox* m_formats;
    QPushButton* m_refresh;
    WaitBox m_wait;
    std::vector<CamItem> m_items;
    std::vector<CamDetail> m_details;
    bool m_searching = false;
    QString m_address;
};

}  // namespace settings
