#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

// Writes a whole file through a temporary file in the same folder that is
// then renamed over the target, so a reader (or a crash) sees the old or
// the new file whole, never a mix. A symbolic link at `path` is replaced
// by the file, its target left alone. With `permissions`, the temporary file
// gets them before a byte is written. Returns the error text on failure;
// the old file is then untouched.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes,
                                           std::optional<QFileDevice::Permissions> permissions = std::nullopt);

// Removes the temporary files that saves of `path` left behind when the
// process was killed mid-way (`path` + "." + six letters or digits): only
// regular files, never links. Returns how many went. Only for a moment when
// nothing else saves that file.
int removeLeftoverSaves(const QString& path);
