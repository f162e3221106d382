// Snapshots saved in the background land whole, the newest last, and are
// made on a thread that only takes a core nothing else wants.
#include "background_file_writer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <sched.h>

namespace {
using namespace Qt::StringLiterals;

TEST(BackgroundFileWriterTest, SavesAtIdlePriorityAndFlushWaitsForTheNewest)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"log.json"_s);
    std::atomic<int> policy{-1};
    {
        BackgroundFileWriter writer(path, std::nullopt);
        writer.save(QByteArrayLiteral("first"));
        writer.save([&policy] {
            policy = ::sched_getscheduler(0);
            return QByteArrayLiteral("second");
        });
        writer.flush();
        EXPECT_EQ(policy.load(), SCHED_IDLE);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "second");
        EXPECT_TRUE(writer.takeErrors().isEmpty());
    }
}

} // namespace
