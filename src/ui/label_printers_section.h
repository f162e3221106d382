#pragma once

#include "printing_system.h"

#include <QList>
#include <QWidget>

class LabelPrinterSetup;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The printers pane's list of label printers that the print system can see
// but has no queue for, each with "Add as Label Printer", and what became
// of the last addition. Hidden while there is nothing to say.
class LabelPrintersSection : public QWidget {
    Q_OBJECT
public:
    explicit LabelPrintersSection(LabelPrinterSetup& setup, QWidget* parent = nullptr);

    // The button of the device shown under this name, for tests.
    QPushButton* addButton(const QString& shownName) const;
    QString messageText() const;
    QStringList shownNames() const;

private:
    void update();

    LabelPrinterSetup& m_setup;
    void rebuildRows(const QList<DeviceInfo>& found, bool busy);

    QString m_added; // the queue last added, for the note
    QList<DeviceInfo> m_shown; // the devices the rows show
    QWidget* m_list = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QLabel* m_message = nullptr;
};
