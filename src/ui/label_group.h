#pragma once

#include "agent_config.h"

#include <QList>
#include <QString>

// One section of the mapping form: the label types of one group.
struct LabelGroup {
    QString title; // also the section's identity
    QList<LabelTypeRow> rows;

    bool operator==(const LabelGroup&) const = default;

    // Domestic, International and Other first (each only when it has
    // rows), then every other group key in plain string order, titled
    // capitalised; rows keep their order.
    static QList<LabelGroup> fromRows(const QList<LabelTypeRow>& rows);
    // Each word (words split by spaces, tabs and line breaks) with its
    // first letter upper case and the rest lower case.
    static QString capitalized(const QString& text);
};
