#pragma once

#include "printing_system.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

// A printer by the name the printing system lists.
struct PrinterInfo {
    QString name;
    bool isDefault = false;
    QString status = QStringLiteral("available");

    bool operator==(const PrinterInfo&) const = default;
    QJsonObject toJson() const;
};

// Which printers are installed. `printers` is the observable list for the
// window; `listPrinters` is a fresh listing for the endpoints (one look at
// the printing system). Main thread.
class PrinterManager : public QObject {
    Q_OBJECT
public:
    explicit PrinterManager(PrintingSystem& system, QObject* parent = nullptr);

    QList<PrinterInfo> listPrinters() const;
    // Publishes a fresh listing only when it differs from `printers`.
    void refresh();
    const QList<PrinterInfo>& printers() const { return m_printers; }

Q_SIGNALS:
    void printersChanged();

private:
    PrintingSystem& m_system;
    QList<PrinterInfo> m_printers;
};
