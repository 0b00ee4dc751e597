/*
 * Runs the stream agent's camera finder, lists the cameras and turns the chosen camera and format
 * into a stream address. Search copies two record arrays from the agent, items and details, which
 * belong together by index, and the list row is that same index. Selecting a row fills the format
 * box through FormatChoicesOf; OK passes the format row to StreamAddress, which builds the same
 * choices again to find the stream. The finder call can handle events while it runs, so a flag
 * keeps searches from overlapping.
 */
#include "search_camera_dialog.h"

#include <arpa/inet.h>

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>

#include "hub/messages.h"
#include "lexicon/text_ids.h"
#include "settings_list_view.h"

namespace settings {

namespace {

bool IsDottedAddress(const QString& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.toLatin1().constData(), &address) == 1;
}

// Copies the records the agent hands out; each begins with the record type.
template <typename Record>
std::vector<Record> RecordsOf(MsgArg answer) {
    // The step between records is the sender's recordBytes, not sizeof(Record). Records of 300
    // bytes read into a type of 260 start at 0, 300 and 600, and the last 40 bytes of each are
    // ignored. Records shorter than the type, or a null or empty answer, give an empty vector.
    std::vector<Record> records;
    const auto* results = reinterpret_cast<const FinderResults*>(answer);
    if (results == nullptr || results->records == nullptr || results->count <= 0 ||
        results->recordBytes < static_cast<std::int32_t>(sizeof(Record)))
        return records;
    records.resize(static_cast<std::size_t>(results->count));
    for (std::size_t i = 0; i < records.size(); ++i)
        std::memcpy(&records[i],
                    results->records + i * static_cast<std::size_t>(results->recordBytes),
                    sizeof(Record));
    return records;
}

// A stream of the camera at `ip`: a path on the camera ("/..."), or the
// vendor file's address pattern "rtsp://%s/..." or "http://%s/..." with the
// camera's address in place of "%s" (and its own scheme). Anything else
// gives no address.
QString AddressOf(const char* scheme, const QString& ip, const QString& stream) {
    // All three parts are put in at once, so a "%1" inside the stream path is left as it stands.
    if (stream.startsWith('/')) return QString("%1://%2%3").arg(scheme, ip, stream);
    static const QRegularExpression pattern("^(rtsp|http)://%s(/[^%]*)?$");
    const QRegularExpressionMatch match = pattern.match(stream);
    if (!match.hasMatch()) return {};
    return match.captured(1) + "://" + ip + match.captured(2);
}

}  // namespace

// Rows and kinds grow together through the one helper, so an index in one fits the other. An
// unknown mode leaves no rows, no selection and a disabled box.
FormatChoices FormatChoicesOf(const CamDetail& detail) {
    FormatChoices choices;
    const auto add = [&](const QString& row, StreamKind kind) {
        choices.rows.push_back(row);
        choices.kinds.push_back(kind);
    };
    switch (detail.mode) {
        case 0:
            if (detail.hasHttpPull) add("Pull", StreamKind::Pull);
            if (detail.offersH264) add("H264", StreamKind::H264);
            if (detail.offersMpeg4) add("Mpeg4", StreamKind::Mpeg4);
            if (detail.offersMjpeg) add("Mjpeg", StreamKind::Mjpeg);
            choices.enabled = true;
            // With rtsp set and more than one row, the second row is preselected: Pull and Mpeg4
            // start on Mpeg4. A single row is always row 0, and no rows keep -1.
            if (!choices.rows.isEmpty())
                choices.initialRow = detail.rtsp != 0 && choices.rows.size() > 1 ? 1 : 0;
            break;
        case 1:
            for (int live = 1; live <= 4; ++live)
                add(QString("Live%1").arg(live), StreamKind::Live);
            choices.enabled = true;
            choices.initialRow = 0;
            break;
        case 2:
            // The one row is shown but cannot be changed, as enabled stays false.
            add("Default", StreamKind::Default);
            choices.initialRow = 0;
            break;
        default:
            break;
    }
    return choices;
}

// The row must come from a box filled by FormatChoicesOf for the same detail, since the choices
// are rebuilt here and indexed with it. In mode 2 the row is not looked at.
QString StreamAddress(const CamItem& item, const CamDetail& detail, int row) {
    const QString ip = FieldString(item.ip);
    if (!IsDottedAddress(ip)) return {};
    // A camera of this mode has one stream at its own address.
    if (detail.mode == 2) return "rtsp://" + ip;
    const FormatChoices choices = FormatChoicesOf(detail);
    if (row < 0 || row >= choices.rows.size()) return {};
    // Live and Default have no stored path. Neither reaches this helper: Live is answered before
    // its call, and Default occurs only in the mode that has already returned.
    const auto path = [&](StreamKind kind) -> QString {
        switch (kind) {
            case StreamKind::Pull:
                return FieldString(detail.httpPullUrl);
            case StreamKind::H264:
                return FieldString(detail.h264Url);
            case StreamKind::Mpeg4:
                return FieldString(detail.mpeg4Url);
            case StreamKind::Mjpeg:
                return FieldString(detail.mjpegUrl);
            case StreamKind::Live:
            case StreamKind::Default:
                break;
        }
        return {};
    };
    const StreamKind kind = choices.kinds[static_cast<std::size_t>(row)];
    // Mode 1 has only Live rows, so the row gives the stream number: row 0 is "/live.sdp" without
    // a number, row 2 is "/live3.sdp".
    if (kind == StreamKind::Live)
        return row == 0 ? "rtsp://" + ip + "/live.sdp"
                        : QString("rtsp://%1/live%2.sdp").arg(ip).arg(row + 1);
    return AddressOf(kind == StreamKind::Pull ? "http" : "rtsp", ip, path(kind));
}

// The context is held by reference and must outlive the dialog.
SearchIpCameraDialog::SearchIpCameraDialog(const PanelContext& context, QWidget* parent)
    : QDialog(parent), m_context(context), m_wait(context, 5, 100) {
    setWindowTitle("Search IP Camera");
    auto* layout = new QVBoxLayout(this);
    m_list = Named(new SettingsListCtrl({m_context.Text(TXT_VENDOR, "Vendor"), "IP",
                                         m_context.Text(TXT_TYPE, "Type")},
                                        {120, 120, 0}, this),
                   "ctl4001");
    layout->addWidget(m_list);
    auto* option = Named(new QGroupBox(this), "ctl4094");
    m_context.SetLocalizedText(option, TXT_OPTION);
    auto* optionRow = new QHBoxLayout(option);
    auto* formatLabel = Named(new QLabel(this), "ctl4116");
    m_context.SetLocalizedText(formatLabel, TXT_TYPE);
    m_formats = Named(new QComboBox(this), "ctl4037");
    optionRow->addWidget(formatLabel);
    optionRow->addWidget(m_formats, 1);
    layout->addWidget(option);
    auto* buttons = new QHBoxLayout;
    m_refresh = Named(new QPushButton(this), "ctl4118");
    m_context.SetLocalizedText(m_refresh, TXT_SEARCH);
    auto* ok = Named(new QPushButton(this), "ctl1");
    m_context.SetLocalizedText(ok, TXT_OK);
    ok->setDefault(true);
    auto* cancel = Named(new QPushButton(this), "ctl2");
    m_context.SetLocalizedText(cancel, TXT_CANCEL);
    buttons->addWidget(m_refresh);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // Selections made by code count too, so SelectRow in Search also fills the format box.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { ShowFormats(m_list->SelectedRow()); });
    connect(m_refresh, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(ok, &QPushButton::clicked, this, [this] { Accept(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The first search starts once the dialog is up.
    QTimer::singleShot(100, this, [this] { Search(); });
}

SearchIpCameraDialog::~SearchIpCameraDialog() = default;

void SearchIpCameraDialog::Search() {
    // Events handled during the finder call can lead back here; the second call returns without
    // touching the running search.
    if (m_searching) return;
    m_searching = true;
    m_refresh->setEnabled(false);
    m_wait.Start("Waiting..");
    // The agent runs the finder here and keeps the window alive meanwhile.
    QPointer<SearchIpCameraDialog> self(this);
    m_context.CallHub(OID_STREAM_AGENT, OBJ_MSG_RUN_CAMERA_FINDER);
    // The dialog may have been destroyed during the call. No member may be touched then, not even
    // to stop the wait box.
    if (self.isNull()) return;
    // Both arrays are copied out, so the list and OK do not depend on the agent's memory later on.
    m_items = RecordsOf<CamItem>(m_context.CallHub(OID_STREAM_AGENT, OBJ_MSG_GET_FINDER_ITEMS));
    m_details =
        RecordsOf<CamDetail>(m_context.CallHub(OID_STREAM_AGENT, OBJ_MSG_GET_FINDER_DETAILS));
    m_list->Rows().Clear();
    for (const CamItem& item : m_items)
        m_list->Rows().AddRow(
            {FieldString(item.vendor), FieldString(item.ip), FieldString(item.model)});
    m_wait.Stop();
    // Cleared before the selection, so that no formats of an earlier camera remain when nothing
    // was found.
    m_formats->clear();
    m_list->SelectRow(0);
    // Reset before the message is shown, so the dialog is ready for another search while the
    // message is open.
    m_searching = false;
    m_refresh->setEnabled(true);
    if (m_items.empty() && m_context.Desktop().message)
        m_context.Desktop().message(this, m_context.Text(TXT_NO_CAMERA_FOUND, "No camera found"),
                                    windowTitle());
}

void SearchIpCameraDialog::Refresh() {
    // Tested here as well as in Search, because otherwise the clear request would reach the agent
    // in the middle of a running search.
    if (m_searching) return;
    m_context.CallHub(OID_STREAM_AGENT, OBJ_MSG_CLEAR_ALL);
    Search();
}

void SearchIpCameraDialog::ShowFormats(int row) {
    m_formats->clear();
    // A camera whose details are missing offers no format.
    if (row < 0 || static_cast<std::size_t>(row) >= m_details.size()) return;
    const FormatChoices choices = FormatChoicesOf(m_details[static_cast<std::size_t>(row)]);
    m_formats->addItems(choices.rows);
    // Set after the items, because filling an empty box can select its first row by itself.
    m_formats->setCurrentIndex(choices.initialRow);
    m_formats->setEnabled(choices.enabled);
}

// Closes the dialog with success even when no address could be built, so the caller has to test
// Address() for empty.
void SearchIpCameraDialog::Accept() {
    const int row = m_list->SelectedRow();
    if (row >= 0 && static_cast<std::size_t>(row) < m_details.size())
        m_address =
            StreamAddress(m_items[static_cast<std::size_t>(row)],
                          m_details[static_cast<std::size_t>(row)], m_formats->currentIndex());
    accept();
}

}  // namespace settings
