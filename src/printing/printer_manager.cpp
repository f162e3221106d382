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
    const QStringList names = m_system.printerNames();
    const QString defaultName = m_system.defaultPrinterName();
    QList<PrinterInfo> printers;
    printers.reserve(names.size());
    for (const QString& name : names)
        printers.append(PrinterInfo{name, !defaultName.isEmpty() && name == defaultName});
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
