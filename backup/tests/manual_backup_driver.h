#pragma once
// Drives the manual backup dialog as a user does: the rows of the chosen
// sections moved to the destination list, Run clicked, and the message that
// ends the run read and closed.
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace backuptest {

// The text of the closing message; empty when none came within the limit.
// `icon`, when given, gets the message's icon.
inline QString RunManualBackup(QDialog* dialog, const std::vector<std::int32_t>& positions,
                               QMessageBox::Icon* icon = nullptr) {
    auto* source = dialog->findChild<QTableWidget*>("ctl2002");
    source->clearSelection();
    for (int row = 0; row < source->rowCount(); ++row) {
        const std::int32_t position = source->item(row, 1)->text().toInt() - 1;
        if (std::find(positions.begin(), positions.end(), position) != positions.end()) {
            source->selectionModel()->select(
                source->model()->index(row, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    QTest::mouseClick(dialog->findChild<QPushButton*>("ctl2003"), Qt::LeftButton);
    QTest::mouseClick(dialog->findChild<QPushButton*>("ctl1"), Qt::LeftButton);
    QMessageBox* box = nullptr;
    if (!QTest::qWaitFor([&] { return (box = dialog->findChild<QMessageBox*>()) != nullptr; },
                         60000)) {
        return {};
    }
    const QString text = box->text();
    if (icon != nullptr) *icon = box->icon();
    box->accept();
    return text;
}

}  // namespace backuptest
