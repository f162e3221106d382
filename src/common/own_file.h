#pragma once

#include <QByteArray>
#include <QString>

#include <variant>

// Reads a file of the agent's own folder: a regular file at `path` itself,
// never a symbolic link's target (someone else's file, or a FIFO that would
// block the reader), and at most `maxBytes`. Returns the bytes or why they
// could not be read.
std::variant<QByteArray, QString> readOwnFile(const QString& path, qint64 maxBytes);

// The same, and only a file of this user's that no one else may read or
// write (what the agent itself writes with mode 0600).
std::variant<QByteArray, QString> readPrivateFile(const QString& path, qint64 maxBytes);
