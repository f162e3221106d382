/*
 * Sorts label type rows into buckets by group key, then emits the three fixed groups followed by
 * the remaining ones, with titles made from their keys.
 */
#include "label_group.h"

#include <map>

using namespace Qt::StringLiterals;

QList<LabelGroup> LabelGroup::fromRows(const QList<LabelTypeRow>& rows)
{
    std::map<QString, QList<LabelTypeRow>> buckets; // ordered by plain comparison
    for (const LabelTypeRow& row : rows)
        buckets[row.group].append(row);

    QList<LabelGroup> groups;
    const std::pair<QString, QString> fixed[] { { u"domestic"_s, u"Domestic"_s },
        { u"international"_s, u"International"_s }, { u"other"_s, u"Other"_s } };
    for (const auto& [key, title] : fixed) {
        if (const auto bucket = buckets.find(key); bucket != buckets.end()) {
            groups.append({ title, bucket->second });
            // Removed once used, so the loop over the remaining buckets does not list the group a
            // second time.
            buckets.erase(bucket);
        }
    }
    for (const auto& [key, bucketRows] : buckets)
        groups.append({ capitalized(key), bucketRows });
    return groups;
}

QString LabelGroup::capitalized(const QString& text)
{
    QString result;
    result.reserve(text.size());
    bool wordStart = true;
    for (const QChar c : text) {
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
            result.append(c);
            wordStart = true;
            continue;
        }
        // Only the four whitespace characters start a new word: "EXPRESS post" becomes "Express
        // Post", while "e-parcel" becomes "E-parcel".
        result.append(wordStart ? c.toUpper() : c.toLower());
        wordStart = false;
    }
    return result;
}
