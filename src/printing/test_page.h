#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The one-page test PDF (298 x 420 points) that names the label type
// ("(unspecified)" when empty), the printer and the time it was drawn, in
// UTC. Empty bytes when the PDF cannot be made.
QByteArray makeTestPdf(const QString& printer, const QString& labelType,
                       const QDateTime& now = QDateTime::currentDateTimeUtc());
