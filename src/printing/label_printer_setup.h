#pragma once

#include "printing_system.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QElapsedTimer>
#include <QThreadPool>

#include <optional>

// Label printers the print server can see but has no queue for, and adding
// one as a raw queue. Both run on a thread of their own, never the event
// loop's, each bounded in time; discovery runs only when asked (the
// printers pane asks when it shows). Main thread.
class LabelPrinterSetup : public QObject {
    Q_OBJECT
public:
    // How long the print server's backends get to find devices.
    static constexpr int backendSeconds = 4;

    explicit LabelPrinterSetup(PrintingSystem& system, QObject* parent = nullptr);
    // Waits for the request under way, which is bounded in time.
    ~LabelPrinterSetup() override;

    // Looks for label printers without a queue, unless a look or an
    // addition is under way.
    void discover();
    // The same, unless a look ended within `recentSeconds`: the pane shows
    // often, and the backends probe the machine's ports and network.
    void discoverUnlessRecent();
    static constexpr int recentSeconds = 30;
    // Adds the device as a raw queue named from its model, then looks
    // again; queueAdded or a message.
    void add(const DeviceInfo& device);

    const QList<DeviceInfo>& found() const { return m_found; }
    bool isLooking() const { return m_looking; }
    bool isAdding() const { return m_adding; }
    // Whether a look has ended since the start.
    bool hasLooked() const { return m_looked; }
    // Why the last look or addition failed, in the window's words; none
    // after one that worked.
    const std::optional<QString>& problem() const { return m_problem; }

    // A device whose id or model names ZPL, on USB, the network or a
    // serial line.
    static bool isLabelPrinter(const DeviceInfo& device);
    // The queue name for the device: its model in letters, digits, "_",
    // "-" and ".", made unique among `taken` (as CUPS compares names:
    // ignoring case).
    static QString queueNameFor(const DeviceInfo& device, const QStringList& taken);
    // How the window names the device ("Zebra ZD420").
    static QString shownName(const DeviceInfo& device);
    // How it is connected, in a word ("USB", "Network").
    static QString connection(const DeviceInfo& device);
    static QString notAllowedMessage();

Q_SIGNALS:
    void changed();
    void queueAdded(const QString& name);

private:
    void looked(const DeviceListing& listing);

    PrintingSystem& m_system;
    QList<DeviceInfo> m_found;
    QStringList m_queueNames;
    bool m_looking = false;
    bool m_adding = false;
    bool m_looked = false;
    bool m_toldRefused = false;
    QElapsedTimer m_sinceLook; // since the last look ended
    std::optional<QString> m_problem;
    QThreadPool m_thread; // declared last: stops before the rest goes
};
