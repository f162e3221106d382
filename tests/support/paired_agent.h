#pragma once

#include "agent_process.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

// The data folder a paired agent leaves behind, and the real agent started
// on it against a private scheduler: for the tests that print through it.
namespace PairedAgent {

inline const QString token = QStringLiteral("tok_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX");

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// The pairing token, owner-only as the agent keeps it, and config.json.
inline void writeData(const QString& folder, const QByteArray& config)
{
    const QDir dir(folder);
    writeFile(dir.filePath(QStringLiteral("pairing-token")), token.toUtf8());
    QFile(dir.filePath(QStringLiteral("pairing-token"))).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    writeFile(dir.filePath(QStringLiteral("config.json")), config);
}

inline AgentProcess::Options options(const QString& folder, const QString& cupsServer)
{
    return AgentProcess::Options{
        {QStringLiteral("--headless")}, {{QStringLiteral("CUPS_SERVER"), cupsServer}}, folder, QString()};
}

} // namespace PairedAgent
