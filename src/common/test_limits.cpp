#include "test_limits.h"

#include "system_log.h"

#include <QHash>

#include <array>

using namespace Qt::StringLiterals;

namespace {

constexpr std::array allLimits{TestLimits::Limit::rendererCpu,   TestLimits::Limit::rendererWall,
                               TestLimits::Limit::start,         TestLimits::Limit::header,
                               TestLimits::Limit::lifetime,
                               TestLimits::Limit::listingAnswer, TestLimits::Limit::scheduler,
                               TestLimits::Limit::followInterval, TestLimits::Limit::followFor};

// Parsed once: every owner of a limit reads it when it is made.
const QHash<TestLimits::Limit, qint64>& fromEnvironment()
{
    static const QHash<TestLimits::Limit, qint64> values = [] {
        QHash<TestLimits::Limit, qint64> parsed;
        const QString text = qEnvironmentVariable("LUMETRA_TEST_LIMITS");
        if (text.isEmpty())
            return parsed;
        for (const QString& item : text.split(u',', Qt::SkipEmptyParts)) {
            const QString key = item.section(u'=', 0, 0).trimmed();
            bool number = false;
            const qint64 ms = item.section(u'=', 1).trimmed().toLongLong(&number);
            const auto* found = std::find_if(allLimits.begin(), allLimits.end(),
                                             [&](TestLimits::Limit l) { return TestLimits::name(l) == key; });
            if (!number || ms <= 0 || found == allLimits.end() || !item.contains(u'=')) {
                systemLog(u"Lumetra ignores LUMETRA_TEST_LIMITS: \"%1\" is not name=milliseconds"_s.arg(item));
                return QHash<TestLimits::Limit, qint64>();
            }
            parsed.insert(*found, ms);
        }
        systemLog(u"Lumetra runs with limits lowered for a test: %1"_s.arg(text));
        return parsed;
    }();
    return values;
}

} // namespace

namespace TestLimits {

std::chrono::milliseconds lowered(Limit limit, std::chrono::milliseconds shipped)
{
    const auto found = fromEnvironment().constFind(limit);
    if (found == fromEnvironment().cend())
        return shipped;
    return std::min(shipped, std::chrono::milliseconds(*found));
}

QString name(Limit limit)
{
    switch (limit) {
    case Limit::rendererCpu:
        return u"renderer-cpu"_s;
    case Limit::rendererWall:
        return u"renderer-wall"_s;
    case Limit::start:
        return u"start"_s;
    case Limit::header:
        return u"header"_s;
    case Limit::lifetime:
        return u"lifetime"_s;
    case Limit::listingAnswer:
        return u"listing"_s;
    case Limit::scheduler:
        return u"scheduler"_s;
    case Limit::followInterval:
        return u"follow-interval"_s;
    case Limit::followFor:
        return u"follow-for"_s;
    }
    return {};
}

} // namespace TestLimits
