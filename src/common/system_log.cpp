#include "system_log.h"

#include "text.h"

#include <cstdio>

namespace {
std::function<void(const QString&)>& sink()
{
    static std::function<void(const QString&)> current;
    return current;
}
} // namespace

void systemLog(const QString& line)
{
    // One entry, one line: a message that carries line breaks (an error
    // text from elsewhere) must not split into several journal entries.
    QString flat = Text::capped(line);
    flat.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    if (sink()) {
        sink()(flat);
        return;
    }
    const QByteArray bytes = flat.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void setSystemLogSink(std::function<void(const QString&)> s)
{
    sink() = std::move(s);
}
