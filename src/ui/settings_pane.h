#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>

class AppServices;
class ElidedLabel;
class FormSection;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Everything but the label-type mapping: pairing (replace the token,
// unpair), open at login, the ZPL preference, the service URL, the local
// server and the version. Its only state is the editing state of its
// fields, fresh each time the pane is created; all else follows the
// services live.
class SettingsPane : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPane(AppServices& services, QWidget* parent = nullptr);

    // The service URL from the environment for this launch, trimmed; none
    // when unset or blank.
    static std::optional<QString> environmentUrl();

    // The open unpair confirmation, if any.
    QMessageBox* unpairConfirmation() const { return m_confirmUnpair; }

private:
    void buildPairing();
    void buildStartup();
    void buildLabels();
    void buildNotifications();
    void buildSavedLabels();
    void buildQuarvel();
    void buildLocalServer();
    void buildAbout();

    void updatePairing();
    void updateStartup();
    void updateLabels();
    void updateNotifications();
    void updateSavedLabels();
    void updateQuarvel();
    void updateLocalServer();

    void setLoginItem(bool on);
    void confirmUnpair();
    void saveUrl();

    AppServices& m_services;

    // Editing state.
    bool m_isReplacingToken = false;
    std::optional<QString> m_loginItemError;
    bool m_isEditingUrl = false;
    QPointer<QMessageBox> m_confirmUnpair;

    FormSection* m_pairing = nullptr;
    QLabel* m_pairingIcon = nullptr;
    QLabel* m_pairingValue = nullptr;
    QWidget* m_pairingNoteRow = nullptr;
    QLabel* m_pairingNote = nullptr;
    QWidget* m_tokenRow = nullptr;
    QLineEdit* m_tokenField = nullptr;
    QPushButton* m_replace = nullptr;
    QWidget* m_pairingButtons = nullptr;
    QPushButton* m_replaceToken = nullptr;

    FormSection* m_startup = nullptr;
    QCheckBox* m_openAtLogin = nullptr;

    FormSection* m_labels = nullptr;
    QCheckBox* m_useZpl = nullptr;

    FormSection* m_notifications = nullptr;
    QCheckBox* m_desktopNotifications = nullptr;
    QWidget* m_pairRow = nullptr;
    QWidget* m_retryRow = nullptr;
    FormSection* m_savedLabels = nullptr;
    QLabel* m_savedLabelsCount = nullptr;
    QPushButton* m_clearSavedLabels = nullptr;

    FormSection* m_quarvel = nullptr;
    QWidget* m_urlRow = nullptr;
    ElidedLabel* m_urlValue = nullptr;
    QPushButton* m_editUrl = nullptr;
    QPushButton* m_resetUrl = nullptr;
    QWidget* m_urlEditRow = nullptr;
    QLineEdit* m_urlField = nullptr;

    FormSection* m_localServer = nullptr;
    QLabel* m_serverIcon = nullptr;
    QLabel* m_serverStatus = nullptr;
    QWidget* m_addressRow = nullptr;
    QLabel* m_address = nullptr;

    FormSection* m_about = nullptr;
};
