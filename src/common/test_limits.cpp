/*
 * Works out the limits in force by taking the smaller of a shipped value and one named in the
 * environment. The text is parsed once, on first use, into a map shared by the whole process; the
 * overloads of lowered that read it end in the one taking a map, which does the comparison. A
 * limit must be listed in allLimits and have a case in name's switch before parse can recognise
 * it.
 */
#include "test_limits.h"

#include "system_log.h"

#include <QStringList>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace {

constexpr std::array allLimits { TestLimits::Limit::rendererCpu, TestLimits::Limit::rendererWall,
    TestLimits::Limit::start, TestLimits::Limit::header, TestLimits::Limit::lifetime,
    TestLimits::Limit::listingAnswer, TestLimits::Limit::scheduler, TestLimits::Limit::followInterval,
    TestLimits::Limit::followFor, TestLimits::Limit::followJobs, TestLimits::Limit::notify };

// Read once: every owner of a limit reads it when it is made.
const TestLimits::Values& fromEnvironment()
{
    // A function-local static is initialised once even when threads arrive together, so the log
    // line appears once and later changes to the variable have no effect.
    static const TestLimits::Values values = [] {
        const QString text = qEnvironmentVariable("LUMETRA_TEST_LIMITS");
        if (text.isEmpty())
            return TestLimits::Values();
        auto parsed = TestLimits::parse(text);
        if (!parsed) {
            systemLog(
                u"Lumetra ignores LUMETRA_TEST_LIMITS \"%1\": each item must be name=milliseconds (or a count)"_s
                    .arg(text));
            return TestLimits::Values();
        }
        systemLog(u"Lumetra runs with limits lowered for a test: %1"_s.arg(text));
        return *parsed;
    }();
    return values;
}

} // namespace

namespace TestLimits {

std::chrono::milliseconds lowered(Limit limit, std::chrono::milliseconds shipped)
{
    return lowered(fromEnvironment(), limit, shipped);
}

int lowered(Limit limit, int shipped)
{
    // A count rides as milliseconds: 1,000 shipped with 5 set gives 5 ms, hence 5. The result
    // never exceeds shipped, so it fits an int.
    return int(lowered(limit, std::chrono::milliseconds(shipped)).count());
}

std::chrono::milliseconds lowered(const Values& values, Limit limit, std::chrono::milliseconds shipped)
{
    const auto found = values.find(limit);
    if (found == values.end())
        return shipped;
    return std::min(shipped, found->second);
}

std::optional<Values> parse(const QString& text)
{
    Values values;
    // Empty items are skipped, so a trailing comma does no harm, but one bad item refuses the
    // whole text.
    for (const QString& item : text.split(u',', Qt::SkipEmptyParts)) {
        const qsizetype equals = item.indexOf(u'=');
        if (equals < 0)
            return std::nullopt;
        const QString key = item.left(equals).trimmed();
        const auto* known
            = std::find_if(allLimits.begin(), allLimits.end(), [&](Limit l) { return name(l) == key; });
        bool number = false;
        const qint64 ms = item.mid(equals + 1).trimmed().toLongLong(&number);
        // number is false for text that is no integer and for one too large for qint64.
        if (known == allLimits.end() || !number || ms <= 0)
            return std::nullopt;
        // A name given twice keeps its last value: "start=2000,start=500" gives 500.
        values[*known] = std::chrono::milliseconds(ms);
    }
    return values;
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
    case Limit::followJobs:
        return u"follow-jobs"_s;
    case Limit::notify:
        return u"notify"_s;
    }
    return {};
}

} // namespace TestLimits
