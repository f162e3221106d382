#pragma once

#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <optional>

class AppServices;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// The printers pane of a computer without a pairing token: how pairing
// works, the service's pairing page, whether the agent listens, and a
// pasted token as the manual path. It never reports success itself: a
// stored token makes the pane swap it for the mapping form.
class PairingView : public QWidget {
    Q_OBJECT
public:
    // How long "Waiting for Quarvel…" spins before it says what to do.
    static constexpr int waitingLimitMs = 2 * 60 * 1000;

    explicit PairingView(AppServices& services, QWidget* parent = nullptr);
    void setWaitingLimit(int milliseconds);

    // The service's pairing page for a base URL: the base without leading
    // and trailing "/", followed by the page's path; none when that is not
    // an absolute URL a browser can open.
    static std::optional<QUrl> pairingPageUrl(const QString& serviceUrl);

    QPushButton& openButton() const { return *m_openButton; }
    QPushButton& pasteTokenButton() const { return *m_pasteTokenButton; }
    QLineEdit& tokenField() const { return *m_tokenField; }
    QPushButton& pairButton() const { return *m_pairButton; }
    QPushButton& cancelButton() const { return *m_cancelButton; }
    // The listening line as shown, empty when none is.
    QString listeningText() const;
    bool isManualEntryOpen() const;
    // What the view says when no browser opened the page; empty when none.
    QString openFailureText() const;
    // Why the typed token cannot be used; empty while it can, or is empty.
    QString tokenHint() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::optional<QUrl> currentPairingPageUrl() const;
    void updateOpenButton();
    void updateListening();
    void restartWaiting();
    void updateTokenHint(const QString& text);
    void setManualEntryOpen(bool open);
    void save();

    AppServices& m_services;
    QPushButton* m_openButton = nullptr;
    QStackedWidget* m_listening = nullptr;
    QLabel* m_waitingLabel = nullptr;
    QWidget* m_spinner = nullptr;
    QTimer m_waitingTimer;
    QLabel* m_openFailed = nullptr;
    QLabel* m_tokenHint = nullptr;
    QLabel* m_failureLabel = nullptr;
    QStackedWidget* m_manualEntry = nullptr;
    QPushButton* m_pasteTokenButton = nullptr;
    QLineEdit* m_tokenField = nullptr;
    QPushButton* m_pairButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};
