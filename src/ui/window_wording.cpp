/*
 * Rewrites service texts for Linux by running a fixed list of patterns over a copy, each rule
 * working on the result of the one before it, and supplies the fixed advice for a revoked pairing.
 */
#include "window_wording.h"

#include <QRegularExpression>

#include <utility>

QString WindowWording::forWindow(const QString& text)
{
    // Whole sentences first, then phrases, then the bare words.
    static const std::pair<QRegularExpression, QString> rules[] {
        { QRegularExpression(QStringLiteral("\\bmacOS rejected the print operation\\b")),
            QStringLiteral("The CUPS print system rejected the print operation") },
        { QRegularExpression(QStringLiteral("\\bmacOS\\b")), QStringLiteral("Linux") },
        { QRegularExpression(QStringLiteral("\\bthis Mac\\b")), QStringLiteral("this computer") },
        { QRegularExpression(QStringLiteral("\\bThis Mac\\b")), QStringLiteral("This computer") },
        { QRegularExpression(QStringLiteral("\\bthe Mac\\b")), QStringLiteral("the computer") },
        { QRegularExpression(QStringLiteral("\\bThe Mac\\b")), QStringLiteral("The computer") },
        { QRegularExpression(QStringLiteral("\\bMac\\b")), QStringLiteral("computer") },
    };
    // The patterns match case and whole words, so "MacBook" stays as it is. No replacement
    // contains a word that a rule looks for, so passing a text through twice changes nothing more.
    QString result = text;
    for (const auto& [pattern, replacement] : rules)
        result.replace(pattern, replacement);
    return result;
}

QString WindowWording::revokedPairingAdvice()
{
    return QStringLiteral("Quarvel no longer recognises this computer's pairing, so nothing prints. An owner or "
                          "admin can pair it again from Quarvel → Settings → Shipping → Lumetra.");
}
