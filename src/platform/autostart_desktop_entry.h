#pragma once

#include "autostart_registration.h"

#include <QByteArray>
#include <QString>

#include <memory>

// An XDG autostart entry, <autostart folder>/lumetra.desktop, whose Exec
// starts the agent's executable with --autostart. Present and not disabled
// (Hidden=true, X-GNOME-Autostart-enabled=false) means enabled.
class AutostartDesktopEntry final : public AutostartRegistration {
public:
    static constexpr char16_t fileName[] = u"lumetra.desktop";

    AutostartDesktopEntry(QString executablePath, QString autostartDirectory);

    // This process's executable and the user's autostart folder.
    static std::unique_ptr<AutostartDesktopEntry> forThisExecutable();
    // $XDG_CONFIG_HOME/autostart, default ~/.config/autostart.
    static QString defaultDirectory();

    AutostartStatus status() const override;
    std::optional<QString> registerItem() override;
    std::optional<QString> unregisterItem() override;

    QString entryPath() const;
    QByteArray contents() const;
    // The Exec value that starts `executable` with --autostart: the path
    // quoted and escaped as desktop entries require.
    static QString execValue(const QString& executable);

private:
    bool executableExists() const;

    QString m_executablePath;
    QString m_directory;
};
