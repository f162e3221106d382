#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class AppServices;
class ElidedLabel;
class QLabel;
struct ServerState;

// The compact status at the foot of the sidebar: a coloured dot, a title
// and a one-line detail, following the server and the pairing flags.
class SidebarStatus : public QWidget {
    Q_OBJECT
public:
    enum class Tone { red, gray, orange, green };
    struct Summary {
        Tone tone;
        QString title;
        QString detail;
        bool operator==(const Summary&) const = default;
    };

    explicit SidebarStatus(AppServices& services, QWidget* parent = nullptr);

    // A revoked pairing outranks a missing token, as in the tray menu.
    // "Ready" only while it is true: a mapped printer's trouble
    // ("Label_4x6: out of labels") and labels that didn't print and have
    // not been seen come before it.
    static Summary summarize(const ServerState& state, bool hasToken, bool pairingRejected,
        const QString& printerTrouble = {}, const QString& unseenFailure = {});
    static QColor colour(Tone tone);

    QString title() const;
    QString detail() const;
    Tone tone() const { return m_tone; }

private:
    void refresh();

    AppServices& m_services;
    QWidget* m_dot = nullptr;
    QLabel* m_title = nullptr;
    ElidedLabel* m_detail = nullptr;
    Tone m_tone = Tone::gray;
};
