#include "printer_manager.h"

QJsonObject PrinterInfo::toJson() const
{
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("isDefault"), isDefault},
        {QStringLiteral("status"), status},
    };
}

PrinterManager::PrinterManager(PrintingSystem& system, QObject* parent)
    : QObject(parent), m_system(system)
{
}

QList<PrinterInfo> PrinterManager::listPrinters() const
{
    const PrinterListing listing = m_system.listing();
    QList<PrinterInfo> printers;
    printers.reserve(listing.names.size());
    for (const QString& name : listing.names)
        printers.append(PrinterInfo{name, !listing.defaultName.isEmpty() && name == listing.defaultName});
    return printers;
}

void PrinterManager::refresh()
{
    QList<PrinterInfo> fresh = listPrinters();
    if (fresh == m_printers)
        return;
    m_printers = std::move(fresh);
    Q_EMIT printersChanged();
}
