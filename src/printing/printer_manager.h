#pragma once

#include "printing_system.h"

#include <QJsonObject>
#include <QList>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

// A printer by the name the printing system lists, with its queue's state
// when the listing had it.
struct PrinterInfo {
    QString name;
    bool isDefault = false;
    QString status = QStringLiteral("available");
    std::optional<QueueState> state = std::nullopt;
    // A queue without a driver: labels go to it in the printer's own
    // language (ZPL), PDFs drawn as an image first.
    bool raw = false;

    bool operator==(const PrinterInfo&) const = default;
    QJsonObject toJson() const;
    // The queue's trouble in a few plain words ("Paused", "Offline", "Out
    // of labels", "Not accepting jobs"); empty when it can print.
    QString trouble() const;
};

// Which printers are installed. Listings are read on a thread of their own
// that no print job occupies, never on the caller's: `requestPrinters`
// answers asynchronously, and askers while a listing is under way share
// it. `printers` is the observable list for the window, replaced by every
// listing that comes back as the askers' answer is. Main thread.
class PrinterManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isListing READ isListing NOTIFY isListingChanged)
public:
    using Answer = std::function<void(const QList<PrinterInfo>&)>;
    // A listing slower than this is answered from the last one that
    // succeeded.
    static constexpr int answerWithinMs = 2000;

    explicit PrinterManager(PrintingSystem& system, QObject* parent = nullptr);
    // Waits for a listing under way, which is bounded in time.
    ~PrinterManager() override;

    // A fresh listing for `answer`, on this thread; the last listing that
    // succeeded (empty when none has) once it takes over answerWithinMs.
    void requestPrinters(Answer answer);
    // Asks for a fresh listing; printersChanged when it differs.
    void refresh();
    const QList<PrinterInfo>& printers() const { return m_printers; }
    bool isListing() const { return m_listing; }

    static QList<PrinterInfo> infosOf(const PrinterListing& listing);

Q_SIGNALS:
    void printersChanged();
    void isListingChanged();

private:
    void startListing();
    void listed(const PrinterListing& listing);
    // The listing under way is slow: its askers get the last good one.
    void answerLate();

    PrintingSystem& m_system;
    int m_answerWithinMs; // answerWithinMs, or lower in a test
    QList<PrinterInfo> m_printers;
    std::optional<QList<PrinterInfo>> m_lastGood;
    bool m_listing = false;
    QElapsedTimer m_listingTime;
    bool m_toldSlow = false;
    // One deadline per listing, not per asker: a timer each would cost the
    // event loop more than the answer at thousands of askers a second.
    QTimer m_slow;
    std::vector<Answer> m_waiters;
    QThreadPool m_thread; // declared last: stops before the rest goes
};
