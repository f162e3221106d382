#pragma once

#include "renderer_wire.h"

#include <QDateTime>
#include <QString>

// The one-page test page (298 x 420 points) that names the label type
// ("(unspecified)" when empty), the printer and the time it was made, in
// UTC; a renderer draws it.
RendererWire::TextPage testPage(const QString& printer, const QString& labelType,
                                const QDateTime& now = QDateTime::currentDateTimeUtc());
