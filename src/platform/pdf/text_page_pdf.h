#pragma once

#include "pdf_text_line.h"

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>

// A one-page PDF of the given media box with black text in a plain sans
// serif font and no background. Empty bytes when the PDF cannot be made.
QByteArray drawTextPagePdf(QSizeF mediaBox, const QList<PdfTextLine>& lines);
